#include "win32_error.h"

#include <windows.h>

#include <cstdio>

namespace platform::win32 {

std::string errorText(unsigned long code) {
    char buffer[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                               buffer, sizeof buffer, nullptr);
    // The system's texts end in CR LF, which would split a log line.
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
    if (n == 0) {
        std::snprintf(buffer, sizeof buffer, "error %lu", code);
        return buffer;
    }
    return std::string(buffer, n);
}

}  // namespace platform::win32
