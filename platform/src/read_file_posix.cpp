// POSIX implementation of small-file reads: open, read into the caller's string until the end,
// close; no stdio buffer and no size query in between.
#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

constexpr size_t kChunk = 4096;

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool readFileHead(const char *path, size_t limit, std::string &out) {
    out.clear();
    if (!path) return false;
    Fd f{::open(path, O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    // Straight into the caller's string: key files pass through here, and no copy of them should
    // stay behind in a buffer of ours.
    while (out.size() < limit) {
        const size_t at = out.size();
        const size_t want = std::min(kChunk, limit - at);
        out.resize(at + want);
        ssize_t n;
        do {
            n = ::read(f.fd, out.data() + at, want);
        } while (n < 0 && errno == EINTR);
        out.resize(at + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0) break;
    }
    return true;
}

}  // namespace platform
