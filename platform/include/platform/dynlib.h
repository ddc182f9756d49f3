// Loading plug-in libraries by path and binding their exports by name (LoadLibrary / dlopen).
// Plug-ins are never unloaded, so handles are plain pointers that live until the process ends.
#pragma once

#include <string>

namespace platform {

// The file suffix of shared libraries on this platform: ".dll" or ".so".
const char *sharedLibrarySuffix();

// Opens a library; on failure returns null and stores the loader's error text in *error and its
// error number in *errorCode (GetLastError on Windows; 0 where the loader has no numbers).
void *openLibrary(const char *path, std::string *error, unsigned long *errorCode = nullptr);
// The address of an exported symbol, or null.
void *findSymbol(void *library, const char *name);

}  // namespace platform
