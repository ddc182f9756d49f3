/*
 * Holds the helpers the SM2 signature and encryption code share: the bound n - 1 for private keys,
 * a loader for public points, and the SM3 counter-mode key stream. The loader rejects coordinates
 * that are out of range or off the curve. The key stream absorbs Z once and clones that state for
 * each counter.
 */
#include "sm2_common.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "bytes.h"
#include "smengine/sm3.h"

namespace smengine {

Fe nMinus1() {
    Fe out = kModN.m;
    out.v[0] -= 1;  // n is odd, so there is no borrow
    return out;
}

bool loadPublicPoint(const uint8_t x[32], const uint8_t y[32], APoint &out) {
    const Fe fx = feFromOctets(x), fy = feFromOctets(y);
    // Coordinates at or above p are rejected before conversion, so each accepted point has only
    // one encoding.
    if (belowMask(kModP, fx) == 0 || belowMask(kModP, fy) == 0) return false;
    toMont(kModP, out.x, fx);
    toMont(kModP, out.y, fy);
    return onCurveMask(out) != 0;
}

void kdfOctets(const uint8_t *z, size_t zlen, uint8_t *out, size_t olen) {
    // Z is absorbed once; each counter block continues from a copy of that state.
    sm3_ctx base, ctx;
    sm3_init(&base, nullptr, nullptr, 0);
    sm3_update(&base, z, zlen);
    uint8_t block[SM3_DIGEST_LENGTH], counter[4];
    // Counters start at 1 and are written big-endian. Example: olen 40 takes 32 octets from ct 1
    // and the first 8 from ct 2. olen 0 writes nothing.
    for (uint32_t ct = 1; olen > 0; ++ct) {
        ctx = base;
        storeBE32(counter, ct);
        sm3_update(&ctx, counter, sizeof counter);
        sm3_final(&ctx);
        sm3_digest(&ctx, block);
        size_t take = std::min(olen, sizeof block);
        std::copy(block, block + take, out);
        out += take;
        olen -= take;
    }
    // These buffers hold state derived from Z, so they are wiped.
    OPENSSL_cleanse(&base, sizeof base);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(block, sizeof block);
}

}  // namespace smengine
