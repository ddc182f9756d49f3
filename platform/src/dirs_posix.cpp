/*
 * Answers the two well-known directories from environment overrides with fixed defaults, and
 * creates a directory, accepting one that is already there.
 */
#include "platform/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

static std::string fromEnvironment(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    // A variable set to the empty string also yields the fallback.
    return (value && *value) ? value : fallback;
}

std::string systemDirectory() {
    return fromEnvironment("VEL_SYSTEM_DIR", "/usr/lib");
}
std::string windowsDirectory() {
    return fromEnvironment("VEL_WINDOWS_DIR", "/usr/share");
}

int makeDirectory(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct stat st;
    return (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

}  // namespace platform
