// SM2 key generation, signing and verification (GB/T 32918.2).
#include "sm2_sign.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sm2_common.h"
#include "sm2_ct.h"
#include "sm2_mul.h"
#include "sm2_scalar.h"
#include "smengine/sm2.h"

namespace smengine {
namespace {

// Retry bounds for draws that fail with negligible probability (or, for the key form, about one
// in two); reaching one means the random generator is broken.
constexpr int kSignAttempts = 64;
constexpr int kKeyAttempts = 256;

// (1 + d)^-1 is a function of the key alone, and a signer uses few keys, so each thread keeps it
// for its last few private keys instead of inverting on every call. Entries are wiped on eviction
// and at thread exit; whether a key was found is not secret from the caller who passed it twice.
constexpr int kCachedInverses = 4;

struct InverseCache {
    struct Entry {
        uint8_t d[32];
        Fe inv;  // (1 + d)^-1 R mod n
        bool used;
    };
    Entry entries[kCachedInverses] = {};
    int next = 0;
    InverseCache() = default;
    InverseCache(const InverseCache &) = delete;
    InverseCache &operator=(const InverseCache &) = delete;
#if !defined(_WIN32)
    ~InverseCache() {
        wipe();
    }
#endif
    void wipe() {
        OPENSSL_cleanse(entries, sizeof entries);
        next = 0;
    }

    const Fe &lookup(const uint8_t d[32]) {
        for (Entry &e : entries) {
            int same = e.used ? CRYPTO_memcmp(e.d, d, 32) : 1;
            declassify(&same, sizeof same);
            if (same == 0) return e.inv;
        }
        Entry &e = entries[next];
        next = (next + 1) % kCachedInverses;
        OPENSSL_cleanse(&e, sizeof e);
        std::memcpy(e.d, d, 32);
        Fe d1;
        const Fe one{{1, 0, 0, 0}};
        modAdd(kModN, d1, feFromOctets(d), one);
        toMont(kModN, d1, d1);
        modInv(kModN, e.inv, d1);
        OPENSSL_cleanse(&d1, sizeof d1);
        e.used = true;
        return e.inv;
    }
};

thread_local InverseCache inverseCache;

bool randomNonce(uint8_t k[32], void *) {
    return randomBelow(kModN.m, k);
}

// 1 when the first octet of either coordinate is zero, without a branch on them.
uint32_t leadingZeroOctet(const uint8_t x[32], const uint8_t y[32]) {
    return ((static_cast<uint32_t>(x[0]) - 1) >> 31) | ((static_cast<uint32_t>(y[0]) - 1) >> 31);
}

// x1' mod n == r, where (x1', y1') = [s]G + [t]P, checked as X == c Z^2 for the candidates
// c = (r - e) mod n and c + n (when below p) so that no inversion is needed.
bool verifyDigest(const GTable &table, const uint8_t *e, int32_t e_len, const uint8_t r[32],
                  const uint8_t s[32], const uint8_t x[32], const uint8_t y[32]) {
    if (!inRangeConstTime(r, kModN.m) || !inRangeConstTime(s, kModN.m)) return false;
    // The public key must be a point of the curve: coordinates below p and on the curve (the
    // point at infinity has no affine form).
    APoint p;
    if (!loadPublicPoint(x, y, p)) return false;
    const Fe ef = reduceModN(e, static_cast<size_t>(e_len)), rf = feFromOctets(r), sf = feFromOctets(s);
    Fe t;
    modAdd(kModN, t, rf, sf);
    if (isZeroMask(t) != 0) return false;
    JPoint sum;
    doubleMulPublic(table, sf, t, p, sum);
    if (isZeroMask(sum.Z) != 0) return false;

    Fe z2, cand, lhs;
    modSqr(kModP, z2, sum.Z);
    modSub(kModN, cand, rf, ef);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            uint64_t carry = 0;
            for (int l = 0; l < kLimbs; ++l) carry = addCarry(cand.v[l], kModN.m.v[l], carry, cand.v[l]);
            if (carry != 0 || belowMask(kModP, cand) == 0) break;
        }
        toMont(kModP, lhs, cand);
        modMul(kModP, lhs, lhs, z2);
        if (equalMask(lhs, sum.X) != 0) return true;
    }
    return false;
}

