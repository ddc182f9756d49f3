#include "sm2_common.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

#include "bytes.h"
#include "smengine/sm3.h"

namespace smengine {

void nMinus1Limbs(const Sm2Curve &curve, uint64_t out[kLimbs]) {
    for (int l = 0; l < kLimbs; ++l) out[l] = curve.nLimbs()[l];
    out[0] -= 1;  // n is odd, so there is no borrow
}

bool loadPublicPoint(const Sm2Curve &curve, BN_CTX *ctx, const uint8_t x[32], const uint8_t y[32], BIGNUM *bx,
                     BIGNUM *by, EC_POINT *pt) {
    if (BN_bin2bn(x, 32, bx) == nullptr || BN_bin2bn(y, 32, by) == nullptr) return false;
    if (BN_cmp(bx, curve.p()) >= 0 || BN_cmp(by, curve.p()) >= 0) return false;
    PointPtr owned;
    if (pt == nullptr) {
        owned.reset(EC_POINT_new(curve.group()));
        pt = owned.get();
        if (pt == nullptr) return false;
    }
    ERR_set_mark();
    bool ok = EC_POINT_set_affine_coordinates(curve.group(), pt, bx, by, ctx) == 1 &&
              EC_POINT_is_on_curve(curve.group(), pt, ctx) == 1;
    ERR_pop_to_mark();
    return ok;
}

void kdfOctets(const uint8_t *z, size_t zlen, uint8_t *out, size_t olen) {
    // Z is absorbed once; each counter block continues from a copy of that state.
    sm3_ctx base, ctx;
    sm3_init(&base, nullptr, nullptr, 0);
    sm3_update(&base, z, zlen);
    uint8_t block[SM3_DIGEST_LENGTH], counter[4];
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
    OPENSSL_cleanse(&base, sizeof base);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(block, sizeof block);
}

}  // namespace smengine
