// SM2 public-key encryption (GB/T 32918.4) in the C1 || C3 || C2 layout, and its KDF.
#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "sm2_common.h"
#include "sm2_ct.h"
#include "sm2_mul.h"
#include "sm2_scalar.h"
#include "smengine/sm2.h"
#include "smengine/sm3.h"

namespace smengine {
namespace {

constexpr int kEncryptAttempts = 64;
constexpr size_t kC1 = 64, kC3 = 32;

// x2 || y2 of [scalar]P by the constant-time variable-base multiplication; both the nonce of
// encryption and the private key of decryption are secret. P is a checked point of the curve and
// the scalar lies in [1, n - 1], so the result is never the point at infinity.
void sharedPoint(const APoint &p, const uint8_t scalar[32], uint8_t x2y2[64]) {
    JPoint q;
    varBaseMul(p, scalar, q);
    pointToOctets(q, x2y2, x2y2 + 32);
    OPENSSL_cleanse(&q, sizeof q);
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

bool encrypt(const GTable &table, const uint8_t *msg, size_t len, const uint8_t x[32], const uint8_t y[32],
             uint8_t *out) {
    APoint p;
    if (!loadPublicPoint(x, y, p)) return false;

    uint8_t k[32], x2y2[64];
    uint8_t *c2 = out + kC1 + kC3;
    bool done = false;
    for (int attempt = 0; !done && attempt < kEncryptAttempts; ++attempt) {
        if (!randomBelow(kModN.m, k)) break;
        JPoint c1;
        fixedBaseMul(table, k, c1);
        pointToOctets(c1, out, out + 32);
        sharedPoint(p, k, x2y2);
        kdfOctets(x2y2, sizeof x2y2, c2, len);
        // An all-zero key stream would send the message in the clear; the standard draws a new k.
        bool zero = allZero(c2, len);
        declassify(&zero, sizeof zero);
        if (zero) continue;
        for (size_t i = 0; i < len; ++i) c2[i] ^= msg[i];
        checkValue(x2y2, msg, len, out + kC1);
        done = true;
    }
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(x2y2, sizeof x2y2);
    return done;
}

bool decrypt(const uint8_t *ct, size_t len, const uint8_t d[32], uint8_t *out) {
    if (!inRangeConstTime(d, kModN.m)) return false;
    APoint c1;
    if (!loadPublicPoint(ct, ct + 32, c1)) return false;

    uint8_t c3[kC3], u[kC3], x2y2[64];
    std::memcpy(c3, ct + kC1, kC3);
    const uint8_t *c2 = ct + kC1 + kC3;
    sharedPoint(c1, d, x2y2);
    kdfOctets(x2y2, sizeof x2y2, out, len);
    for (size_t i = 0; i < len; ++i) out[i] ^= c2[i];
    checkValue(x2y2, out, len, u);
    bool match = CRYPTO_memcmp(u, c3, kC3) == 0;
    declassify(&match, sizeof match);  // the caller learns it from the result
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
    const GTable *table = gTable();
    if (table == nullptr) return -1;
    if (!encrypt(*table, msg, static_cast<size_t>(msg_len), x, y, out)) return -1;
    *out_len = msg_len + SM2_CIPHER_OVERHEAD;
    return 0;
}

extern "C" int32_t QP_SM2Decrypt(const uint8_t *ct, int32_t ct_len, const uint8_t *d, uint8_t *out,
                                 int32_t *out_len) {
    if (out_len != nullptr) *out_len = 0;
    if (ct == nullptr || ct_len <= SM2_CIPHER_OVERHEAD || d == nullptr || out == nullptr ||
        out_len == nullptr)
        return -1;
    size_t len = static_cast<size_t>(ct_len) - SM2_CIPHER_OVERHEAD;
    if (!decrypt(ct, len, d, out)) return -1;
    *out_len = static_cast<int32_t>(len);
    return 0;
}
