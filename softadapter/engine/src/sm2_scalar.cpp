#include "sm2_scalar.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "sm2_ct.h"

namespace smengine {

bool inRangeConstTime(const uint8_t k[32], const Fe &bound) {
    const Fe kl = feFromOctets(k);
    uint64_t diff, borrow = 0, any = 0;
    for (int l = 0; l < kLimbs; ++l) {
        borrow = subBorrow128(kl.v[l], bound.v[l], borrow, diff);
        any |= kl.v[l];
    }
    uint64_t nonzero = (any | (0 - any)) >> 63;
    uint64_t ok = borrow & nonzero;
    SM_VALUE_BARRIER(ok);
    declassify(&ok, sizeof ok);  // a refusal is the caller's public answer
    return ok == 1;
}

bool randomBelow(const Fe &bound, uint8_t k[32]) {
    // The bounds used here are within 2^-31 of 2^256, so a draw is rejected about once in two
    // billion; the cap only turns a broken generator into a failure instead of a hang.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (RAND_bytes(k, 32) != 1) break;
        if (inRangeConstTime(k, bound)) return true;
    }
    OPENSSL_cleanse(k, 32);
    return false;
}

void recodeScalar(const uint8_t k[32], int windowBits, int8_t *digits) {
    const Fe kl = feFromOctets(k);
    uint64_t nk[kLimbs], v[kLimbs + 1];
    uint64_t borrow = 0;
    for (int l = 0; l < kLimbs; ++l) borrow = subBorrow128(kModN.m.v[l], kl.v[l], borrow, nk[l]);

    uint64_t even = (kl.v[0] & 1) - 1;  // all ones when k is even
    SM_VALUE_BARRIER(even);
    for (int l = 0; l < kLimbs; ++l) v[l] = (kl.v[l] & ~even) | (nk[l] & even);
    v[kLimbs] = 0;
    const int32_t flip = static_cast<int32_t>(even & 1);  // negate every digit when n - k is used

    const int count = digitCount(windowBits);
    const uint64_t low = (uint64_t{1} << (windowBits + 1)) - 1;
    const int64_t half = int64_t{1} << windowBits;
    for (int i = 0; i < count - 1; ++i) {
        // d = (v mod 2^(w+1)) - 2^w is odd; v - d is then 2^w more than a multiple of 2^(w+1),
        // so (v - d) / 2^w is odd again and the next digit is well defined.
        int64_t d = static_cast<int64_t>(v[0] & low) - half;
        digits[i] = static_cast<int8_t>((static_cast<int32_t>(d) ^ -flip) + flip);
        const uint64_t dl = static_cast<uint64_t>(d), ext = static_cast<uint64_t>(d >> 63);
        uint64_t br = 0;
        for (int l = 0; l <= kLimbs; ++l) br = subBorrow128(v[l], l == 0 ? dl : ext, br, v[l]);
        for (int l = 0; l < kLimbs; ++l) v[l] = v[l] >> windowBits | v[l + 1] << (64 - windowBits);
        v[kLimbs] >>= windowBits;
    }
    digits[count - 1] = static_cast<int8_t>((static_cast<int32_t>(v[0]) ^ -flip) + flip);
    OPENSSL_cleanse(nk, sizeof nk);
    OPENSSL_cleanse(v, sizeof v);
}

Fe reduceModN(const uint8_t *e, size_t len) {
    // Big-endian chunks of 32 octets, the first one short: acc = acc 2^256 + chunk (mod n), where
    // acc 2^256 is one Montgomery multiplication by R^2.
    Fe acc{};
    size_t first = len % 32 == 0 ? 32 : len % 32;
    for (size_t at = 0; at < len;) {
        size_t take = at == 0 ? first : 32;
        uint8_t chunk[32] = {};
        for (size_t i = 0; i < take; ++i) chunk[32 - take + i] = e[at + i];
        at += take;
        Fe c = feFromOctets(chunk), cr;
        const uint64_t limbs[kLimbs] = {c.v[0], c.v[1], c.v[2], c.v[3]};
        reduceOnce(kModN, cr, limbs, 0);  // below 2^256 < 2n
        modMul(kModN, acc, acc, kModN.rr);
        modAdd(kModN, acc, acc, cr);
    }
    return acc;
}

}  // namespace smengine
