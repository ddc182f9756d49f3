// Pieces shared by the SM2 signature and encryption functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sm2_point.h"

namespace smengine {

// n - 1 as limbs: private keys are bounded by it.
Fe nMinus1();

// Reads (x, y) as a public point: both coordinates below p and the point on the curve; out
// receives it in affine Montgomery form.
bool loadPublicPoint(const uint8_t x[32], const uint8_t y[32], APoint &out);

// The key stream of the key-derivation function, olen octets.
void kdfOctets(const uint8_t *z, size_t zlen, uint8_t *out, size_t olen);

}  // namespace smengine
