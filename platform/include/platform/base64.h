// Base64 (RFC 4648 alphabet, '=' padding). Text is always written the standard way, without line
// breaks. Readers differ in what they accept, and each has kept its own rules since it was first
// specified: the grammars below state all of them in one place.
//
// Decoding takes the significant characters of a text in groups of four. Characters named in
// `skipped` are passed over wherever they stand and are not counted. A whole group gives three
// octets; padding takes octets off the last whole group only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_writer.h"

namespace platform {

struct Base64Grammar {
    // A character outside the alphabet (and not skipped, and not '=' where '=' is a digit):
    //   refused  - a whole group holding one refuses the text (a group left unfinished at the end
    //              is not looked at when unfinished groups are ignored);
    //   ends     - the text ends before it, whatever follows;
    //   skipped  - it is passed over like the skipped characters.
    enum class Stray : uint8_t { refused, ends, skipped };
    // '=':
    //   zeroDigit - a digit of value 0 wherever it stands; each '=' among the last two characters
    //               of the last whole group takes one octet off ("YQ=A" is one octet short);
    //   stray     - a character outside the alphabet like any other;
    //   final     - only as the last one or two significant characters of the text, ending a whole
    //               group ("xx==" or "xxx="), each taking one octet off; anywhere else it refuses.
    enum class Padding : uint8_t { zeroDigit, stray, final };
    // Significant characters left over after the last whole group:
    //   ignored - dropped unread;
    //   partial - two or three give one or two octets (their leftover bits dropped), one is dropped;
    //   refused - refuse the text.
    enum class Tail : uint8_t { ignored, partial, refused };

    std::string_view skipped;
    Stray stray;
    Padding padding;
    Tail tail;
};

// derkit's base64_decode and the software key store's key files: CR and LF anywhere.
inline constexpr Base64Grammar kBase64Groups{"\r\n", Base64Grammar::Stray::refused,
                                             Base64Grammar::Padding::zeroDigit, Base64Grammar::Tail::ignored};
// derkit's PEM bodies: everything but the alphabet and '=' is dropped first, then as kBase64Groups.
inline constexpr Base64Grammar kBase64PemBody{
    "", Base64Grammar::Stray::skipped, Base64Grammar::Padding::zeroDigit, Base64Grammar::Tail::ignored};
// ZelApi's Base64Decode: commas anywhere; the text ends at the first other character ('='
// included), and an unfinished last group still gives its octets.
inline constexpr Base64Grammar kBase64UpToStray{",", Base64Grammar::Stray::ends,
                                                Base64Grammar::Padding::stray, Base64Grammar::Tail::partial};
// Values the key service accepts from clients: whole groups, padding only at the very end; CR and
// LF may stand anywhere, as the decoder behind the check skips them.
inline constexpr Base64Grammar kBase64Strict{"\r\n", Base64Grammar::Stray::refused,
                                             Base64Grammar::Padding::final, Base64Grammar::Tail::refused};

// 4 * ceil(octets / 3) characters.
constexpr size_t base64EncodedSize(size_t octets) {
    return 4 * ((octets + 2) / 3);
}
// Writes the text of octets (no NUL). False, and the writer failed, when it does not fit; then
// nothing of this text is written.
bool base64Encode(std::span<const uint8_t> octets, ByteWriter &out);
std::string base64Encode(std::span<const uint8_t> octets);

// The most octets base64Decode can write for text under grammar: room enough for any outcome.
size_t base64DecodeRoom(std::string_view text, const Base64Grammar &grammar);

// Decodes text under grammar into out and returns the number of octets, or nothing when the
// grammar refuses the text or out runs out of room. Octets of the groups before a refused one are
// left written.
std::optional<size_t> base64Decode(std::string_view text, const Base64Grammar &grammar, ByteWriter &out);
// The same check and count without writing anything.
std::optional<size_t> base64DecodedSize(std::string_view text, const Base64Grammar &grammar);

}  // namespace platform
