// Windows implementation of small-file reads: CreateFile, ReadFile until the end, CloseHandle.
#include "platform/read_file.h"

#include <windows.h>

#include <algorithm>

#include "win32_handle.h"

namespace platform {

namespace {

constexpr size_t kChunk = 4096;

}  // namespace

bool readFileHead(const char *path, size_t limit, std::string &out) {
    out.clear();
    if (!path) return false;
    // A directory cannot be opened this way (it needs backup semantics), as it cannot be read.
    win32::UniqueHandle f(::CreateFileA(path, GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f.valid()) return false;
    // Straight into the caller's string: key files pass through here, and no copy of them should
    // stay behind in a buffer of ours.
    while (out.size() < limit) {
        const size_t at = out.size();
        const size_t want = std::min(kChunk, limit - at);
        out.resize(at + want);
        DWORD n = 0;
        const BOOL ok = ::ReadFile(f.get(), out.data() + at, static_cast<DWORD>(want), &n, nullptr);
        out.resize(at + (ok ? n : 0));
        if (!ok) {
            out.clear();
            return false;
        }
        if (n == 0) break;
    }
    return true;
}

}  // namespace platform
