// Windows implementation of atomic replacement: a temporary file beside the target, flushed to
// disk, then moved over the target with MoveFileEx, which replaces it in one step and, with
// write-through, returns only once the move is on disk.
//
// Windows has no permission bits: a new file takes the access rights its directory passes on, and
// so does a replaced one, so the mode argument has nothing to set here.
#include "platform/atomic_file.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "win32_handle.h"

namespace platform {

namespace {

bool writeAll(HANDLE h, const uint8_t *data, size_t size) {
    while (size > 0) {
        const DWORD want = size > static_cast<size_t>(MAXDWORD) ? MAXDWORD : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!::WriteFile(h, data, want, &n, nullptr) || n == 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// Creates a new temporary file next to path; its name goes to temp. The name is the target's, a dot
// and six letters or digits, the form mkstemp gives on POSIX: the key store recognises the
// leftovers of interrupted writes by it and removes them.
HANDLE createTemporary(const std::string &path, std::string &temp) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    // Not secret, only unlikely to collide: CREATE_NEW refuses a name that exists anyway.
    uint64_t state = (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64() ^
                     (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[8] = {'.'};
        for (int i = 1; i <= 6; ++i) {
            // splitmix64 step
            state += 0x9E3779B97F4A7C15ull;
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            suffix[i] = kAlphabet[z % (sizeof kAlphabet - 1)];
        }
        temp = path + suffix;
        // Nobody else may open it until it is complete and in place.
        HANDLE h = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// MoveFileEx cannot replace a file while another program holds it open (the console reading the
// port, a virus scanner, an editor). Such holds last moments: try again for about a second before
// giving up, which leaves the old content in place.
bool moveOver(const std::string &from, const std::string &to) {
    constexpr int kAttempts = 20;
    constexpr DWORD kPauseMs = 50;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = ::GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kAttempts)
            return false;
        ::Sleep(kPauseMs);
    }
}

}  // namespace

int replaceFileAtomically(const std::string &path, std::span<const uint8_t> content, unsigned /*mode*/) {
    std::string temp;
    win32::UniqueHandle f(createTemporary(path, temp));
    if (!f.valid()) return -1;
    const bool written = writeAll(f.get(), content.data(), content.size()) && ::FlushFileBuffers(f.get());
    if (!f.close() || !written || !moveOver(temp, path)) {
        ::DeleteFileA(temp.c_str());
        return -1;
    }
    return 0;
}

int replaceFileAtomically(const std::string &path, std::string_view content, unsigned mode) {
    return replaceFileAtomically(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(content.data()), content.size()),
        mode);
}

}  // namespace platform
