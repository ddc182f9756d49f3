// Local conversions that send nothing: hexadecimal text and base64.
#include <cstring>
#include <span>

#include "wire.h"
#include "zelapi/zel_api.h"

namespace {

constexpr size_t kMaxBase64Text = 8191;

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

extern "C" {

ZEL_API int32_t ZEL_BIN2HEX(const unsigned char *bin, int32_t len, char *hex) {
    if (!bin || !hex) return zel::kErrNull;
    if (len <= 0) return zel::kErrLength;
    zel::toHex(std::span<const uint8_t>(bin, static_cast<size_t>(len)), hex);
    return 0;
}

ZEL_API int32_t ZEL_HEX2BIN(const char *hex, int32_t len, unsigned char *bin) {
    if (!hex || !bin) return zel::kErrNull;
    if (len <= 0 || len % 2 != 0) return zel::kErrLength;
    zel::fromHex(hex, static_cast<size_t>(len) / 2, bin);
    return 0;
}

ZEL_API int32_t Base64DecodeLen(const char *text) {
    if (!text) return -1;
    const size_t len = std::strlen(text);
    size_t commas = 0;
    for (size_t i = 0; i < len; ++i) commas += text[i] == ',';
    int64_t n = static_cast<int64_t>((len - commas) * 3 / 4);
    if (len >= 2 && text[len - 1] == '=' && text[len - 2] == '=') n -= 2;
    else if (len >= 1 && text[len - 1] == '=') n -= 1;
    return static_cast<int32_t>(n < 0 ? 0 : (n > INT32_MAX ? INT32_MAX : n));
}

// Decodes up to the first character outside the alphabet, commas ignored. The text is bounded so
// that a caller sizing its buffer from Base64DecodeLen is never written past; a longer one fails.
ZEL_API int32_t Base64Decode(const char *text, unsigned char *out) {
    if (!text || !out) return -1;
    size_t kept = 0;
    for (const char *p = text; *p; ++p)
        if (*p != ',' && ++kept > kMaxBase64Text) return -1;
    uint32_t bits = 0;
    int count = 0;
    int32_t written = 0;
    for (const char *p = text; *p; ++p) {
        if (*p == ',') continue;
        const int v = base64Value(*p);
        if (v < 0) break;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out[written++] = static_cast<unsigned char>(bits >> 16);
            out[written++] = static_cast<unsigned char>(bits >> 8);
            out[written++] = static_cast<unsigned char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out[written++] = static_cast<unsigned char>(bits >> 4);
    } else if (count == 3) {
        out[written++] = static_cast<unsigned char>(bits >> 10);
        out[written++] = static_cast<unsigned char>(bits >> 2);
    }
    out[written] = '\0';
    return written;
}

}  // extern "C"
