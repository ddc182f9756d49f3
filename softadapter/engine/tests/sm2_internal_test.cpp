// The SM2 engine's inner parts: curve constants, scalar recoding, the fixed-base table and the
// point formulas, each checked against OpenSSL's own curve arithmetic.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <string>

#include "openssl_peer.h"
#include "sm2_mul.h"
#include "sm2_params.h"
#include "sm2_scalar.h"

namespace {

using namespace smengine;
using peer::Octets32;

struct Bn {
    BIGNUM *b = BN_new();
    Bn() = default;
    explicit Bn(const Octets32 &v) { BN_bin2bn(v.data(), 32, b); }
    ~Bn() { BN_free(b); }
    Bn(const Bn &) = delete;
    Bn &operator=(const Bn &) = delete;
    Octets32 octets() const {
        Octets32 o{};
        EXPECT_EQ(BN_bn2binpad(b, o.data(), 32), 32);
        return o;
    }
};

// One step of reading signed window digits back into a number, most significant first:
// sum = sum * 2^kWindowBits + d.
void appendDigit(Bn &sum, int d) {
    Bn term;
    BN_lshift(sum.b, sum.b, kWindowBits);
    BN_set_word(term.b, static_cast<BN_ULONG>(d < 0 ? -d : d));
    if (d < 0)
        BN_sub(sum.b, sum.b, term.b);
    else
        BN_add(sum.b, sum.b, term.b);
}

struct Fixture : testing::Test {
    const Sm2Curve *curve = Sm2Curve::get();
    BnCtxPtr ctx{BN_CTX_new()};
    Octets32 n = peer::curveConstants().n;

    void SetUp() override { ASSERT_NE(curve, nullptr); }

    // OpenSSL's [k]G.
    std::pair<Octets32, Octets32> referenceMul(const Octets32 &k) {
        PointPtr r(EC_POINT_new(curve->group()));
        Bn kb(k), x, y;
        EXPECT_EQ(EC_POINT_mul(curve->group(), r.get(), kb.b, nullptr, nullptr, ctx.get()), 1);
        EXPECT_EQ(EC_POINT_get_affine_coordinates(curve->group(), r.get(), x.b, y.b, ctx.get()), 1);
        return {x.octets(), y.octets()};
    }

