#include "sm2_point.h"

namespace smengine {

PointMath::PointMath(const Sm2Curve &curve, BN_CTX *ctx, bool secret)
    : curve_(curve), ctx_(ctx), secret_(secret), frame_(ctx) {
    for (BIGNUM *&t : t_) t = frame_.get();
    negB_ = frame_.get();
    ok_ = negB_ != nullptr;
}

bool PointMath::newPoint(BnFrame &frame, Jacobian &pt) const {
    pt.X = frame.get();
    pt.Y = frame.get();
    pt.Z = frame.get();
    return pt.Z != nullptr;
}

bool PointMath::mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) const {
    return BN_mod_mul_montgomery(r, a, b, curve_.montP(), ctx_) == 1;
}

bool PointMath::add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) const {
    if (secret_) return BN_mod_add_quick(r, a, b, curve_.p()) == 1;  // masked reduction
    if (BN_uadd(r, a, b) != 1) return false;
    return BN_ucmp(r, curve_.p()) < 0 || BN_usub(r, r, curve_.p()) == 1;
}

bool PointMath::sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) const {
    if (secret_) {
        // libcrypto's modular subtraction branches on the sign of a - b; its modular addition
        // masks, so a - b is taken as a + (p - b).
        return BN_usub(negB_, curve_.p(), b) == 1 && BN_mod_add_quick(r, a, negB_, curve_.p()) == 1;
    }
    if (BN_ucmp(a, b) >= 0) return BN_usub(r, a, b) == 1;
    return BN_usub(r, b, a) == 1 && BN_usub(r, curve_.p(), r) == 1;
}

bool PointMath::copy(Jacobian &r, const Jacobian &a) const {
    return BN_copy(r.X, a.X) && BN_copy(r.Y, a.Y) && BN_copy(r.Z, a.Z);
}

bool PointMath::onCurve(const BIGNUM *x, const BIGNUM *y) const {
    BIGNUM *rhs = t_[0], *lhs = t_[1];
    return mul(rhs, x, x) && sub(rhs, rhs, curve_.threeMont()) && mul(rhs, rhs, x) &&
           add(rhs, rhs, curve_.bMont()) && mul(lhs, y, y) && BN_cmp(lhs, rhs) == 0;
}

// madd with 8 multiplications and 3 squarings: U2 = x2 Z1^2, S2 = y2 Z1^3, H = U2 - X1,
// R = S2 - Y1, X3 = R^2 - H^3 - 2 X1 H^2, Y3 = R (X1 H^2 - X3) - Y1 H^3, Z3 = Z1 H.
// The head leaves H in t_[1] and R in t_[2].
bool PointMath::mixedAddHead(const Jacobian &a, const BIGNUM *x2, const BIGNUM *y2) const {
    BIGNUM *z1z1 = t_[0], *h = t_[1], *rr = t_[2];
    return mul(z1z1, a.Z, a.Z) && mul(h, x2, z1z1) && mul(rr, a.Z, z1z1) && mul(rr, y2, rr) &&
           sub(h, h, a.X) && sub(rr, rr, a.Y);
}

bool PointMath::mixedAddTail(Jacobian &r, const Jacobian &a) const {
    BIGNUM *h = t_[1], *rr = t_[2], *hh = t_[3], *hhh = t_[4], *w = t_[5], *y1hhh = t_[6];
    return mul(hh, h, h) && mul(hhh, h, hh) && mul(hh, a.X, hh) &&  // hh now holds V = X1 H^2
           mul(y1hhh, a.Y, hhh) && mul(r.Z, a.Z, h) && mul(w, rr, rr) && sub(w, w, hhh) && sub(w, w, hh) &&
           sub(r.X, w, hh) && sub(hh, hh, r.X) && mul(hh, rr, hh) && sub(r.Y, hh, y1hhh);
}

bool PointMath::mixedAdd(Jacobian &r, const Jacobian &a, const BIGNUM *x2, const BIGNUM *y2) const {
    return mixedAddHead(a, x2, y2) && mixedAddTail(r, a);
}

bool PointMath::mixedAddPublic(Jacobian &r, const Jacobian &a, const BIGNUM *x2, const BIGNUM *y2) const {
    if (isInfinity(a)) return BN_copy(r.X, x2) && BN_copy(r.Y, y2) && BN_copy(r.Z, curve_.oneMont());
    if (!mixedAddHead(a, x2, y2)) return false;
    if (BN_is_zero(t_[1])) {
        if (BN_is_zero(t_[2])) return dbl(r, a);
        BN_zero(r.Z);
        return true;
    }
    return mixedAddTail(r, a);
}

