#include "sm2_curve.h"

#include <openssl/crypto.h>

#include <string>

#include "sm2_params.h"
#include "sm2_point.h"
#include "sm2_scalar.h"

namespace smengine {
namespace {

BnPtr fromHex(std::string_view hex) {
    BIGNUM *raw = nullptr;
    if (BN_hex2bn(&raw, std::string(hex).c_str()) == 0) return nullptr;
    return BnPtr(raw);
}

void limbsFromLittleEndian(const uint8_t in[32], uint64_t out[kLimbs]) {
    for (int l = 0; l < kLimbs; ++l) {
        uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = v << 8 | in[8 * l + b];
        out[l] = v;
    }
}

}  // namespace

const Sm2Curve *Sm2Curve::get() {
    // Built once, on first use, by whichever thread gets here first; the others wait for it.
    static const std::unique_ptr<Sm2Curve> instance = [] {
        std::unique_ptr<Sm2Curve> curve(new Sm2Curve());
        if (!curve->build()) curve.reset();
        return curve;
    }();
    return instance.get();
}

bool Sm2Curve::build() {
    BnCtxPtr ctx(BN_CTX_new());
    p_ = fromHex(kSm2Curve.p);
    n_ = fromHex(kSm2Curve.n);
    BnPtr a = fromHex(kSm2Curve.a), b = fromHex(kSm2Curve.b);
    BnPtr gx = fromHex(kSm2Curve.gx), gy = fromHex(kSm2Curve.gy);
    BnPtr cofactor(BN_new());
    if (!ctx || !p_ || !n_ || !a || !b || !gx || !gy || !cofactor ||
        BN_set_word(cofactor.get(), kSm2Curve.cofactor) != 1)
        return false;

    group_.reset(EC_GROUP_new_curve_GFp(p_.get(), a.get(), b.get(), ctx.get()));
    if (!group_) return false;
    PointPtr g(EC_POINT_new(group_.get()));
    if (!g || EC_POINT_set_affine_coordinates(group_.get(), g.get(), gx.get(), gy.get(), ctx.get()) != 1 ||
        EC_GROUP_set_generator(group_.get(), g.get(), n_.get(), cofactor.get()) != 1)
        return false;

    montP_.reset(BN_MONT_CTX_new());
    montN_.reset(BN_MONT_CTX_new());
    pMinus2_.reset(BN_dup(p_.get()));
    nMinus2_.reset(BN_dup(n_.get()));
    oneMont_.reset(BN_new());
    threeMont_.reset(BN_new());
    bMont_.reset(BN_new());
    if (!montP_ || !montN_ || !pMinus2_ || !nMinus2_ || !oneMont_ || !threeMont_ || !bMont_ ||
        BN_MONT_CTX_set(montP_.get(), p_.get(), ctx.get()) != 1 ||
        BN_MONT_CTX_set(montN_.get(), n_.get(), ctx.get()) != 1 || BN_sub_word(pMinus2_.get(), 2) != 1 ||
        BN_sub_word(nMinus2_.get(), 2) != 1 ||
        BN_to_montgomery(oneMont_.get(), BN_value_one(), montP_.get(), ctx.get()) != 1 ||
        BN_set_word(threeMont_.get(), 3) != 1 ||
        BN_to_montgomery(threeMont_.get(), threeMont_.get(), montP_.get(), ctx.get()) != 1 ||
        BN_to_montgomery(bMont_.get(), b.get(), montP_.get(), ctx.get()) != 1)
        return false;

    limbsFromOctets(kSm2P.data(), pLimbs_);
    limbsFromOctets(kSm2N.data(), nLimbs_);
    return buildTable(ctx.get());
}

// Window i holds (2j + 1) 2^(6i) G for j = 0 .. 31. The points are computed in Jacobian
// coordinates with the engine's own formulas and made affine together with a single inversion
// (each Z^-1 recovered from running products), then kept in Montgomery form as the
// multiplication reads them.
bool Sm2Curve::buildTable(BN_CTX *ctx) {
    const size_t count = static_cast<size_t>(kWindows) * kTableEntries;
    PointMath pm(*this, ctx, false);
    if (!pm.ok()) return false;
    std::vector<BnPtr> numbers;
    auto number = [&numbers]() -> BIGNUM * {
        numbers.emplace_back(BN_new());
        return numbers.back().get();
    };
    auto point = [&number]() { return Jacobian{number(), number(), number()}; };

    std::vector<Jacobian> pts;
    pts.reserve(count);
    Jacobian base = point(), twice = point();
    BnPtr gx = fromHex(kSm2Curve.gx), gy = fromHex(kSm2Curve.gy);
    if (!gx || !gy || base.Z == nullptr || twice.Z == nullptr ||
        BN_to_montgomery(base.X, gx.get(), montP_.get(), ctx) != 1 ||
        BN_to_montgomery(base.Y, gy.get(), montP_.get(), ctx) != 1 ||
        BN_copy(base.Z, oneMont_.get()) == nullptr)
        return false;
    for (int i = 0; i < kWindows; ++i) {
        if (!pm.dbl(twice, base)) return false;
        for (int j = 0; j < kTableEntries; ++j) {
            pts.push_back(point());
            if (pts.back().Z == nullptr) return false;
            bool ok =
                j == 0 ? pm.copy(pts.back(), base) : pm.addPublic(pts.back(), pts[pts.size() - 2], twice);
            if (!ok) return false;
        }
        for (int d = 0; d < kWindowBits; ++d)
            if (!pm.dbl(base, base)) return false;
    }

    // prefix[i] = Z_0 Z_1 ... Z_i
    std::vector<BIGNUM *> prefix(count);
    for (size_t i = 0; i < count; ++i) {
        prefix[i] = number();
        if (prefix[i] == nullptr || pm.isInfinity(pts[i])) return false;
        bool ok =
            i == 0 ? BN_copy(prefix[i], pts[i].Z) != nullptr : pm.mul(prefix[i], prefix[i - 1], pts[i].Z);
        if (!ok) return false;
    }
    BIGNUM *inv = number(), *zinv = number(), *zinv2 = number(), *x = number(), *y = number();
    if (y == nullptr || BN_from_montgomery(x, prefix[count - 1], montP_.get(), ctx) != 1 ||
        BN_mod_inverse(inv, x, p_.get(), ctx) == nullptr ||
        BN_to_montgomery(inv, inv, montP_.get(), ctx) != 1)
        return false;
    table_.resize(count);
    uint8_t buf[32];
    for (size_t i = count; i-- > 0;) {
        // inv holds (Z_0 ... Z_i)^-1 here.
        bool ok = i == 0 ? BN_copy(zinv, inv) != nullptr
                         : pm.mul(zinv, inv, prefix[i - 1]) && pm.mul(inv, inv, pts[i].Z);
        ok = ok && pm.mul(zinv2, zinv, zinv) && pm.mul(zinv, zinv2, zinv) && pm.mul(x, pts[i].X, zinv2) &&
             pm.mul(y, pts[i].Y, zinv) && BN_bn2lebinpad(x, buf, 32) == 32;
        if (!ok) return false;
        limbsFromLittleEndian(buf, table_[i].x);
        if (BN_bn2lebinpad(y, buf, 32) != 32) return false;
        limbsFromLittleEndian(buf, table_[i].y);
    }
    return true;
}

}  // namespace smengine
