// A fresh working directory for one test: <root>/home becomes the current directory, so the key
// store's relative "softkey" and "api.log" land in it, and anything a test finds beside home in
// <root> was written outside the working directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "testsupport/testsupport.h"

class WorkDir {
  public:
    WorkDir() : previous_(std::filesystem::current_path()), home_(root_.path() / "home") {
        std::filesystem::create_directory(home_);
        std::filesystem::current_path(home_);
    }
    // The current directory goes back first: a directory in use cannot be removed on Windows.
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    const std::filesystem::path &root() const { return root_.path(); }
    const std::filesystem::path &home() const { return home_; }

  private:
    std::filesystem::path previous_;
    vt::TempDir root_;
    std::filesystem::path home_;
};

inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
