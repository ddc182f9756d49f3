// A fresh directory per test and whole-file reads and writes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

class TempDir {
  public:
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer. A test
    // cannot go on without its directory, so a failure aborts.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velserver-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    // The error_code overload keeps the destructor from throwing. A directory that cannot be
    // removed is left behind silently.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that only one object removes the directory.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A path that cannot be opened yields an empty string.
inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Counts direct entries only, without recursing; subdirectories count as one entry each. It throws
// if dir does not exist.
inline size_t countFiles(const std::filesystem::path &dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace testfiles
