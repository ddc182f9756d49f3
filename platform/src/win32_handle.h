// Owns one Windows file handle and closes it when it goes out of scope.
#pragma once

#include <windows.h>

namespace platform::win32 {

class UniqueHandle {
  public:
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    ~UniqueHandle() { close(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Closes now; false when closing failed (for a written file: data may be lost).
    bool close() {
        const bool ok = !valid() || ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

// Readers and writers of the state files let others read, write, rename and delete meanwhile, as
// POSIX does: an atomic replacement must be able to rename over a file that is being read.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace platform::win32
