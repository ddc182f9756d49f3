// SM2 public-key encryption (GB/T 32918.4) in the C1 || C3 || C2 layout, and its KDF.
#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "sm2_common.h"
#include "sm2_mul.h"
#include "sm2_scalar.h"
#include "smengine/sm2.h"
#include "smengine/sm3.h"

namespace smengine {
namespace {

constexpr int kEncryptAttempts = 64;
constexpr size_t kC1 = 64, kC3 = 32;

// x2 || y2 of [scalar]P through libcrypto's constant-time ladder; both the nonce of encryption
// and the private key of decryption are secret.
bool sharedPoint(const Sm2Curve &c, BN_CTX *ctx, const EC_POINT *p, const uint8_t scalar[32],
                 uint8_t x2y2[64]) {
    BnFrame frame(ctx);
    BIGNUM *kb = frame.get(), *x = frame.get(), *y = frame.get();
    PointPtr q(EC_POINT_new(c.group()));
    if (y == nullptr || !q) return false;
    BN_set_flags(kb, BN_FLG_CONSTTIME);
    return loadSecret32(kb, scalar) && EC_POINT_mul(c.group(), q.get(), nullptr, p, kb, ctx) == 1 &&
           EC_POINT_is_at_infinity(c.group(), q.get()) == 0 &&
           EC_POINT_get_affine_coordinates(c.group(), q.get(), x, y, ctx) == 1 && store32(x, x2y2) &&
           store32(y, x2y2 + 32);
}

// C3 = SM3(x2 || M || y2).
void checkValue(const uint8_t x2y2[64], const uint8_t *msg, size_t len, uint8_t c3[32]) {
    sm3_ctx h;
    sm3_init(&h, nullptr, nullptr, 0);
    sm3_update(&h, x2y2, 32);
    sm3_update(&h, msg, len);
    sm3_update(&h, x2y2 + 32, 32);
    sm3_final(&h);
    sm3_digest(&h, c3);
    OPENSSL_cleanse(&h, sizeof h);
}

bool allZero(const uint8_t *p, size_t len) {
    uint8_t acc = 0;
    for (size_t i = 0; i < len; ++i) acc |= p[i];
    return acc == 0;
}

bool encrypt(const Sm2Curve &c, BN_CTX *ctx, const uint8_t *msg, size_t len, const uint8_t x[32],
             const uint8_t y[32], uint8_t *out) {
    BnFrame frame(ctx);
    BIGNUM *px = frame.get(), *py = frame.get();
    PointPtr p(EC_POINT_new(c.group()));
    if (py == nullptr || !p || !loadPublicPoint(c, ctx, x, y, px, py, p.get())) return false;

    uint8_t k[32], x2y2[64];
    uint8_t *c2 = out + kC1 + kC3;
    bool done = false;
    for (int attempt = 0; !done && attempt < kEncryptAttempts; ++attempt) {
        if (!randomBelow(c.nLimbs(), k) || !fixedBaseMulAffine(c, ctx, k, out, out + 32) ||
            !sharedPoint(c, ctx, p.get(), k, x2y2))
            break;
        kdfOctets(x2y2, sizeof x2y2, c2, len);
        // An all-zero key stream would send the message in the clear; the standard draws a new k.
        if (allZero(c2, len)) continue;
        for (size_t i = 0; i < len; ++i) c2[i] ^= msg[i];
        checkValue(x2y2, msg, len, out + kC1);
        done = true;
    }
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(x2y2, sizeof x2y2);
    return done;
}

bool decrypt(const Sm2Curve &c, BN_CTX *ctx, const uint8_t *ct, size_t len, const uint8_t d[32],
             uint8_t *out) {
    if (!inRangeConstTime(d, c.nLimbs())) return false;
    BnFrame frame(ctx);
    BIGNUM *x1 = frame.get(), *y1 = frame.get();
    PointPtr c1(EC_POINT_new(c.group()));
    if (y1 == nullptr || !c1 || !loadPublicPoint(c, ctx, ct, ct + 32, x1, y1, c1.get())) return false;

    uint8_t c3[kC3], u[kC3], x2y2[64];
    std::memcpy(c3, ct + kC1, kC3);
    const uint8_t *c2 = ct + kC1 + kC3;
    if (!sharedPoint(c, ctx, c1.get(), d, x2y2)) return false;
    kdfOctets(x2y2, sizeof x2y2, out, len);
    for (size_t i = 0; i < len; ++i) out[i] ^= c2[i];
    checkValue(x2y2, out, len, u);
    bool match = CRYPTO_memcmp(u, c3, kC3) == 0;
    if (!match) OPENSSL_cleanse(out, len);
    OPENSSL_cleanse(x2y2, sizeof x2y2);
    return match;
}

}  // namespace
}  // namespace smengine

using namespace smengine;

extern "C" int32_t sm2_kdf(const uint8_t *z, int32_t z_len, int32_t klen_bits, uint8_t *out) {
    if (z_len < 0 || klen_bits < 0 || (z == nullptr && z_len > 0) || (out == nullptr && klen_bits > 0))
        return -1;
    size_t octets = (static_cast<size_t>(klen_bits) + 7) / 8;
    kdfOctets(z, static_cast<size_t>(z_len), out, octets);
    if (klen_bits % 8 != 0) out[octets - 1] &= static_cast<uint8_t>(0xff << (8 - klen_bits % 8));
    return 0;
}

extern "C" int32_t QP_SM2Encrypt(const uint8_t *msg, int32_t msg_len, const uint8_t *x, const uint8_t *y,
                                 uint8_t *out, int32_t *out_len) {
    if (msg == nullptr || msg_len <= 0 || msg_len > INT32_MAX - SM2_CIPHER_OVERHEAD || x == nullptr ||
        y == nullptr || out == nullptr || out_len == nullptr)
        return -1;
    const Sm2Curve *c = Sm2Curve::get();
    BnCtxPtr ctx(BN_CTX_new());
    if (c == nullptr || !ctx) return -1;
    if (!encrypt(*c, ctx.get(), msg, static_cast<size_t>(msg_len), x, y, out)) return -1;
    *out_len = msg_len + SM2_CIPHER_OVERHEAD;
    return 0;
}

extern "C" int32_t QP_SM2Decrypt(const uint8_t *ct, int32_t ct_len, const uint8_t *d, uint8_t *out,
                                 int32_t *out_len) {
    if (out_len != nullptr) *out_len = 0;
    if (ct == nullptr || ct_len <= SM2_CIPHER_OVERHEAD || d == nullptr || out == nullptr ||
        out_len == nullptr)
        return -1;
    const Sm2Curve *c = Sm2Curve::get();
    BnCtxPtr ctx(BN_CTX_new());
    if (c == nullptr || !ctx) return -1;
    size_t len = static_cast<size_t>(ct_len) - SM2_CIPHER_OVERHEAD;
    if (!decrypt(*c, ctx.get(), ct, len, d, out)) return -1;
    *out_len = static_cast<int32_t>(len);
    return 0;
}