// dbl-2001-b for a = -3, rearranged around 2Y to save additions: y2 = 2Y, delta = Z^2,
// g = Y y2 (2 gamma), b2 = X g (2 beta), alpha = 3 (X - delta)(X + delta), Z3 = y2 Z,
// X3 = alpha^2 - 8 beta, Y3 = alpha (4 beta - X3) - 2 g^2 (8 gamma^2).
// Infinity (Z = 0) stays infinity through Z3 = 2 Y Z.
bool PointMath::dbl(Jacobian &r, const Jacobian &a) const {
    BIGNUM *y2 = t_[0], *delta = t_[1], *g = t_[2], *b4 = t_[3], *alpha = t_[4], *u = t_[5];
    return add(y2, a.Y, a.Y) && mul(delta, a.Z, a.Z) && mul(g, a.Y, y2) && mul(b4, a.X, g) &&
           add(b4, b4, b4) &&  // 4 beta
           sub(alpha, a.X, delta) && add(u, a.X, delta) && mul(alpha, alpha, u) && add(u, alpha, alpha) &&
           add(alpha, u, alpha) && mul(r.Z, y2, a.Z) && mul(u, alpha, alpha) && sub(u, u, b4) &&
           sub(r.X, u, b4) && sub(b4, b4, r.X) && mul(b4, alpha, b4) && mul(g, g, g) &&
           add(g, g, g) &&  // 8 gamma^2
           sub(r.Y, b4, g);
}

// add-2007-bl, with the exceptional cases resolved by branches (public values only).
bool PointMath::addPublic(Jacobian &r, const Jacobian &a, const Jacobian &b) const {
    if (isInfinity(a)) return copy(r, b);
    if (isInfinity(b)) return copy(r, a);
    BIGNUM *z1z1 = t_[0], *z2z2 = t_[1], *u1 = t_[2], *h = t_[3], *s1 = t_[4], *rr = t_[5], *z1z2 = t_[6],
           *v = t_[7];
    if (!(mul(z1z1, a.Z, a.Z) && mul(z2z2, b.Z, b.Z) && mul(u1, a.X, z2z2) && mul(h, b.X, z1z1) &&
          mul(s1, b.Z, z2z2) && mul(s1, a.Y, s1) && mul(rr, a.Z, z1z1) && mul(rr, b.Y, rr) && sub(h, h, u1) &&
          sub(rr, rr, s1)))
        return false;
    if (BN_is_zero(h)) {
        if (BN_is_zero(rr)) return dbl(r, a);
        BN_zero(r.Z);
        return true;
    }
    BIGNUM *hh = z1z1, *hhh = z2z2;
    return mul(z1z2, a.Z, b.Z) && mul(r.Z, z1z2, h) && mul(hh, h, h) && mul(hhh, h, hh) && mul(v, u1, hh) &&
           mul(z1z2, rr, rr) && sub(z1z2, z1z2, hhh) && sub(z1z2, z1z2, v) && sub(r.X, z1z2, v) &&
           sub(v, v, r.X) && mul(v, rr, v) && mul(s1, s1, hhh) && sub(r.Y, v, s1);
}

bool PointMath::negate(Jacobian &r, const Jacobian &a) const {
    if (!(BN_copy(r.X, a.X) && BN_copy(r.Z, a.Z))) return false;
    if (BN_is_zero(a.Y)) {
        BN_zero(r.Y);
        return true;
    }
    return BN_usub(r.Y, curve_.p(), a.Y) == 1;
}

bool PointMath::toAffine(const Jacobian &a, BIGNUM *x, BIGNUM *y) const {
    BnFrame frame(ctx_);
    BIGNUM *z = frame.get(), *zinv = frame.get(), *zinv2 = frame.get();
    if (zinv2 == nullptr) return false;
    BN_set_flags(z, BN_FLG_CONSTTIME);
    return BN_from_montgomery(z, a.Z, curve_.montP(), ctx_) == 1 &&
           BN_mod_exp_mont_consttime(zinv, z, curve_.pMinus2(), curve_.p(), ctx_, curve_.montP()) == 1 &&
           BN_to_montgomery(zinv, zinv, curve_.montP(), ctx_) == 1 && mul(zinv2, zinv, zinv) &&
           mul(zinv, zinv2, zinv) && mul(x, a.X, zinv2) &&
           BN_from_montgomery(x, x, curve_.montP(), ctx_) == 1 && mul(y, a.Y, zinv) &&
           BN_from_montgomery(y, y, curve_.montP(), ctx_) == 1;
}

}  // namespace smengine
