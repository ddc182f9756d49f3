// Windows implementation of the append file. The handle has append access only, so every write
// lands at the current end of the file, and shares read, write and delete, so that the file can
// still be read, moved or deleted while it is held. Files are told apart by volume serial number
// and file index.
#include "platform/append_file.h"

#include <windows.h>

#include <climits>

#include "win32_handle.h"

namespace platform {

namespace {

bool statusOfHandle(HANDLE h, FileStatus &out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return false;
    out.device = info.dwVolumeSerialNumber;
    out.fileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return true;
}

HANDLE nativeHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool statusOfPath(const char *path, FileStatus &out) {
    if (!path) return false;
    // Backup semantics let a directory be examined too, as stat does. A file deleted while
    // another handle holds it cannot be opened any more: it counts as gone.
    win32::UniqueHandle h(::CreateFileA(path, FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && statusOfHandle(h.get(), out);
}

bool AppendFile::open(const char *path) {
    close();
    if (!path || !*path) return false;
    HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, win32::kShareAll,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileStatus status;
    if (!statusOfHandle(h, status)) {
        ::CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    status_ = status;
    return true;
}

void AppendFile::close() {
    if (handle_ >= 0) ::CloseHandle(nativeHandle(handle_));
    handle_ = -1;
    status_ = FileStatus{};
}

bool AppendFile::write(const void *data, size_t size) {
    if (handle_ < 0) return false;
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD want = size > static_cast<size_t>(MAXDWORD) ? MAXDWORD : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!::WriteFile(nativeHandle(handle_), p, want, &n, nullptr) || n == 0) return false;
        p += n;
        size -= n;
    }
    return true;
}

}  // namespace platform
