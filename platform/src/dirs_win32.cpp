/*
 * Answers the system and Windows directories through the ANSI queries, retrying once with a larger
 * buffer, and creates a directory, accepting one already there.
 */
#include "platform/dirs.h"

#include <windows.h>

namespace platform {

namespace {

// GetSystemDirectoryA and GetWindowsDirectoryA answer the size they need when the buffer is short.
std::string directoryFrom(UINT(WINAPI *query)(LPSTR, UINT)) {
    std::string dir(MAX_PATH, '\0');
    UINT n = query(dir.data(), static_cast<UINT>(dir.size()));
    // When the buffer is short, the query answers the size needed including the NUL, so the retry
    // holds n-1 characters.
    if (n >= dir.size()) {
        dir.resize(n);
        n = query(dir.data(), static_cast<UINT>(dir.size()));
        // If the retry is still short, the result is empty.
        if (n >= dir.size()) n = 0;
    }
    dir.resize(n);
    return dir;
}

}  // namespace

std::string systemDirectory() {
    return directoryFrom(::GetSystemDirectoryA);
}
std::string windowsDirectory() {
    return directoryFrom(::GetWindowsDirectoryA);
}

int makeDirectory(const std::string &path) {
    if (::CreateDirectoryA(path.c_str(), nullptr)) return 0;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return -1;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) ? 0 : -1;
}

}  // namespace platform
