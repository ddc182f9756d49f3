// Small helpers shared by derkit's tests: hex text to bytes and back, owning Anybuf pointers,
// joining bytes.
#pragma once

#include "derkit/derkit.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace derkit_test {

using Bytes = std::vector<uint8_t>;

// Seconds since 1970-01-01 00:00:00 UTC of a broken-down UTC time, counted by OpenSSL (the C
// library's timegm is not everywhere); -1 when OpenSSL cannot count it.
inline int64_t secondsSinceEpoch(const std::tm &when) {
    std::tm epoch{};
    epoch.tm_year = 70;
    epoch.tm_mday = 1;
    int days = 0, seconds = 0;
    if (OPENSSL_gmtime_diff(&days, &seconds, &epoch, &when) != 1) return -1;
    return int64_t{days} * 86400 + seconds;
}
inline int64_t utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return secondsSinceEpoch(tm);
}

// "30 03 02 01 05" or "300302" to bytes; spaces are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0)
            hi = v;
        else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string toHex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string toHex(const Bytes &b) {
    return toHex(b.data(), b.size());
}
inline std::string toHex(const Anybuf *a) {
    return toHex(a->bytes, a->length);
}
// Normalises a hex literal for comparison with toHex.
inline std::string norm(std::string_view text) {
    return toHex(hex(text));
}

struct AnyDeleter {
    void operator()(Anybuf *p) const { ASN1_FreeAnybuf(p); }
};
using AnyPtr = std::unique_ptr<Anybuf, AnyDeleter>;

// An element node for the given DER bytes, tagged by its identifier octet as the library does.
inline AnyPtr element(const Bytes &der) {
    Anybuf *a = nullptr;
    const uint32_t tag = der.empty() ? 0 : ((der[0] & 0x80) ? der[0] : (der[0] & 0x1F));
    ASN1_CreateAnybuf(der.data(), static_cast<uint32_t>(der.size()), tag, &a);
    return AnyPtr(a);
}

inline Bytes bytesOf(const Anybuf *a) {
    return Bytes(a->bytes, a->bytes + a->length);
}

inline Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline uint32_t u32(size_t n) {
    return static_cast<uint32_t>(n);
}

// One DER element: identifier, minimal length octets, content. Written here rather than with
// derkit, so fixtures do not depend on the code under test.
inline Bytes der(uint8_t ident, const Bytes &content) {
    Bytes out{ident};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes textBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline size_t listLength(const Anybuf *a) {
    size_t n = 0;
    for (; a; a = a->next) ++n;
    return n;
}

}  // namespace derkit_test
