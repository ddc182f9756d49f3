// The SM2 curve's fixed-base table: [k]G is computed from k's signed odd digits of kWindowBits bits
// each, one table per digit position holding the odd multiples 1, 3, ..., 2^kWindowBits - 1 of
// 2^(kWindowBits i) G in affine Montgomery form. Built on first use and then only read, so one
// instance serves every call on every thread.
#pragma once

#include "sm2_point.h"

namespace smengine {

inline constexpr int kWindowBits = 6;
inline constexpr int kWindows = 43;  // 42 full windows and a top digit below 16
inline constexpr int kTableEntries = 1 << (kWindowBits - 1);

struct GTable {
    APoint entries[kWindows][kTableEntries];
};

// The shared table, or null if it could not be built (out of memory).
const GTable *gTable();

// G in affine Montgomery form.
APoint generatorMont();

}  // namespace smengine