bool generateKeyPair(const GTable &table, uint8_t d[32], uint8_t x[32], uint8_t y[32]) {
    const Fe bound = nMinus1();
    for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
        if (!randomBelow(bound, d)) break;
        // Stored keys and their users rely on this form of d; a draw without it is thrown away.
        uint32_t unfit =
            ((static_cast<uint32_t>(d[0]) - 0x80) >> 31) | ((static_cast<uint32_t>(d[31]) - 1) >> 31);
        declassify(&unfit, sizeof unfit);
        if (unfit != 0) continue;
        JPoint pt;
        APoint aff;
        fixedBaseMul(table, d, pt);
        pointToAffine(aff, pt);
        // The pair is checked before it is handed out: P must be a point of the curve.
        uint64_t on = onCurveMask(aff);
        declassify(&on, sizeof on);
        if (on == 0) break;
        fromMont(kModP, aff.x, aff.x);
        fromMont(kModP, aff.y, aff.y);
        feToOctets(aff.x, x);
        feToOctets(aff.y, y);
        return true;
    }
    OPENSSL_cleanse(d, 32);
    return false;
}

}  // namespace

// s = (1 + d)^-1 (k - r d) mod n, computed as (1 + d)^-1 (k + r) - r: the inversion by the
// constant-time fixed chain, once per key and thread.
bool signDigestWith(const uint8_t *e, int32_t e_len, const uint8_t d[32], NonceSource nonce, void *arg,
                    uint8_t r[32], uint8_t s[32]) {
    const GTable *table = gTable();
    if (table == nullptr) return false;
    if (!inRangeConstTime(d, nMinus1())) return false;  // d in [1, n - 2]: 1 + d must be invertible
    Fe inv = inverseCache.lookup(d);                    // (1 + d)^-1 R
#if defined(_WIN32)
    // mingw-w64 frees a thread's TLS block before its thread_local destructors run, so nothing could
    // wipe the cache at thread exit there: Windows builds keep no inverse beyond the call.
    inverseCache.wipe();
#endif
    const Fe ef = reduceModN(e, static_cast<size_t>(e_len));

    uint8_t k[32], x1o[32], y1o[32];
    bool done = false;
    for (int attempt = 0; !done && attempt < kSignAttempts; ++attempt) {
        if (!nonce(k, arg)) break;
        JPoint pt;
        fixedBaseMul(*table, k, pt);
        pointToOctets(pt, x1o, y1o);
        // A point whose x1 or y1 has a leading zero octet is passed over, as the key service
        // always has; the signature stays uniform over the accepted nonces.
        uint32_t skip = leadingZeroOctet(x1o, y1o);
        declassify(&skip, sizeof skip);
        if (skip != 0) continue;
        Fe x1 = feFromOctets(x1o), rf, t, sf;
        const uint64_t x1Limbs[kLimbs] = {x1.v[0], x1.v[1], x1.v[2], x1.v[3]};
        reduceOnce(kModN, x1, x1Limbs, 0);  // x1 < p < 2n
        modAdd(kModN, rf, ef, x1);
        declassify(&rf, sizeof rf);  // r is published
        if (isZeroMask(rf) != 0) continue;
        modAdd(kModN, t, feFromOctets(k), rf);
        uint64_t zero = isZeroMask(t);  // r + k = n: the draw is thrown away
        declassify(&zero, sizeof zero);
        if (zero != 0) continue;
        modMul(kModN, sf, inv, t);
        modSub(kModN, sf, sf, rf);
        declassify(&sf, sizeof sf);  // s is published
        if (isZeroMask(sf) != 0) continue;
        feToOctets(rf, r);
        feToOctets(sf, s);
        OPENSSL_cleanse(&t, sizeof t);
        done = true;
    }
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(y1o, sizeof y1o);
    OPENSSL_cleanse(&inv, sizeof inv);
    return done;
}

}  // namespace smengine

using namespace smengine;

extern "C" int32_t QP_SM2Sign(const uint8_t *e, int32_t e_len, const uint8_t *d, uint8_t *r, uint8_t *s) {
    if (e_len < 0 || (e == nullptr && e_len > 0) || d == nullptr || r == nullptr || s == nullptr) return -1;
    return signDigestWith(e, e_len, d, randomNonce, nullptr, r, s) ? 0 : -1;
}

extern "C" int32_t QP_SM2Verify(const uint8_t *e, int32_t e_len, const uint8_t *r, const uint8_t *s,
                                const uint8_t *x, const uint8_t *y) {
    if (e_len < 0 || (e == nullptr && e_len > 0) || r == nullptr || s == nullptr || x == nullptr ||
        y == nullptr)
        return -1;
    const GTable *table = gTable();
    if (table == nullptr) return -1;
    return verifyDigest(*table, e, e_len, r, s, x, y) ? 0 : -1;
}

extern "C" int32_t sm2_gen_keypair(uint8_t *d, uint8_t *x, uint8_t *y) {
    if (d == nullptr || x == nullptr || y == nullptr) return -1;
    const GTable *table = gTable();
    if (table == nullptr) return -1;
    return generateKeyPair(*table, d, x, y) ? 0 : -1;
}
