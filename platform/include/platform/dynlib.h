// Loading plug-in libraries by path and binding their exports by name (LoadLibrary / dlopen).
// Plug-ins are never unloaded, so handles are plain pointers that live until the process ends.
#pragma once

#include <string>

namespace platform {

// The file suffix of shared libraries on this platform: ".dll" or ".so".
const char *sharedLibrarySuffix();

// Opens a library; on failure returns null and stores the loader's error text in *error.
void *openLibrary(const char *path, std::string *error);
// The address of an exported symbol, or null.
void *findSymbol(void *library, const char *name);

}  // namespace platform
