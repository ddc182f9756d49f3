// Key-file text and hexadecimal text come from disk and from clients: whatever the bytes, the
// decoders must only refuse, never read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keystore/hex_text.h"
#include "keystore/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<uint8_t> payload;
    if (softkey::decodeKeyFile(text, payload) == 0 && payload.size() + 8 > 3 * (size / 4) + 3)
        __builtin_trap();

    uint8_t octets[128];
    size_t n = 0;
    if (softkey::hex_decode(text, octets, &n) && n != (size + 1) / 2) __builtin_trap();
    return 0;
}
