// SM2 key generation, signing and verification (GB/T 32918.2).
#include <openssl/crypto.h>

#include <cstring>

#include "sm2_common.h"
#include "sm2_mul.h"
#include "sm2_scalar.h"
#include "smengine/sm2.h"

namespace smengine {
namespace {

// Retry bounds for draws that fail with negligible probability (or, for the key form, about one
// in two); reaching one means the random generator is broken.
constexpr int kSignAttempts = 64;
constexpr int kKeyAttempts = 256;

// s = (1 + d)^-1 (k - r d) mod n, computed as (1 + d)^-1 (k + r) - r: one inversion, taken
// once per call with a constant-time exponentiation.
bool signDigest(const Sm2Curve &c, BN_CTX *ctx, const uint8_t *e, int32_t e_len, const uint8_t d[32],
                uint8_t r[32], uint8_t s[32]) {
    uint64_t bound[kLimbs];
    nMinus1Limbs(c, bound);
    if (!inRangeConstTime(d, bound)) return false;  // d in [1, n - 2]: 1 + d must be invertible

    BnFrame frame(ctx);
    BIGNUM *eb = frame.get(), *db = frame.get(), *inv = frame.get(), *kb = frame.get(), *x1 = frame.get(),
           *rb = frame.get(), *t = frame.get(), *sb = frame.get();
    if (sb == nullptr) return false;
    BN_set_flags(db, BN_FLG_CONSTTIME);
    BN_set_flags(inv, BN_FLG_CONSTTIME);
    BN_set_flags(kb, BN_FLG_CONSTTIME);
    if (BN_bin2bn(e, e_len, eb) == nullptr || !loadSecret32(db, d) || BN_add_word(db, 1) != 1 ||
        BN_mod_exp_mont_consttime(inv, db, c.nMinus2(), c.n(), ctx, c.montN()) != 1 ||
        BN_to_montgomery(inv, inv, c.montN(), ctx) != 1)
        return false;

    uint8_t k[32], x1o[32], y1o[32];
    bool done = false;
    for (int attempt = 0; !done && attempt < kSignAttempts; ++attempt) {
        if (!randomBelow(c.nLimbs(), k) || !fixedBaseMulAffine(c, ctx, k, x1o, y1o)) break;
        // A point whose x1 or y1 has a leading zero octet is passed over, as the key service
        // always has; the signature stays uniform over the accepted nonces.
        if (x1o[0] == 0 || y1o[0] == 0) continue;
        if (BN_bin2bn(x1o, 32, x1) == nullptr || BN_mod_add(rb, eb, x1, c.n(), ctx) != 1) break;
        if (BN_is_zero(rb)) continue;
        if (!loadSecret32(kb, k) || BN_mod_add_quick(t, kb, rb, c.n()) != 1) break;
        if (BN_is_zero(t)) continue;  // r + k = n
        if (BN_mod_mul_montgomery(t, inv, t, c.montN(), ctx) != 1 || BN_mod_sub_quick(sb, t, rb, c.n()) != 1)
            break;
        if (BN_is_zero(sb)) continue;
        done = store32(rb, r) && store32(sb, s);
    }
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(y1o, sizeof y1o);
    return done;
}

// x1' mod n == r, where (x1', y1') = [s]G + [t]P, checked as X == c Z^2 for the candidates
// c = (r - e) mod n and c + n (when below p) so that no inversion is needed.
bool verifyDigest(const Sm2Curve &c, BN_CTX *ctx, const uint8_t *e, int32_t e_len, const uint8_t r[32],
                  const uint8_t s[32], const uint8_t x[32], const uint8_t y[32]) {
    if (!inRangeConstTime(r, c.nLimbs()) || !inRangeConstTime(s, c.nLimbs())) return false;
    PointMath pm(c, ctx, false);
    BnFrame frame(ctx);
    Jacobian sum;
    BIGNUM *px = frame.get(), *py = frame.get(), *eb = frame.get(), *rb = frame.get(), *sb = frame.get(),
           *t = frame.get(), *cand = frame.get(), *lhs = frame.get();
    if (!pm.ok() || !pm.newPoint(frame, sum) || lhs == nullptr) return false;
    // The public key must be a point of the curve: coordinates below p and on the curve (the
    // point at infinity has no affine form).
    if (BN_bin2bn(x, 32, px) == nullptr || BN_bin2bn(y, 32, py) == nullptr || BN_cmp(px, c.p()) >= 0 ||
        BN_cmp(py, c.p()) >= 0 || BN_to_montgomery(px, px, c.montP(), ctx) != 1 ||
        BN_to_montgomery(py, py, c.montP(), ctx) != 1 || !pm.onCurve(px, py))
        return false;
    if (BN_bin2bn(e, e_len, eb) == nullptr || BN_bin2bn(r, 32, rb) == nullptr ||
        BN_bin2bn(s, 32, sb) == nullptr || BN_mod_add_quick(t, rb, sb, c.n()) != 1)
        return false;
    uint8_t to[32];
    if (BN_is_zero(t) || !store32(t, to)) return false;
    if (!doubleMulPublic(pm, s, to, px, py, sum) || pm.isInfinity(sum)) return false;

    BIGNUM *z2 = t;
    if (!pm.mul(z2, sum.Z, sum.Z) || BN_mod_sub(cand, rb, eb, c.n(), ctx) != 1) return false;
    for (int round = 0; round < 2; ++round) {
        if (round == 1 && (BN_add(cand, cand, c.n()) != 1 || BN_cmp(cand, c.p()) >= 0)) break;
        if (BN_to_montgomery(lhs, cand, c.montP(), ctx) != 1 || !pm.mul(lhs, lhs, z2)) return false;
        if (BN_cmp(lhs, sum.X) == 0) return true;
    }
    return false;
}

bool generateKeyPair(const Sm2Curve &c, BN_CTX *ctx, uint8_t d[32], uint8_t x[32], uint8_t y[32]) {
    uint64_t bound[kLimbs];
    nMinus1Limbs(c, bound);
    BnFrame frame(ctx);
    BIGNUM *db = frame.get(), *lx = frame.get(), *ly = frame.get();
    PointPtr check(EC_POINT_new(c.group()));
    if (ly == nullptr || !check) return false;
    BN_set_flags(db, BN_FLG_CONSTTIME);
    for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
        if (!randomBelow(bound, d)) break;
        // Stored keys and their users rely on this form of d.
        if (d[0] < 0x80 || d[31] == 0x00) continue;
        if (!fixedBaseMulAffine(c, ctx, d, x, y)) break;
        // The pair is checked against libcrypto's own multiplication before it is handed out.
        uint8_t cx[32], cy[32];
        bool same =
            loadSecret32(db, d) && EC_POINT_mul(c.group(), check.get(), db, nullptr, nullptr, ctx) == 1 &&
            EC_POINT_is_on_curve(c.group(), check.get(), ctx) == 1 &&
            EC_POINT_get_affine_coordinates(c.group(), check.get(), lx, ly, ctx) == 1 && store32(lx, cx) &&
            store32(ly, cy) && std::memcmp(cx, x, 32) == 0 && std::memcmp(cy, y, 32) == 0;
        if (same) return true;
        break;
    }
    OPENSSL_cleanse(d, 32);
    return false;
}

}  // namespace
}  // namespace smengine

