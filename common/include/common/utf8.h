// UTF-8 as RFC 3629 has it: what the service stores from outside and later sends in JSON must be
// it, or strict JSON readers refuse the whole answer that carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// True when text is well-formed UTF-8: no stray continuation octet, no sequence cut short, no
// overlong form (C0 AF for '/'), no surrogate (ED A0 80) and nothing above U+10FFFF.
inline bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t low = 0x80, high = 0xBF;  // the bounds of the second octet
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
            if (lead == 0xED) high = 0x9F;  // surrogates U+D800 to U+DFFF
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong below U+10000
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // a continuation octet, C0, C1 or F5 to FF
        }
        if (text.size() - i < length) return false;
        const auto second = static_cast<uint8_t>(text[i + 1]);
        if (second < low || second > high) return false;
        for (size_t k = 2; k < length; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}
