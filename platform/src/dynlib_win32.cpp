// Windows implementation of plug-in loading. A plug-in's own DLLs sit beside it, so it is loaded
// with the altered search path, which looks in the plug-in's directory first; that needs the
// full path.
#include "platform/dynlib.h"

#include <windows.h>

#include "win32_error.h"

namespace platform {

namespace {

void *load(const char *path) {
    char full[MAX_PATH];
    const DWORD n = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0) return nullptr;
    if (n >= sizeof full) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // A missing dependency must fail the call, not stop an unattended service at a message box.
    DWORD oldMode = 0;
    const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode) != 0;
    HMODULE module = ::LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = ::GetLastError();
    if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
    ::SetLastError(code);
    return reinterpret_cast<void *>(module);
}

}  // namespace

const char *sharedLibrarySuffix() {
    return ".dll";
}

void *openLibrary(const char *path, std::string *error, unsigned long *errorCode) {
    if (errorCode) *errorCode = 0;
    if (!path) {
        if (error) *error = win32::errorText(ERROR_INVALID_PARAMETER);
        if (errorCode) *errorCode = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    void *handle = load(path);
    if (!handle) {
        const DWORD code = ::GetLastError();
        if (errorCode) *errorCode = code;
        if (error) *error = win32::errorText(code);
    }
    return handle;
}

void *findSymbol(void *library, const char *name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform
