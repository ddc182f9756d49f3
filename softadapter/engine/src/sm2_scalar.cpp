#include "sm2_scalar.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "bytes.h"

namespace smengine {

void subtractDigit(uint64_t v[kLimbs + 1], int64_t d) {
    const uint64_t low = static_cast<uint64_t>(d), ext = static_cast<uint64_t>(d >> 63);
    uint64_t borrow = 0;
    for (int l = 0; l <= kLimbs; ++l) borrow = subBorrow(v[l], l == 0 ? low : ext, borrow, v[l]);
}

void limbsFromOctets(const uint8_t in[32], uint64_t out[kLimbs]) {
    for (int l = 0; l < kLimbs; ++l) {
        uint64_t v = 0;
        for (int b = 0; b < 8; ++b) v = v << 8 | in[24 - 8 * l + b];
        out[l] = v;
    }
}

bool inRangeConstTime(const uint8_t k[32], const uint64_t bound[kLimbs]) {
    uint64_t kl[kLimbs], diff, borrow = 0, any = 0;
    limbsFromOctets(k, kl);
    for (int l = 0; l < kLimbs; ++l) {
        borrow = subBorrow(kl[l], bound[l], borrow, diff);
        any |= kl[l];
    }
    uint64_t nonzero = (any | (0 - any)) >> 63;
    uint64_t ok = borrow & nonzero;
    SM_VALUE_BARRIER(ok);
    OPENSSL_cleanse(kl, sizeof kl);
    return ok == 1;
}

bool randomBelow(const uint64_t bound[kLimbs], uint8_t k[32]) {
    // The bounds used here are within 2^-31 of 2^256, so a draw is rejected about once in two
    // billion; the cap only turns a broken generator into a failure instead of a hang.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (RAND_bytes(k, 32) != 1) break;
        if (inRangeConstTime(k, bound)) return true;
    }
    OPENSSL_cleanse(k, 32);
    return false;
}

void recodeScalar(const uint8_t k[32], const uint64_t n[kLimbs], int8_t digits[kWindows]) {
    uint64_t kl[kLimbs], nk[kLimbs], v[kLimbs + 1];
    limbsFromOctets(k, kl);
    uint64_t borrow = 0;
    for (int l = 0; l < kLimbs; ++l) borrow = subBorrow(n[l], kl[l], borrow, nk[l]);

    uint64_t even = (kl[0] & 1) - 1;  // all ones when k is even
    SM_VALUE_BARRIER(even);
    for (int l = 0; l < kLimbs; ++l) v[l] = (kl[l] & ~even) | (nk[l] & even);
    v[kLimbs] = 0;
    const int32_t flip = static_cast<int32_t>(even & 1);  // negate every digit when n - k is used

    for (int i = 0; i < kWindows - 1; ++i) {
        // d = (v mod 128) - 64 is odd; v - d is then 64 more than a multiple of 128, so
        // (v - d) / 64 is odd again and the next digit is well defined.
        int64_t d = static_cast<int64_t>(v[0] & 0x7f) - 64;
        digits[i] = static_cast<int8_t>((static_cast<int32_t>(d) ^ -flip) + flip);
        subtractDigit(v, d);
        for (int l = 0; l < kLimbs; ++l) v[l] = v[l] >> kWindowBits | v[l + 1] << (64 - kWindowBits);
        v[kLimbs] >>= kWindowBits;
    }
    digits[kWindows - 1] = static_cast<int8_t>((static_cast<int32_t>(v[0]) ^ -flip) + flip);
    OPENSSL_cleanse(kl, sizeof kl);
    OPENSSL_cleanse(nk, sizeof nk);
    OPENSSL_cleanse(v, sizeof v);
}

}  // namespace smengine
