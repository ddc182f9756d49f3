// Arithmetic on SM2 curve points in Jacobian coordinates (x = X/Z^2, y = Y/Z^3), with field
// elements as libcrypto numbers in Montgomery form modulo p.
//
// The formulas take the curve's a = -3 into account. Mixed addition and doubling have no
// branches on the values; the general addition, used only on public values, handles the
// exceptional cases (equal points, inverse points, infinity).
#pragma once

#include "sm2_curve.h"

namespace smengine {

struct Jacobian {
    BIGNUM *X = nullptr, *Y = nullptr, *Z = nullptr;  // Z = 0 is the point at infinity
};

class PointMath {
  public:
    // `secret` selects the modular addition and subtraction: libcrypto's masked reduction (and
    // a - b as a + (p - b)) when the values are secret, plain branching arithmetic, about twice
    // as fast, when they are public.
    PointMath(const Sm2Curve &curve, BN_CTX *ctx, bool secret);
    bool ok() const { return ok_; }

    // Takes three numbers from the frame for a point.
    bool newPoint(BnFrame &frame, Jacobian &pt) const;

    bool mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) const;
    bool add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) const;
    bool sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) const;

    bool copy(Jacobian &r, const Jacobian &a) const;
    // y^2 = x^3 - 3x + b for affine coordinates in Montgomery form.
    bool onCurve(const BIGNUM *x, const BIGNUM *y) const;
    bool isInfinity(const Jacobian &a) const { return BN_is_zero(a.Z); }

    // r = a + (x2, y2), (x2, y2) affine; r may be a. The sum must not be a doubling or reach
    // infinity (the caller rules both out).
    bool mixedAdd(Jacobian &r, const Jacobian &a, const BIGNUM *x2, const BIGNUM *y2) const;
    // The same for any a, branching on the values (public values only).
    bool mixedAddPublic(Jacobian &r, const Jacobian &a, const BIGNUM *x2, const BIGNUM *y2) const;
    // r = 2a; r may be a. Doubling a point at infinity gives infinity.
    bool dbl(Jacobian &r, const Jacobian &a) const;
    // r = a + b for any a and b; r may be a or b. Branches on the values.
    bool addPublic(Jacobian &r, const Jacobian &a, const Jacobian &b) const;
    // r = -a.
    bool negate(Jacobian &r, const Jacobian &a) const;

    // Affine coordinates, out of Montgomery form, through a constant-time inversion.
    bool toAffine(const Jacobian &a, BIGNUM *x, BIGNUM *y) const;

    const Sm2Curve &curve() const { return curve_; }
    BN_CTX *ctx() const { return ctx_; }

  private:
    bool mixedAddHead(const Jacobian &a, const BIGNUM *x2, const BIGNUM *y2) const;
    bool mixedAddTail(Jacobian &r, const Jacobian &a) const;

    const Sm2Curve &curve_;
    BN_CTX *ctx_;
    bool secret_;
    BnFrame frame_;
    BIGNUM *t_[8] = {};
    BIGNUM *negB_ = nullptr;
    bool ok_ = false;
};

}  // namespace smengine
