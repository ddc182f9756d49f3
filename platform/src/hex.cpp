/*
 * Turns octets into upper-case hex text and hex text back into octets, writing through a
 * ByteWriter reserved in one piece before any digit is written. HexGrammar decides whether an odd
 * digit count or a non-hex character is refused or tolerated, and hexDecodedSize gives the octet
 * count that hexDecode reserves.
 */
#include "platform/hex.h"

namespace platform {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// With Stray::zero a non-hex character decodes as 0; with Stray::refused hexDecode rejects such
// text before decoding.
uint8_t digitUnder(char c, const HexGrammar &grammar) {
    const int v = digitValue(c);
    return static_cast<uint8_t>(v < 0 && grammar.stray == HexGrammar::Stray::zero ? 0 : v);
}

}  // namespace

bool hexEncode(std::span<const uint8_t> octets, ByteWriter &out) {
    const auto at = out.reserve(2 * octets.size());
    if (out.overflowed()) return false;
    for (size_t i = 0; i < octets.size(); ++i) {
        // High nibble first: 0x3F becomes '3' then 'F'.
        at[2 * i] = static_cast<uint8_t>(kDigits[octets[i] >> 4]);
        at[2 * i + 1] = static_cast<uint8_t>(kDigits[octets[i] & 0x0F]);
    }
    return true;
}

std::string hexEncode(std::span<const uint8_t> octets) {
    std::string text(2 * octets.size(), '\0');
    ByteWriter out(text.data(), text.size());
    hexEncode(octets, out);
    return text;
}

size_t hexDecodedSize(std::string_view text, const HexGrammar &grammar) {
    if (text.size() % 2 == 0) return text.size() / 2;
    // Five digits under lastDigitAlone decode to three octets.
    return grammar.oddLength == HexGrammar::OddLength::lastDigitAlone ? (text.size() + 1) / 2 : 0;
}

bool hexDecode(std::string_view text, const HexGrammar &grammar, ByteWriter &out) {
    if (text.size() % 2 != 0 && grammar.oddLength == HexGrammar::OddLength::refused) return false;
    // The whole text is checked for strays before anything is reserved in the writer.
    if (grammar.stray == HexGrammar::Stray::refused) {
        for (char c : text)
            if (digitValue(c) < 0) return false;
    }
    const auto at = out.reserve(hexDecodedSize(text, grammar));
    if (out.overflowed()) return false;
    // "ABC" under lastDigitAlone decodes to 0xAB, then 0x0C.
    for (size_t i = 0; i < at.size(); ++i) {
        const size_t first = 2 * i;
        // An odd last digit is an octet of its own, not the high half of one.
        at[i] = first + 1 < text.size() ? static_cast<uint8_t>(digitUnder(text[first], grammar) << 4 |
                                                               digitUnder(text[first + 1], grammar))
                                        : digitUnder(text[first], grammar);
    }
    return true;
}

}  // namespace platform
