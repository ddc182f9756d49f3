#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

const char *sharedLibrarySuffix() {
    return ".so";
}

void *openLibrary(const char *path, std::string *error, unsigned long *errorCode) {
    if (errorCode) *errorCode = 0;  // dlopen reports text only
    // RTLD_LOCAL keeps two plug-ins that export the same adapter names from binding each other.
    void *handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char *text = ::dlerror();
        *error = text ? text : "unknown loader error";
    }
    return handle;
}

void *findSymbol(void *library, const char *name) {
    if (!library || !name) return nullptr;
    return ::dlsym(library, name);
}

}  // namespace platform
