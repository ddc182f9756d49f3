// Points of the SM2 curve on the limb field: Jacobian coordinates (x = X/Z^2, y = Y/Z^3, Z = 0 the
// point at infinity) and affine ones, every coordinate in Montgomery form modulo p.
//
// The formulas take the curve's a = -3 into account. Doubling handles every input (infinity stays
// infinity; the curve has no point of order 2). The plain additions have no branch on the values
// and leave the exceptional sums (an input at infinity, equal or opposite inputs) to their
// callers, which rule them out or, where one can occur, use pointAddComplete; pointAddPublic
// branches on the values and handles every case, for public points only.
#pragma once

#include "sm2_field.h"

namespace smengine {

struct JPoint {
    Fe X, Y, Z;
};

struct APoint {
    Fe x, y;
};

namespace pointDetail {

static inline void mul(Fe &r, const Fe &a, const Fe &b) {
    modMul(kModP, r, a, b);
}
static inline void sqr(Fe &r, const Fe &a) {
    modSqr(kModP, r, a);
}
static inline void add(Fe &r, const Fe &a, const Fe &b) {
    modAdd(kModP, r, a, b);
}
static inline void sub(Fe &r, const Fe &a, const Fe &b) {
    modSub(kModP, r, a, b);
}

}  // namespace pointDetail

// The curve's b in Montgomery form.
inline constexpr Fe kCurveBMont = [] {
    Fe b = fieldDetail::modulusLimbs(kSm2Curve.b), r{};
    // b R mod p by 256 modular doublings; computed at compile time.
    for (int i = 0; i < 256; ++i) {
        Fe t{}, u{};
        uint64_t carry = 0, br = 0;
        for (int l = 0; l < kLimbs; ++l) {
            u128 s = static_cast<u128>(b.v[l]) * 2 + carry;
            t.v[l] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        for (int l = 0; l < kLimbs; ++l) {
            u128 d = static_cast<u128>(t.v[l]) - kModP.m.v[l] - br;
            u.v[l] = static_cast<uint64_t>(d);
            br = static_cast<uint64_t>(d >> 64) & 1;
        }
        b = (carry != 0 || br == 0) ? u : t;
    }
    r = b;
    return r;
}();

// r = 2a; r may be a (dbl-2001-b).
static inline void pointDouble(JPoint &r, const JPoint &a) {
    using namespace pointDetail;
    Fe delta, gamma, beta, alpha, t, u;
    sqr(delta, a.Z);
    sqr(gamma, a.Y);
    mul(beta, a.X, gamma);
    sub(t, a.X, delta);
    add(u, a.X, delta);
    mul(t, t, u);
    add(alpha, t, t);
    add(alpha, alpha, t);  // 3 (X - delta)(X + delta)
    add(t, a.Y, a.Z);
    sqr(t, t);
    sub(t, t, gamma);
    sub(r.Z, t, delta);  // (Y + Z)^2 - gamma - delta; a.Y and a.Z are not read again
    add(u, beta, beta);
    add(u, u, u);  // 4 beta
    sqr(t, alpha);
    sub(t, t, u);
    sub(r.X, t, u);  // alpha^2 - 8 beta
    sub(u, u, r.X);
    mul(u, u, alpha);
    sqr(gamma, gamma);
    add(gamma, gamma, gamma);
    add(gamma, gamma, gamma);
    add(gamma, gamma, gamma);  // 8 gamma^2
    sub(r.Y, u, gamma);
}

// r = a + b for b affine; r may be a (madd-2007-bl). Correct unless a is at infinity or a = +-b;
// h and rr receive U2 - X1 and S2 - Y1, both zero exactly when a = b, for the callers that must
// notice that case.
static inline void pointAddMixed(JPoint &r, const JPoint &a, const APoint &b, Fe *h = nullptr,
                                 Fe *rr = nullptr) {
    using namespace pointDetail;
    Fe z1z1, u2, s2, H, HH, I, J, R, V, t;
    sqr(z1z1, a.Z);
    mul(u2, b.x, z1z1);
    mul(s2, b.y, a.Z);
    mul(s2, s2, z1z1);
    sub(H, u2, a.X);
    sqr(HH, H);
    add(I, HH, HH);
    add(I, I, I);
    mul(J, H, I);
    sub(R, s2, a.Y);
    if (h != nullptr) *h = H;
    if (rr != nullptr) *rr = R;
    add(R, R, R);
    mul(V, a.X, I);
    add(t, a.Z, H);
    sqr(t, t);
    sub(t, t, z1z1);
    sub(r.Z, t, HH);
    mul(t, a.Y, J);  // a.Y is not read after this
    sqr(u2, R);
    sub(u2, u2, J);
    sub(u2, u2, V);
    sub(r.X, u2, V);
    sub(V, V, r.X);
    mul(V, V, R);
    add(t, t, t);
    sub(r.Y, V, t);
}

// r = a + b; r may be a or b (add-2007-bl). Correct unless an input is at infinity or a = +-b;
// h and rr as for pointAddMixed.
static inline void pointAdd(JPoint &r, const JPoint &a, const JPoint &b, Fe *h = nullptr, Fe *rr = nullptr) {
    using namespace pointDetail;
    Fe z1z1, z2z2, u1, u2, s1, s2, H, I, J, R, V, t;
    sqr(z1z1, a.Z);
    sqr(z2z2, b.Z);
    mul(u1, a.X, z2z2);
    mul(u2, b.X, z1z1);
    mul(s1, a.Y, b.Z);
    mul(s1, s1, z2z2);
    mul(s2, b.Y, a.Z);
    mul(s2, s2, z1z1);
    sub(H, u2, u1);
    sub(R, s2, s1);
    if (h != nullptr) *h = H;
    if (rr != nullptr) *rr = R;
    add(I, H, H);
    sqr(I, I);
    mul(J, H, I);
    add(R, R, R);
    mul(V, u1, I);
    add(t, a.Z, b.Z);
    sqr(t, t);
    sub(t, t, z1z1);
    sub(t, t, z2z2);
    mul(r.Z, t, H);
    sqr(t, R);
    sub(t, t, J);
    sub(t, t, V);
    sub(r.X, t, V);
    sub(V, V, r.X);
    mul(V, V, R);
    mul(s1, s1, J);
    add(s1, s1, s1);
    sub(r.Y, V, s1);
}

static inline void pointSelect(JPoint &r, const JPoint &a, uint64_t mask) {
    feSelect(r.X, a.X, mask);
    feSelect(r.Y, a.Y, mask);
    feSelect(r.Z, a.Z, mask);
}

// r = a + b for any a and b, without branches: the plain sum, the doubling and both inputs are
// computed, the right one kept by masks. r may be a or b.
static inline void pointAddComplete(JPoint &r, const JPoint &a, const JPoint &b) {
    JPoint sum, twice;
    Fe h, rr;
    pointAdd(sum, a, b, &h, &rr);
    pointDouble(twice, a);
    const uint64_t aInf = isZeroMask(a.Z), bInf = isZeroMask(b.Z);
    const uint64_t equal = isZeroMask(h) & isZeroMask(rr) & ~aInf & ~bInf;
    pointSelect(sum, twice, equal);
    pointSelect(sum, b, aInf);
    pointSelect(sum, a, bInf);
    r = sum;
}

// r = a + b for public points, branching on them: every case.
static inline void pointAddPublic(JPoint &r, const JPoint &a, const JPoint &b) {
    if (isZeroMask(a.Z) != 0) {
        r = b;
        return;
    }
    if (isZeroMask(b.Z) != 0) {
        r = a;
        return;
    }
    Fe h, rr;
    JPoint sum;
    pointAdd(sum, a, b, &h, &rr);
    if (isZeroMask(h) != 0) {
        if (isZeroMask(rr) != 0)
            pointDouble(sum, a);
        else
            sum.Z = Fe{};  // a = -b
    }
    r = sum;
}

// The same with b affine.
static inline void pointAddMixedPublic(JPoint &r, const JPoint &a, const APoint &b) {
    if (isZeroMask(a.Z) != 0) {
        r = JPoint{b.x, b.y, kModP.one};
        return;
    }
    Fe h, rr;
    JPoint sum;
    pointAddMixed(sum, a, b, &h, &rr);
    if (isZeroMask(h) != 0) {
        if (isZeroMask(rr) != 0)
            pointDouble(sum, a);
        else
            sum.Z = Fe{};
    }
    r = sum;
}

static inline void pointNegate(JPoint &r, const JPoint &a) {
    r.X = a.X;
    modNeg(kModP, r.Y, a.Y);
    r.Z = a.Z;
}

// Affine coordinates of a (not at infinity), in Montgomery form, through the constant-time
// inversion.
static inline void pointToAffine(APoint &r, const JPoint &a) {
    using namespace pointDetail;
    Fe zi, zi2;
    modInv(kModP, zi, a.Z);
    sqr(zi2, zi);
    mul(r.x, a.X, zi2);
    mul(zi, zi, zi2);
    mul(r.y, a.Y, zi);
}

// y^2 = x^3 - 3x + b, as all ones or zero.
static inline uint64_t onCurveMask(const APoint &p) {
    using namespace pointDetail;
    Fe lhs, rhs, t;
    sqr(lhs, p.y);
    sqr(rhs, p.x);
    mul(rhs, rhs, p.x);
    add(t, p.x, p.x);
    add(t, t, p.x);
    sub(rhs, rhs, t);
    add(rhs, rhs, kCurveBMont);
    return equalMask(lhs, rhs);
}

}  // namespace smengine
