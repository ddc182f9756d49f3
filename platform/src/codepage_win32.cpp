// Windows implementation of the code-page conversion: through UTF-16 with the system's own tables
// for code page 936. Bytes that are not valid in the source encoding, and characters that code
// page 936 cannot represent, fail the conversion instead of turning into '?'.
#include "platform/codepage.h"

#include <windows.h>

#include <climits>
#include <utility>

namespace platform {

namespace {

constexpr UINT kGbk = 936;

bool toWide(UINT codePage, std::string_view in, std::wstring &out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > static_cast<size_t>(INT_MAX)) return false;
    const int inSize = static_cast<int>(in.size());
    const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inSize, nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inSize, out.data(), n) == n;
}

// The byte count of the converted text, or -1; with capacity 0 only measures.
int fromWide(UINT codePage, const std::wstring &in, char *out, int capacity) {
    if (in.empty()) return 0;
    if (in.size() > static_cast<size_t>(INT_MAX)) return -1;
    const int inSize = static_cast<int>(in.size());
    BOOL usedDefault = FALSE;
    // UTF-8 takes no default character and flags lone surrogates itself; code page 936 reports
    // through usedDefault what it could not map.
    const bool toUtf8 = codePage == CP_UTF8;
    const int n =
        ::WideCharToMultiByte(codePage, toUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, in.data(),
                              inSize, out, capacity, nullptr, toUtf8 ? nullptr : &usedDefault);
    return (n <= 0 || usedDefault) ? -1 : n;
}

long convert(UINT to, UINT from, std::string_view in, char *out, size_t capacity) {
    if (!out || capacity == 0) return -1;
    out[0] = '\0';
    std::wstring wide;
    if (!toWide(from, in, wide)) return -1;
    const int needed = fromWide(to, wide, nullptr, 0);
    // The text and its NUL must fit.
    if (needed < 0 || static_cast<size_t>(needed) >= capacity) return -1;
    if (needed > 0 && fromWide(to, wide, out, needed) != needed) {
        out[0] = '\0';
        return -1;
    }
    out[needed] = '\0';
    return needed;
}

bool convertString(UINT to, UINT from, std::string_view in, std::string &out) {
    std::wstring wide;
    if (!toWide(from, in, wide)) return false;
    // Measured rather than bounded: code page 936 maps the single byte 0x80 to the euro sign,
    // three bytes in UTF-8.
    const int needed = fromWide(to, wide, nullptr, 0);
    if (needed < 0) return false;
    std::string text(static_cast<size_t>(needed), '\0');
    if (needed > 0 && fromWide(to, wide, text.data(), needed) != needed) return false;
    out = std::move(text);
    return true;
}

}  // namespace

long utf8ToGbk(std::string_view utf8, char *out, size_t capacity) {
    return convert(kGbk, CP_UTF8, utf8, out, capacity);
}
long gbkToUtf8(std::string_view gbk, char *out, size_t capacity) {
    return convert(CP_UTF8, kGbk, gbk, out, capacity);
}
bool utf8ToGbk(std::string_view utf8, std::string &out) {
    return convertString(kGbk, CP_UTF8, utf8, out);
}
bool gbkToUtf8(std::string_view gbk, std::string &out) {
    return convertString(CP_UTF8, kGbk, gbk, out);
}

}  // namespace platform