using namespace smengine;

extern "C" int32_t QP_SM2Sign(const uint8_t *e, int32_t e_len, const uint8_t *d, uint8_t *r, uint8_t *s) {
    if (e_len < 0 || (e == nullptr && e_len > 0) || d == nullptr || r == nullptr || s == nullptr) return -1;
    const Sm2Curve *c = Sm2Curve::get();
    BnCtxPtr ctx(BN_CTX_new());
    if (c == nullptr || !ctx) return -1;
    return signDigest(*c, ctx.get(), e, e_len, d, r, s) ? 0 : -1;
}

extern "C" int32_t QP_SM2Verify(const uint8_t *e, int32_t e_len, const uint8_t *r, const uint8_t *s,
                                const uint8_t *x, const uint8_t *y) {
    if (e_len < 0 || (e == nullptr && e_len > 0) || r == nullptr || s == nullptr || x == nullptr ||
        y == nullptr)
        return -1;
    const Sm2Curve *c = Sm2Curve::get();
    BnCtxPtr ctx(BN_CTX_new());
    if (c == nullptr || !ctx) return -1;
    return verifyDigest(*c, ctx.get(), e, e_len, r, s, x, y) ? 0 : -1;
}

extern "C" int32_t sm2_gen_keypair(uint8_t *d, uint8_t *x, uint8_t *y) {
    if (d == nullptr || x == nullptr || y == nullptr) return -1;
    const Sm2Curve *c = Sm2Curve::get();
    BnCtxPtr ctx(BN_CTX_new());
    if (c == nullptr || !ctx) return -1;
    return generateKeyPair(*c, ctx.get(), d, x, y) ? 0 : -1;
}
