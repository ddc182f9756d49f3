// Hexadecimal text of octet strings: public-key texts, session-key tokens, the cipher machine's
// hexadecimal fields, the emulator's key files. Text is always written with two upper-case digits
// per octet; what each reader accepts differs, and the grammars below are the whole of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_writer.h"

namespace platform {

struct HexGrammar {
    // A character other than 0-9, A-F and a-f: refuses the text, or reads as the digit 0.
    enum class Stray : uint8_t { refused, zero } stray;
    // A text of odd length: refused, or its last digit is an octet of its own ("ABC" is AB 0C).
    enum class OddLength : uint8_t { refused, lastDigitAlone } oddLength;
};

// Two digits per octet, either case, nothing else: the emulator's key files and key tokens.
inline constexpr HexGrammar kHexStrict{HexGrammar::Stray::refused, HexGrammar::OddLength::refused};
// The cipher machine's conversion, and ZelApi's: any other character counts as 0.
inline constexpr HexGrammar kHexMachine{HexGrammar::Stray::zero, HexGrammar::OddLength::refused};
// The software key store (public-key texts, session-key tokens, cipher keys): digits only, and
// an odd last digit stands alone.
inline constexpr HexGrammar kHexKeyStore{HexGrammar::Stray::refused, HexGrammar::OddLength::lastDigitAlone};

// Writes two upper-case digits per octet (no NUL). False, and the writer failed, when they do not
// all fit; then nothing of this text is written.
bool hexEncode(std::span<const uint8_t> octets, ByteWriter &out);
std::string hexEncode(std::span<const uint8_t> octets);

// The octets text decodes to under grammar (before its characters are looked at): half its length,
// rounded up when an odd last digit stands alone; 0 for an odd length the grammar refuses.
size_t hexDecodedSize(std::string_view text, const HexGrammar &grammar);

// Decodes text under grammar. False when the grammar refuses it, or when the octets do not fit
// out (nothing is written then; the writer is failed). A character refused part way leaves the
// octets before it written.
bool hexDecode(std::string_view text, const HexGrammar &grammar, ByteWriter &out);

}  // namespace platform
