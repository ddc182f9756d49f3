// The GB2312 character set as constant tables, generated from the system's published mapping by
// tools/gen_gb2312_table.py. Two orders of the same pairs, so both directions are binary searches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace derkit {

struct Gb2312Pair {
    uint32_t code;     // first octet * 256 + second octet, both 0xA1..0xFE
    uint32_t unicode;  // Unicode code point
};

inline constexpr size_t kGb2312Count = 7445;

extern const Gb2312Pair kGb2312ByCode[kGb2312Count];
extern const Gb2312Pair kGb2312ByUnicode[kGb2312Count];

}  // namespace derkit
