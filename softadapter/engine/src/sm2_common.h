// Pieces shared by the SM2 signature and encryption functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sm2_curve.h"

namespace smengine {

// n - 1 as limbs: private keys and signature values are bounded by it.
void nMinus1Limbs(const Sm2Curve &curve, uint64_t out[kLimbs]);

// Reads (x, y) as a public point: both coordinates below p and the point on the curve. bx and by
// receive the coordinates, pt (when given) the point. Leaves no error behind in libcrypto's
// queue for a point that is merely invalid.
bool loadPublicPoint(const Sm2Curve &curve, BN_CTX *ctx, const uint8_t x[32], const uint8_t y[32], BIGNUM *bx,
                     BIGNUM *by, EC_POINT *pt);

// The key stream of the key-derivation function, olen octets.
void kdfOctets(const uint8_t *z, size_t zlen, uint8_t *out, size_t olen);

}  // namespace smengine
