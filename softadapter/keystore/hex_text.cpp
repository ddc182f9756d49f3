/*
 * Thin wrappers that run octet strings through the platform hexadecimal codec, always writing
 * through a bounded ByteWriter so neither direction exceeds its buffer.
 */
#include "keystore/hex_text.h"

#include "platform/hex.h"

namespace softkey {

void hex_encode(std::span<const uint8_t> in, char *out) {
    platform::ByteWriter text(out, 2 * in.size() + 1);
    platform::hexEncode(in, text);
    text.putU8('\0');
}

bool hex_decode(std::string_view text, std::span<uint8_t> out, size_t *written) {
    platform::ByteWriter octets(out);
    if (!platform::hexDecode(text, platform::kHexKeyStore, octets)) return false;
    if (written) *written = octets.size();
    return true;
}

}  // namespace softkey
