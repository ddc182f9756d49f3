#include "platform/base64.h"

#include <array>

namespace platform {

namespace {

using G = Base64Grammar;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int digitValue(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

enum class Kind { digit, pad, skip, stray };

Kind kindOf(uint8_t c, const G &g) {
    if (g.skipped.find(static_cast<char>(c)) != std::string_view::npos) return Kind::skip;
    if (digitValue(c) >= 0) return Kind::digit;
    if (c == '=' && g.padding != G::Padding::stray) return Kind::pad;
    return g.stray == G::Stray::skipped ? Kind::skip : Kind::stray;
}

// Where the text ends for the grammar, and how many significant characters it holds.
struct Extent {
    size_t end = 0;
    size_t count = 0;
};

Extent extentOf(std::string_view text, const G &g) {
    Extent e;
    for (; e.end < text.size(); ++e.end) {
        const Kind k = kindOf(static_cast<uint8_t>(text[e.end]), g);
        if (k == Kind::skip) continue;
        if (k == Kind::stray && g.stray == G::Stray::ends) break;
        ++e.count;
    }
    return e;
}

// One group of up to four significant characters, and what the grammar makes of it.
struct Group {
    std::array<uint8_t, 4> chars{};
    size_t filled = 0;
};

// The group's 24 bits (missing characters of an unfinished tail read as zero digits), and how
// many of its octets count; nothing when the grammar refuses it. lastWhole: the text's last whole
// group; nothingAfter: no significant character follows that group.
std::optional<size_t> valueOf(const Group &group, const G &g, bool lastWhole, bool nothingAfter,
                              uint32_t &bits) {
    bits = 0;
    size_t pads = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = i < group.filled ? group.chars[i] : 'A';
        const Kind k = kindOf(c, g);
        if (k == Kind::stray) return std::nullopt;
        if (k == Kind::pad) {
            if (g.padding == G::Padding::final) {
                // "xx==" or "xxx=" closing the text; any other place refuses it.
                const bool closing = lastWhole && nothingAfter && group.filled == 4 && i >= 2 &&
                                     (i == 3 || kindOf(group.chars[3], g) == Kind::pad);
                if (!closing) return std::nullopt;
            }
            if (i >= 2) ++pads;
        }
        bits = bits << 6 | static_cast<uint32_t>(k == Kind::digit ? digitValue(c) : 0);
    }
    if (group.filled < 4) return group.filled - 1;  // an unfinished tail: its whole octets
    return lastWhole ? 3 - pads : 3;
}

// The decoder behind base64Decode and base64DecodedSize; out may be null to count only.
std::optional<size_t> decode(std::string_view text, const G &g, ByteWriter *out) {
    const Extent extent = extentOf(text, g);
    const size_t wholeGroups = extent.count / 4;
    const size_t tail = extent.count % 4;
    if (tail != 0 && g.tail == G::Tail::refused) return std::nullopt;

    size_t octets = 0, groups = 0;
    auto emit = [&](const Group &group, bool lastWhole) -> bool {
        uint32_t bits = 0;
        const auto n = valueOf(group, g, lastWhole, tail == 0, bits);
        if (!n) return false;
        const uint8_t three[3] = {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                                  static_cast<uint8_t>(bits)};
        if (out && out->putBytes(three, *n).overflowed()) return false;
        octets += *n;
        return true;
    };

    Group group;
    for (size_t i = 0; i < extent.end; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (kindOf(c, g) == Kind::skip) continue;
        group.chars[group.filled++] = c;
        if (group.filled < 4) continue;
        if (!emit(group, ++groups == wholeGroups)) return std::nullopt;
        group.filled = 0;
    }
    if (group.filled >= 2 && g.tail == G::Tail::partial && !emit(group, false)) return std::nullopt;
    return octets;
}

}  // namespace

bool base64Encode(std::span<const uint8_t> octets, ByteWriter &out) {
    const auto at = out.reserve(base64EncodedSize(octets.size()));
    if (out.overflowed()) return false;
    size_t n = 0;
    for (size_t i = 0; i < octets.size(); i += 3) {
        const size_t left = octets.size() - i;
        const uint32_t v = uint32_t{octets[i]} << 16 | (left > 1 ? uint32_t{octets[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{octets[i + 2]} : 0);
        at[n++] = static_cast<uint8_t>(kAlphabet[v >> 18 & 63]);
        at[n++] = static_cast<uint8_t>(kAlphabet[v >> 12 & 63]);
        at[n++] = static_cast<uint8_t>(left > 1 ? kAlphabet[v >> 6 & 63] : '=');
        at[n++] = static_cast<uint8_t>(left > 2 ? kAlphabet[v & 63] : '=');
    }
    return true;
}

std::string base64Encode(std::span<const uint8_t> octets) {
    std::string text(base64EncodedSize(octets.size()), '\0');
    ByteWriter out(text.data(), text.size());
    base64Encode(octets, out);
    return text;
}

size_t base64DecodeRoom(std::string_view text, const Base64Grammar &grammar) {
    const size_t count = extentOf(text, grammar).count;
    const size_t tail = count % 4;
    return 3 * (count / 4) + (grammar.tail == G::Tail::partial && tail >= 2 ? tail - 1 : 0);
}

std::optional<size_t> base64Decode(std::string_view text, const Base64Grammar &grammar, ByteWriter &out) {
    return decode(text, grammar, &out);
}

std::optional<size_t> base64DecodedSize(std::string_view text, const Base64Grammar &grammar) {
    return decode(text, grammar, nullptr);
}

}  // namespace platform
