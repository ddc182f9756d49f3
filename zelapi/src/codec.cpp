// Local conversions that send nothing: hexadecimal text and base64.
#include <cstring>
#include <span>
#include <string_view>

#include "platform/base64.h"
#include "platform/hex.h"
#include "wire.h"
#include "zelapi/zel_api.h"

namespace {

constexpr size_t kMaxBase64Text = 8191;

}  // namespace

extern "C" {

ZEL_API int32_t ZEL_BIN2HEX(const unsigned char *bin, int32_t len, char *hex) {
    if (!bin || !hex) return zel::kErrNull;
    if (len <= 0) return zel::kErrLength;
    platform::ByteWriter out(hex, 2 * static_cast<size_t>(len));
    platform::hexEncode(std::span<const uint8_t>(bin, static_cast<size_t>(len)), out);
    return 0;
}

ZEL_API int32_t ZEL_HEX2BIN(const char *hex, int32_t len, unsigned char *bin) {
    if (!hex || !bin) return zel::kErrNull;
    if (len <= 0 || len % 2 != 0) return zel::kErrLength;
    platform::ByteWriter out(bin, static_cast<size_t>(len) / 2);
    platform::hexDecode(std::string_view(hex, static_cast<size_t>(len)), platform::kHexMachine, out);
    return 0;
}

ZEL_API int32_t Base64DecodeLen(const char *text) {
    if (!text) return -1;
    const size_t len = std::strlen(text);
    size_t commas = 0;
    for (size_t i = 0; i < len; ++i) commas += text[i] == ',';
    int64_t n = static_cast<int64_t>((len - commas) * 3 / 4);
    if (len >= 2 && text[len - 1] == '=' && text[len - 2] == '=')
        n -= 2;
    else if (len >= 1 && text[len - 1] == '=')
        n -= 1;
    return static_cast<int32_t>(n < 0 ? 0 : (n > INT32_MAX ? INT32_MAX : n));
}

// Decodes up to the first character outside the alphabet, commas ignored. The text is bounded so
// that a caller sizing its buffer from Base64DecodeLen is never written past; a longer one fails.
ZEL_API int32_t Base64Decode(const char *text, unsigned char *out) {
    if (!text || !out) return -1;
    size_t kept = 0;
    for (const char *p = text; *p; ++p)
        if (*p != ',' && ++kept > kMaxBase64Text) return -1;
    const std::string_view all(text);
    // Room for the octets and the NUL that follows them.
    platform::ByteWriter w(out, platform::base64DecodeRoom(all, platform::kBase64UpToStray) + 1);
    const auto written = platform::base64Decode(all, platform::kBase64UpToStray, w);
    if (!written) return -1;
    w.putU8('\0');
    return static_cast<int32_t>(*written);
}

}  // extern "C"
