// A file kept open for appending, and the identity of the file a path names, so that a writer
// can keep its handle between writes and still notice when the path is deleted, moved away or
// replaced: the path then names another file (or none) than the one the handle holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Line end of text files as the platform's text mode writes it.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

// Whether a writer may keep its append handle between writes. On Windows a held handle keeps a
// deleted file's name taken until it closes, and a file replaced or renamed over while held cannot
// be, so writers there close after every write and the operator can move or delete the file at any
// time; elsewhere the handle stays, and checking the path's identity before each write stands in
// for opening it anew.
#ifdef _WIN32
inline constexpr bool kKeepAppendFilesOpen = false;
#else
inline constexpr bool kKeepAppendFilesOpen = true;
#endif

// Which file, and how large: device and file number tell files apart.
struct FileStatus {
    uint64_t device = 0;
    uint64_t fileId = 0;
    int64_t size = 0;

    bool sameFileAs(const FileStatus &other) const {
        return device == other.device && fileId == other.fileId;
    }
};

// The status of the file the path names now; false when there is none or it cannot be examined.
bool statusOfPath(const char *path, FileStatus &out);

// One file opened for appending (created when absent, readable and writable by its owner only on
// POSIX systems). Every write goes to the file's end, also
// when another writer has appended in between. The handle does not stop others from moving or
// deleting the file.
class AppendFile {
  public:
    constexpr AppendFile() = default;
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;
    ~AppendFile() { close(); }

    // Closes any file held, then opens path. False (and nothing held) when it cannot be opened.
    bool open(const char *path);
    void close();
    bool isOpen() const { return handle_ >= 0; }
    // The file the handle holds, as it was when opened.
    const FileStatus &status() const { return status_; }
    // Writes all bytes; false when the write fails part way or entirely.
    bool write(const void *data, size_t size);

  private:
    intptr_t handle_ = -1;
    FileStatus status_{};
};

}  // namespace platform
