// Scalars modulo the curve order: range checks, uniform random draws and the signed-digit recoding
// that the constant-time multiplications read them with.
#pragma once

#include <cstdint>

#include "sm2_field.h"

namespace smengine {

// 1 <= k < bound, without branches on k (only the answer is made public).
bool inRangeConstTime(const uint8_t k[32], const Fe &bound);

// k uniform in [1, bound - 1] from RAND_bytes, by rejection. False only if the generator fails.
bool randomBelow(const Fe &bound, uint8_t k[32]);

// The number of digits recodeScalar writes for a window width.
constexpr int digitCount(int windowBits) {
    return 256 / windowBits + 1;
}

// The digits of [k]P: k (1 <= k < n) is made odd (k, or n - k with every digit negated, since
// [-(n - k)]P = [k]P) and written as sum(digits[i] 2^(w i)) with every digit odd, in
// [-(2^w - 1), 2^w - 1], the top one below 2^(256 - (count - 1) w) in size. No digit is zero, so every window
// adds a point and the sequence of operations does not depend on k. No branch or index depends on k.
void recodeScalar(const uint8_t k[32], int windowBits, int8_t *digits);

// e mod n for a big-endian number of any length (public: a digest).
Fe reduceModN(const uint8_t *e, size_t len);

}  // namespace smengine
