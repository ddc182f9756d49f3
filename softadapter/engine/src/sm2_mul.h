// Scalar multiplication for the SM2 engine.
//
// [k]G with a secret k runs a fixed sequence: 43 constant-time table reads (every entry of a
// window is read and masked) and 43 mixed additions, whatever k is. [k]P for a secret k and a
// public P runs 5-bit signed odd windows over a table of P's odd multiples, again with masked reads
// and the same operations for every k. [s]G + [t]P for verification, where s and t are public,
// runs both in one window-NAF doubling chain.
//
// The code is compiled twice, portably and for processors with BMI2 (the compiler then multiplies
// with mulx, which leaves the carry flag alone); the first call picks the one the processor can
// run, as the SM4 code picks GFNI.
#pragma once

#include "sm2_curve.h"

namespace smengine {

// out = [k]G for 1 <= k < n (32 octets, big-endian).
void fixedBaseMul(const GTable &table, const uint8_t k[32], JPoint &out);

// out = [k]P for 1 <= k < n and P a point of the curve other than infinity (public).
void varBaseMul(const APoint &p, const uint8_t k[32], JPoint &out);

// out = [s]G + [t]P for public s, t below n (plain limbs) and P a point of the curve; out may be
// the point at infinity.
void doubleMulPublic(const GTable &table, const Fe &s, const Fe &t, const APoint &p, JPoint &out);

// Affine coordinates of a point other than infinity as big-endian octets.
void pointToOctets(const JPoint &a, uint8_t x[32], uint8_t y[32]);

// "bmi2" or "portable": the code the multiplications run on.
const char *fieldCodeName();

}  // namespace smengine
