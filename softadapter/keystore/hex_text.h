// Hexadecimal text of octet strings: the form of public-key texts and session-key tokens, in the
// key store's grammar (platform/hex.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace softkey {

// Writes two upper-case digits per octet and a terminating NUL: out needs 2 * in.size() + 1.
void hex_encode(std::span<const uint8_t> in, char *out);

// Reads text (either case) into (text.size() + 1) / 2 octets; an odd last digit is an octet of
// its own. False, with nothing promised about out, when a character is not a hexadecimal digit
// or out is too small.
bool hex_decode(std::string_view text, std::span<uint8_t> out, size_t *written);

}  // namespace softkey
