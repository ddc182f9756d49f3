/*
 * Converts text between UTF-8 and GBK with iconv, either into a caller's buffer, NUL-terminated
 * with the byte count returned, or into a std::string through a temporary buffer.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct IconvCloser {
    void operator()(void *cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};

long convert(const char *to, const char *from, std::string_view in, char *out, size_t capacity) {
    // A zero capacity leaves no room even for the NUL.
    if (!out || capacity == 0) return -1;
    out[0] = '\0';
    iconv_t raw = ::iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1)) return -1;
    // From here the descriptor is closed on every return path.
    std::unique_ptr<void, IconvCloser> cd(raw);

    // iconv takes a non-const input pointer in its POSIX signature, but it does not write through
    // it.
    char *inPtr = const_cast<char *>(in.data());
    size_t inLeft = in.size();
    char *outPtr = out;
    size_t outLeft = capacity - 1;  // keep room for the NUL
    // The second call, with no input, flushes any shift state. Either call failing, on an invalid
    // sequence or too little room, gives -1 with out emptied.
    if (::iconv(raw, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
        ::iconv(raw, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        out[0] = '\0';
        return -1;
    }
    *outPtr = '\0';
    return static_cast<long>(outPtr - out);
}

bool convertString(const char *to, const char *from, std::string_view in, std::string &out) {
    // GBK needs at most 2 bytes per UTF-8 character and UTF-8 at most 3 per GBK character.
    std::vector<char> buffer(in.size() * 2 + 4);
    const long n = convert(to, from, in, buffer.data(), buffer.size());
    if (n < 0) return false;
    out.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

}  // namespace

long utf8ToGbk(std::string_view utf8, char *out, size_t capacity) {
    return convert("GBK", "UTF-8", utf8, out, capacity);
}
long gbkToUtf8(std::string_view gbk, char *out, size_t capacity) {
    return convert("UTF-8", "GBK", gbk, out, capacity);
}
bool utf8ToGbk(std::string_view utf8, std::string &out) {
    return convertString("GBK", "UTF-8", utf8, out);
}
bool gbkToUtf8(std::string_view gbk, std::string &out) {
    return convertString("UTF-8", "GBK", gbk, out);
}

}  // namespace platform
