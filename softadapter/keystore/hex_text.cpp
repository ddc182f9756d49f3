#include "keystore/hex_text.h"

#include "platform/byte_reader.h"

namespace softkey {

void hex_encode(std::span<const uint8_t> in, char *out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (uint8_t b : in) {
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0x0F];
    }
    *out = '\0';
}

bool hex_decode(std::string_view text, std::span<uint8_t> out, size_t *written) {
    const size_t need = (text.size() + 1) / 2;
    if (need > out.size()) return false;
    platform::ByteReader reader(text);
    for (size_t i = 0; i < need; ++i) {
        uint64_t v = 0;
        if (!reader.readHex(reader.remaining() >= 2 ? 2 : 1, v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    if (written) *written = need;
    return true;
}

}  // namespace softkey