    // Scalars that stress the recoding and the table: the ends of the range, powers of two,
    // all-ones digits, the ones whose last addition is a doubling, and random ones.
    std::vector<Octets32> edgeScalars() {
        std::vector<std::string> hex = {
            "01",
            "02",
            "03",
            "3f",
            "40",
            "41",
            "7f",
            "80",
            "8000000000000000000000000000000000000000000000000000000000000000",
            "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
            "0fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
            "0555555555555555555555555555555555555555555555555555555555555555",
        };
        std::vector<Octets32> out;
        for (const std::string &h : hex) {
            Bn b;
            BIGNUM *raw = b.b;
            BN_hex2bn(&raw, h.c_str());
            out.push_back(b.octets());
        }
        Bn nb(n), t;
        for (int delta : {1, 2, 3, 64}) {
            BN_copy(t.b, nb.b);
            BN_sub_word(t.b, static_cast<BN_ULONG>(delta));
            out.push_back(t.octets());
        }
        // 30 * 2^252 - n, and n minus that: their top digit is 15 and the sum before the last
        // window equals 15 * 2^252 modulo n, so the last mixed addition meets a doubling.
        BN_set_word(t.b, 30);
        BN_lshift(t.b, t.b, 252);
        BN_sub(t.b, t.b, nb.b);
        out.push_back(t.octets());
        BN_sub(t.b, nb.b, t.b);
        out.push_back(t.octets());
        for (int i = 0; i < 24; ++i) {
            Octets32 k;
            EXPECT_TRUE(randomBelow(curve->nLimbs(), k.data()));
            out.push_back(k);
        }
        return out;
    }
};

using Sm2Internal = Fixture;

TEST_F(Sm2Internal, CurveConstantsAreOpenSsls) {
    peer::CurveConstants c = peer::curveConstants();
    EXPECT_EQ(c.p, kSm2P);
    EXPECT_EQ(c.a, kSm2A);
    EXPECT_EQ(c.b, kSm2B);
    EXPECT_EQ(c.gx, kSm2Gx);
    EXPECT_EQ(c.gy, kSm2Gy);
    EXPECT_EQ(c.n, kSm2N);
}

TEST_F(Sm2Internal, RangeCheck) {
    Octets32 zero{}, one{}, ones;
    one[31] = 1;
    ones.fill(0xff);
    Octets32 nMinus1 = n;
    nMinus1[31] -= 1;
    EXPECT_FALSE(inRangeConstTime(zero.data(), curve->nLimbs()));
    EXPECT_TRUE(inRangeConstTime(one.data(), curve->nLimbs()));
    EXPECT_TRUE(inRangeConstTime(nMinus1.data(), curve->nLimbs()));
    EXPECT_FALSE(inRangeConstTime(n.data(), curve->nLimbs()));
    EXPECT_FALSE(inRangeConstTime(ones.data(), curve->nLimbs()));
}

TEST_F(Sm2Internal, RecodingIsOddSignedDigitsSummingToTheScalar) {
    Bn nb(n);
    for (const Octets32 &k : edgeScalars()) {
        int8_t digits[kWindows];
        recodeScalar(k.data(), curve->nLimbs(), digits);
        Bn sum;
        for (int i = kWindows - 1; i >= 0; --i) {
            int d = digits[i];
            ASSERT_EQ(d & 1, 1) << i;
            ASSERT_LE(d < 0 ? -d : d, 63);
            appendDigit(sum, d);
        }
        EXPECT_GE(digits[kWindows - 1] < 0 ? -digits[kWindows - 1] : digits[kWindows - 1], 1);
        EXPECT_LE(digits[kWindows - 1] < 0 ? -digits[kWindows - 1] : digits[kWindows - 1], 15);
        BN_nnmod(sum.b, sum.b, nb.b, ctx.get());
        EXPECT_EQ(sum.octets(), k) << peer::toHex(k.data(), 32);
    }
}

// 30 * 2^252 - n really is the scalar whose last mixed addition is a doubling: its top digit is
// 15 and the digits below it sum to 15 * 2^252 modulo n, so the ladder fallback is exercised.
TEST_F(Sm2Internal, TheDoublingScalarReachesTheFallback) {
    Bn nb(n), k, sum, top;
    BN_set_word(k.b, 30);
    BN_lshift(k.b, k.b, 252);
    BN_sub(k.b, k.b, nb.b);
    int8_t digits[kWindows];
    recodeScalar(k.octets().data(), curve->nLimbs(), digits);
    ASSERT_EQ(digits[kWindows - 1], 15);
    for (int i = kWindows - 2; i >= 0; --i) {
        appendDigit(sum, digits[i]);
    }
    BN_set_word(top.b, 15);
    BN_lshift(top.b, top.b, 252);
    BN_sub(sum.b, sum.b, top.b);
    BN_nnmod(sum.b, sum.b, nb.b, ctx.get());
    EXPECT_TRUE(BN_is_zero(sum.b));
}

TEST_F(Sm2Internal, FixedBaseMultiplicationMatchesOpenSsl) {
    for (const Octets32 &k : edgeScalars()) {
        Octets32 x, y;
        ASSERT_TRUE(fixedBaseMulAffine(*curve, ctx.get(), k.data(), x.data(), y.data()));
        auto [rx, ry] = referenceMul(k);
        EXPECT_EQ(x, rx) << peer::toHex(k.data(), 32);
        EXPECT_EQ(y, ry) << peer::toHex(k.data(), 32);
    }
}

TEST_F(Sm2Internal, DoubleMultiplicationMatchesOpenSslIncludingItsExceptions) {
    Octets32 gx = kSm2Gx, gy = kSm2Gy;
    auto check = [&](const Octets32 &s, const Octets32 &t, const Octets32 &px, const Octets32 &py) {
        PointMath pm(*curve, ctx.get(), false);
        BnFrame frame(ctx.get());
        Jacobian out;
        ASSERT_TRUE(pm.newPoint(frame, out));
        Bn tb(t), xb(px), yb(py), ax, ay, sb(s), xm, ym;
        ASSERT_EQ(BN_to_montgomery(xm.b, xb.b, curve->montP(), ctx.get()), 1);
        ASSERT_EQ(BN_to_montgomery(ym.b, yb.b, curve->montP(), ctx.get()), 1);
        ASSERT_TRUE(doubleMulPublic(pm, s.data(), t.data(), xm.b, ym.b, out));

        PointPtr p(EC_POINT_new(curve->group())), r(EC_POINT_new(curve->group()));
        ASSERT_EQ(EC_POINT_set_affine_coordinates(curve->group(), p.get(), xb.b, yb.b, ctx.get()), 1);
        ASSERT_EQ(EC_POINT_mul(curve->group(), r.get(), sb.b, p.get(), tb.b, ctx.get()), 1);
        if (EC_POINT_is_at_infinity(curve->group(), r.get())) {
            EXPECT_TRUE(pm.isInfinity(out));
            return;
        }
        ASSERT_FALSE(pm.isInfinity(out));
        ASSERT_TRUE(pm.toAffine(out, ax.b, ay.b));
        Bn ex, ey;
        ASSERT_EQ(EC_POINT_get_affine_coordinates(curve->group(), r.get(), ex.b, ey.b, ctx.get()), 1);
        EXPECT_EQ(ax.octets(), ex.octets());
        EXPECT_EQ(ay.octets(), ey.octets());
    };
    std::vector<Octets32> scalars = edgeScalars();
    peer::Sm2Key key = peer::generate();
    for (size_t i = 0; i + 1 < scalars.size(); ++i) check(scalars[i], scalars[i + 1], key.x, key.y);

    // With P = G: t = s sums a point with itself, t = n - s with its inverse.
    Bn nb(n);
    for (size_t i = 0; i < 6; ++i) {
        const Octets32 &s = scalars[scalars.size() - 1 - i];
        check(s, s, gx, gy);
        Bn sb(s), t;
        BN_sub(t.b, nb.b, sb.b);
        check(s, t.octets(), gx, gy);
    }
}

}  // namespace
