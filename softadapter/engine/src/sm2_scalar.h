// Scalars modulo the curve order: uniform random draws and the constant-time helpers that the
// fixed-base multiplication reads them with.
#pragma once

#include <cstdint>

#include "sm2_curve.h"

namespace smengine {

// a - b - borrowIn for one limb, returning the borrow out; no branches.
inline uint64_t subBorrow(uint64_t a, uint64_t b, uint64_t borrowIn, uint64_t &out) {
    uint64_t d = a - b;
    uint64_t b1 = a < b;
    out = d - borrowIn;
    return b1 | (d < borrowIn);
}

// v -= d over kLimbs + 1 limbs for a digit d of either sign; no branches.
void subtractDigit(uint64_t v[kLimbs + 1], int64_t d);

// Little-endian 64-bit limbs of a 32-octet big-endian number.
void limbsFromOctets(const uint8_t in[32], uint64_t out[kLimbs]);

// 1 <= k < bound, without branches on k; bound is given as limbs.
bool inRangeConstTime(const uint8_t k[32], const uint64_t bound[kLimbs]);

// k uniform in [1, bound - 1] from RAND_bytes, by rejection. False only if the generator fails.
bool randomBelow(const uint64_t bound[kLimbs], uint8_t k[32]);

// The digits of [k]G: k (1 <= k < n) is made odd (k, or n - k with every digit negated, since
// [-(n - k)]G = [k]G) and written as sum(digits[i] 2^(6i)) with every digit odd, in [-63, 63],
// the top one in [1, 15]. No digit is zero, so every window adds a point and the sequence of
// operations does not depend on k.
void recodeScalar(const uint8_t k[32], const uint64_t n[kLimbs], int8_t digits[kWindows]);

}  // namespace smengine
