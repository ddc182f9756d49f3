// Reading a small file whole with as few system calls as the platform allows: the profile files
// and key files are read on every request, so each open, size query and read counts.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Replaces out with the file's first `limit` bytes (all of it when shorter). False when the file
// cannot be opened or read; out is then empty.
bool readFileHead(const char *path, size_t limit, std::string &out);

// The whole file.
inline bool readWholeFile(const char *path, std::string &out) {
    return readFileHead(path, static_cast<size_t>(-1), out);
}

}  // namespace platform
