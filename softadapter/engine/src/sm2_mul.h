// Scalar multiplication for the SM2 engine.
//
// [k]G with a secret k runs a fixed sequence: 43 constant-time table reads (every entry of a
// window is read and masked) and 43 mixed additions, whatever k is. [s]G + [t]P for
// verification, where s and t are public, runs both in one window-NAF doubling chain.
#pragma once

#include "sm2_point.h"

namespace smengine {

// out = [k]G for 1 <= k < n (32 octets, big-endian), in Jacobian Montgomery form.
bool fixedBaseMul(const PointMath &pm, const uint8_t k[32], Jacobian &out);

// [k]G as affine big-endian octets.
bool fixedBaseMulAffine(const Sm2Curve &curve, BN_CTX *ctx, const uint8_t k[32], uint8_t x[32],
                        uint8_t y[32]);

// out = [s]G + [t]P for public s, t below n (32 octets each) and P = (px, py) affine, in
// Montgomery form. out may be the point at infinity.
bool doubleMulPublic(const PointMath &pm, const uint8_t s[32], const uint8_t t[32], const BIGNUM *px,
                     const BIGNUM *py, Jacobian &out);

}  // namespace smengine
