#include "sm2_mul.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "bytes.h"
#include "sm2_scalar.h"

namespace smengine {
namespace {

// All ones when a == b, else zero.
inline uint64_t equalMask(uint64_t a, uint64_t b) {
    uint64_t x = a ^ b;
    uint64_t m = ((x | (0 - x)) >> 63) - 1;
    SM_VALUE_BARRIER(m);
    return m;
}

// The window's entry for an odd signed digit: every entry is read, the wanted one kept by mask,
// and y replaced by p - y under a mask when the digit is negative.
void selectEntry(const TableEntry *window, int8_t digit, const uint64_t p[kLimbs], uint64_t x[kLimbs],
                 uint64_t y[kLimbs]) {
    int32_t d = digit;
    int32_t sign = d >> 31;
    uint64_t index = static_cast<uint64_t>(((d ^ sign) - sign - 1) >> 1);
    for (int l = 0; l < kLimbs; ++l) x[l] = y[l] = 0;
    for (int j = 0; j < kTableEntries; ++j) {
        uint64_t m = equalMask(static_cast<uint64_t>(j), index);
        for (int l = 0; l < kLimbs; ++l) {
            x[l] |= window[j].x[l] & m;
            y[l] |= window[j].y[l] & m;
        }
    }
    uint64_t negative = static_cast<uint64_t>(static_cast<int64_t>(sign));
    uint64_t borrow = 0;
    for (int l = 0; l < kLimbs; ++l) {
        uint64_t ny;
        borrow = subBorrow(p[l], y[l], borrow, ny);
        y[l] = (y[l] & ~negative) | (ny & negative);
    }
}

bool loadLimbs(BIGNUM *out, const uint64_t limbs[kLimbs]) {
    uint8_t le[32];
    for (int l = 0; l < kLimbs; ++l)
        for (int b = 0; b < 8; ++b) le[8 * l + b] = static_cast<uint8_t>(limbs[l] >> (8 * b));
    bool ok = loadSecret32Le(out, le);
    OPENSSL_cleanse(le, sizeof le);
    return ok;
}

// The path for the one k in about 2^255 whose last addition meets its own summand (a doubling
// the mixed formula cannot do): libcrypto's constant-time ladder.
bool ladderFallback(const PointMath &pm, const uint8_t k[32], Jacobian &out) {
    const Sm2Curve &c = pm.curve();
    BN_CTX *ctx = pm.ctx();
    BnFrame frame(ctx);
    BIGNUM *kb = frame.get(), *x = frame.get(), *y = frame.get();
    PointPtr r(EC_POINT_new(c.group()));
    if (y == nullptr || !r) return false;
    BN_set_flags(kb, BN_FLG_CONSTTIME);
    return loadSecret32(kb, k) && EC_POINT_mul(c.group(), r.get(), kb, nullptr, nullptr, ctx) == 1 &&
           EC_POINT_get_affine_coordinates(c.group(), r.get(), x, y, ctx) == 1 &&
           BN_to_montgomery(out.X, x, c.montP(), ctx) == 1 &&
           BN_to_montgomery(out.Y, y, c.montP(), ctx) == 1 && BN_copy(out.Z, c.oneMont()) != nullptr;
}

// Width-w NAF of a public 32-octet number: digits odd in (-2^(w-1), 2^(w-1)) or zero, at most
// 257 of them, the most significant one positive. Returns the number of digits.
int wnaf(const uint8_t k[32], int w, int8_t naf[257]) {
    uint64_t v[kLimbs + 1] = {};
    limbsFromOctets(k, v);
    const int64_t mask = (int64_t{1} << w) - 1, half = int64_t{1} << (w - 1);
    int len = 0;
    while (v[0] | v[1] | v[2] | v[3] | v[4]) {
        int64_t d = 0;
        if (v[0] & 1) {
            d = static_cast<int64_t>(v[0]) & mask;
            if (d >= half) d -= int64_t{1} << w;
            subtractDigit(v, d);
        }
        naf[len++] = static_cast<int8_t>(d);
        for (int l = 0; l < kLimbs; ++l) v[l] = v[l] >> 1 | v[l + 1] << 63;
        v[kLimbs] >>= 1;
    }
    return len;
}

// Public table entries need no masking: a plain load.
bool loadPublicLimbs(BIGNUM *out, const uint64_t limbs[kLimbs]) {
    uint8_t le[32];
    for (int l = 0; l < kLimbs; ++l)
        for (int b = 0; b < 8; ++b) le[8 * l + b] = static_cast<uint8_t>(limbs[l] >> (8 * b));
    return BN_lebin2bn(le, 32, out) != nullptr;
}

}  // namespace

bool fixedBaseMul(const PointMath &pm, const uint8_t k[32], Jacobian &out) {
    const Sm2Curve &c = pm.curve();
    int8_t digits[kWindows];
    recodeScalar(k, c.nLimbs(), digits);

    BnFrame frame(pm.ctx());
    BIGNUM *x = frame.get(), *y = frame.get();
    bool ok = y != nullptr;
    uint64_t sx[kLimbs], sy[kLimbs];
    for (int i = 0; ok && i < kWindows; ++i) {
        selectEntry(c.window(i), digits[i], c.pLimbs(), sx, sy);
        ok = loadLimbs(x, sx) && loadLimbs(y, sy);
        if (!ok) break;
        if (i == 0)
            ok = BN_copy(out.X, x) && BN_copy(out.Y, y) && BN_copy(out.Z, c.oneMont());
        else
            ok = pm.mixedAdd(out, out, x, y);
    }
    OPENSSL_cleanse(digits, sizeof digits);
    OPENSSL_cleanse(sx, sizeof sx);
    OPENSSL_cleanse(sy, sizeof sy);
    if (!ok) return false;
    return !pm.isInfinity(out) || ladderFallback(pm, k, out);
}

bool fixedBaseMulAffine(const Sm2Curve &curve, BN_CTX *ctx, const uint8_t k[32], uint8_t x[32],
                        uint8_t y[32]) {
    PointMath pm(curve, ctx, true);
    BnFrame frame(ctx);
    Jacobian r;
    BIGNUM *ax = frame.get(), *ay = frame.get();
    return pm.ok() && pm.newPoint(frame, r) && ay != nullptr && fixedBaseMul(pm, k, r) &&
           pm.toAffine(r, ax, ay) && store32(ax, x) && store32(ay, y);
}

// Both scalars in one doubling chain (Shamir's trick): t's digits add odd multiples of P made on
// the spot, s's digits add odd multiples of G taken from the first window of the fixed-base
// table, which holds exactly G, 3G, ..., 63G in affine form.
bool doubleMulPublic(const PointMath &pm, const uint8_t s[32], const uint8_t t[32], const BIGNUM *px,
                     const BIGNUM *py, Jacobian &out) {
    const Sm2Curve &c = pm.curve();
    BN_CTX *ctx = pm.ctx();
    int8_t nafS[257], nafT[257];
    const int lenS = wnaf(s, kWindowBits + 1, nafS), lenT = wnaf(t, 5, nafT);

    BnFrame frame(ctx);
    Jacobian odd[8], twiceP, neg;
    BIGNUM *gx = frame.get(), *gy = frame.get();
    bool ok = gy != nullptr && pm.newPoint(frame, twiceP) && pm.newPoint(frame, neg);
    for (Jacobian &pt : odd) ok = ok && pm.newPoint(frame, pt);
    // P, 3P, 5P, ..., 15P.
    ok = ok && BN_copy(odd[0].X, px) && BN_copy(odd[0].Y, py) && BN_copy(odd[0].Z, c.oneMont()) &&
         pm.dbl(twiceP, odd[0]);
    for (int j = 1; ok && j < 8; ++j) ok = pm.addPublic(odd[j], odd[j - 1], twiceP);
    if (!ok) return false;

    BN_zero(out.Z);
    for (int i = std::max(lenS, lenT) - 1; ok && i >= 0; --i) {
        if (!pm.isInfinity(out)) ok = pm.dbl(out, out);
        int dt = i < lenT ? nafT[i] : 0, ds = i < lenS ? nafS[i] : 0;
        if (ok && dt > 0) ok = pm.addPublic(out, out, odd[(dt - 1) / 2]);
        if (ok && dt < 0) ok = pm.negate(neg, odd[(-dt - 1) / 2]) && pm.addPublic(out, out, neg);
        if (ok && ds != 0) {
            const TableEntry &g = c.window(0)[((ds < 0 ? -ds : ds) - 1) / 2];
            ok = loadPublicLimbs(gx, g.x) && loadPublicLimbs(gy, g.y) &&
                 (ds > 0 || BN_usub(gy, c.p(), gy) == 1) && pm.mixedAddPublic(out, out, gx, gy);
        }
    }
    return ok;
}

}  // namespace smengine
