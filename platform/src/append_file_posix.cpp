// POSIX implementation of the append file. A Windows build provides append_file_win32.cpp: the
// file opened with FILE_APPEND_DATA and FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
// (so it can still be moved or deleted), identified by volume serial number and file index.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

FileStatus fromStat(const struct stat &st) {
    FileStatus s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.fileId = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<int64_t>(st.st_size);
    return s;
}

}  // namespace

bool statusOfPath(const char *path, FileStatus &out) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return false;
    out = fromStat(st);
    return true;
}

bool AppendFile::open(const char *path) {
    close();
    if (!path || !*path) return false;
    // Logs hold order data and key indexes: the owner's alone, as the key files are.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    status_ = fromStat(st);
    return true;
}

void AppendFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    status_ = FileStatus{};
}

bool AppendFile::write(const void *data, size_t size) {
    if (handle_ < 0) return false;
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
