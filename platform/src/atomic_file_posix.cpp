/*
 * Replaces a file's content so readers see either the old or the new content whole. It writes a
 * mkstemp temporary beside the target, syncs it, renames it over the target and then syncs the
 * directory.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

namespace {

bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string directoryOf(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int replaceFileAtomically(const std::string &path, std::span<const uint8_t> content, unsigned mode) {
    struct stat st;
    // An existing file keeps its own permission bits; mode applies only to a newly created one.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    // Beside the target, so the rename stays within one file system; mkstemp fills in the six X's.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return -1;
    const bool ok =
        ::fchmod(fd, mode) == 0 && writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    // The close is checked as well; on any failure the temporary is removed and the target keeps
    // its old content.
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    // Make the rename itself durable.
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // A directory that cannot be opened or synced is not reported, since the new content is
    // already in place.
    return 0;
}

int replaceFileAtomically(const std::string &path, std::string_view content, unsigned mode) {
    return replaceFileAtomically(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(content.data()), content.size()),
        mode);
}

}  // namespace platform
