// GB2312, Unicode code points, UTF-8 (RFC 2279, up to six octets) and 16-bit units.
#include "der_core.h"
#include "gb2312_table.h"

#include <algorithm>

using namespace derkit;

namespace {

// Returned by ctouni for any code missing from the table.
constexpr uint32_t kReplacement = 0xFFFD;

// Sequence length announced by a lead octet; 0 when the octet cannot start a sequence.
int sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0xFC) == 0xF8) return 5;
    if ((lead & 0xFE) == 0xFC) return 6;
    return 0;
}

}  // namespace

extern "C" {

// Binary search, so kGb2312ByCode must be sorted ascending by code.
uint32_t ctouni(uint32_t gb_code) {
    const auto *end = kGb2312ByCode + kGb2312Count;
    const auto *it = std::lower_bound(kGb2312ByCode, end, gb_code,
                                      [](const Gb2312Pair &p, uint32_t c) { return p.code < c; });
    return (it != end && it->code == gb_code) ? it->unicode : kReplacement;
}

// A result of 0 means no mapping, and utf8sToZhs relies on that to fall back to copying.
uint32_t unitoc(uint32_t code_point) {
    // Ties in Unicode are ordered by GB2312 code, so the first match is the lowest code.
    const auto *end = kGb2312ByUnicode + kGb2312Count;
    const auto *it = std::lower_bound(kGb2312ByUnicode, end, code_point,
                                      [](const Gb2312Pair &p, uint32_t u) { return p.unicode < u; });
    return (it != end && it->unicode == code_point) ? it->code : 0;
}

// Returns 0 for null or empty input, -2 for a bad lead, -1 for a truncated sequence, -3 for a bad
// continuation and -4 for an overlong form. Otherwise it returns the sequence length.
int32_t utf8ToUni(const unsigned char *utf8, int32_t available_len, uint32_t *out_code_point) {
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (!utf8 || available_len <= 0) return 0;
    const int len = sequenceLength(utf8[0]);
    if (len == 0) return -2;
    if (available_len < len) return -1;
    // 0x7F >> len keeps the lead's payload bits. For E4 B8 AD, len is 3 and E4 & 0x0F is 4, then
    // 0x138, then 0x4E2D.
    uint32_t cp = len == 1 ? utf8[0] : utf8[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((utf8[i] & 0xC0) != 0x80) return -3;
        cp = (cp << 6) | (utf8[i] & 0x3F);
    }
    // Rejects overlong forms. For example, C1 81 decodes to 0x41, which is below 0x80, so it
    // returns -4.
    if (cp < kMinimum[len]) return -4;
    if (out_code_point) *out_code_point = cp;
    return len;
}

int32_t uniToUTF8(unsigned char *out, int32_t capacity, uint32_t code_point) {
    int32_t len;
    if (code_point < 0x80)
        len = 1;
    else if (code_point < 0x800)
        len = 2;
    else if (code_point < 0x10000)
        len = 3;
    else if (code_point < 0x200000)
        len = 4;
    else if (code_point < 0x4000000)
        len = 5;
    else if (code_point <= 0x7FFFFFFF)
        len = 6;
    else
        return -1;  // six octets carry 31 bits
    // A null out only asks for the length, so capacity is ignored.
    if (!out) return len;
    if (capacity < len) return -1;
    if (len == 1) {
        out[0] = static_cast<unsigned char>(code_point);
        return 1;
    }
    static const uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Fills continuation octets from the end, six bits each, and leaves the high bits for the
    // lead. For 0x4E2D this gives AD, then B8, then E0|4 = E4.
    for (int i = len - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    out[0] = static_cast<unsigned char>(kLead[len] | code_point);
    return len;
}

// Each mapped character becomes two octets, high octet first. An invalid, truncated or unmapped
// sequence copies only its lead octet, yet the walk still skips the announced length.
void utf8sToZhs(const unsigned char *utf8, uint32_t utf8_len, unsigned char *out_gb, uint32_t *out_len) {
    if (!out_len) return;
    *out_len = 0;
    if (!utf8 || !out_gb) return;
    uint32_t n = 0;
    for (uint32_t at = 0; at < utf8_len;) {
        const int len = sequenceLength(utf8[at]);
        uint32_t cp = 0;
        // Caps the window at six, the longest sequence.
        const int32_t got =
            utf8ToUni(utf8 + at, static_cast<int32_t>(std::min<uint32_t>(utf8_len - at, 6)), &cp);
        const uint32_t gb = got > 0 ? unitoc(cp) : 0;
        if (gb) {
            out_gb[n++] = static_cast<unsigned char>(gb >> 8);
            out_gb[n++] = static_cast<unsigned char>(gb);
        } else {
            out_gb[n++] = utf8[at];
        }
        // A stray octet that starts no sequence still moves the walk on by one.
        at += len > 0 ? static_cast<uint32_t>(len) : 1;
    }
    *out_len = n;
}

void zhsToUtf8s(const unsigned char *gb, uint32_t gb_len, unsigned char *out_utf8, uint32_t *out_len) {
    if (!out_len) return;
    *out_len = 0;
    if (!gb || !out_utf8) return;
    uint32_t n = 0;
    // Reads big-endian pairs. A trailing odd octet is dropped, and unmapped codes come out as
    // U+FFFD, EF BF BD.
    for (uint32_t at = 0; at + 1 < gb_len; at += 2) {
        // Six octets are enough, since uniToUTF8 never writes more.
        unsigned char seq[6];
        const int32_t len = uniToUTF8(seq, sizeof seq, ctouni((uint32_t{gb[at]} << 8) | gb[at + 1]));
        for (int32_t i = 0; i < len; ++i) out_utf8[n++] = seq[i];
    }
    *out_len = n;
}

// Joins the two octets big-endian, and returns 0 when fewer than two are given.
uint32_t zhToWc(const unsigned char *two_octets, int32_t count) {
    if (!two_octets || count < 2) return 0;
    return (uint32_t{two_octets[0]} << 8) | two_octets[1];
}

// Writes the low 16 bits big-endian, always reports a length of 2, and returns the high octet.
int32_t wcToZh(unsigned char *out_two_octets, uint32_t *out_len, uint32_t value) {
    if (out_two_octets) {
        out_two_octets[0] = static_cast<unsigned char>(value >> 8);
        out_two_octets[1] = static_cast<unsigned char>(value);
    }
    if (out_len) *out_len = 2;
    return static_cast<int32_t>((value >> 8) & 0xFF);
}

}  // extern "C"
