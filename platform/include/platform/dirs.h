// Directories with a meaning on Windows and their counterparts here.
#pragma once

#include <string>

namespace platform {

// The Windows system directory (GetSystemDirectory). Elsewhere: $VEL_SYSTEM_DIR, or /usr/lib.
std::string systemDirectory();
// The Windows directory (GetWindowsDirectory). Elsewhere: $VEL_WINDOWS_DIR, or /usr/share.
std::string windowsDirectory();

// The directory separator used when building paths.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// The file suffix of programs: ".exe" on Windows, none here.
inline constexpr char kProgramSuffix[] =
#ifdef _WIN32
    ".exe";
#else
    "";
#endif

// Creates one directory (not its parents). 0 on success or when it already exists, -1 otherwise.
int makeDirectory(const std::string &path);

}  // namespace platform
