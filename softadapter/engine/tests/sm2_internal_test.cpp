// The SM2 engine's inner parts: curve constants, scalar recoding, the fixed-base table, the point
// formulas and the multiplications, each checked against OpenSSL's own curve arithmetic.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>
#include <utility>

#include "common/openssl_ptr.h"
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
// sum = sum * 2^bits + d.
void appendDigit(Bn &sum, int d, int bits) {
    Bn term;
    BN_lshift(sum.b, sum.b, bits);
    BN_set_word(term.b, static_cast<BN_ULONG>(d < 0 ? -d : d));
    if (d < 0)
        BN_sub(sum.b, sum.b, term.b);
    else
        BN_add(sum.b, sum.b, term.b);
}

using Affine = std::pair<Octets32, Octets32>;

struct Fixture : testing::Test {
    const GTable *table = gTable();
    common::EcGroupPtr group{EC_GROUP_new_by_curve_name(NID_sm2)};
    common::BnCtxPtr ctx{BN_CTX_new()};
    Octets32 n = peer::curveConstants().n;

    void SetUp() override {
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(group);
    }

    Octets32 hexScalar(const std::string &h) {
        Bn b;
        BIGNUM *raw = b.b;
        BN_hex2bn(&raw, h.c_str());
        return b.octets();
    }

    // OpenSSL's [k]G + [t]P (P = (px, py)); nullopt-like empty x for infinity.
    bool referenceMul(const Octets32 &k, const Octets32 *t, const Affine *p, Affine &out) {
        common::EcPointPtr r(EC_POINT_new(group.get())), pt(EC_POINT_new(group.get()));
        Bn kb(k), x, y;
        if (p != nullptr) {
            Bn px(p->first), py(p->second);
            EXPECT_EQ(EC_POINT_set_affine_coordinates(group.get(), pt.get(), px.b, py.b, ctx.get()), 1);
        }
        Bn tb(t != nullptr ? *t : Octets32{});
        EXPECT_EQ(EC_POINT_mul(group.get(), r.get(), kb.b, p != nullptr ? pt.get() : nullptr,
                               p != nullptr ? tb.b : nullptr, ctx.get()),
                  1);
        if (EC_POINT_is_at_infinity(group.get(), r.get())) return false;
        EXPECT_EQ(EC_POINT_get_affine_coordinates(group.get(), r.get(), x.b, y.b, ctx.get()), 1);
        out = {x.octets(), y.octets()};
        return true;
    }

    Affine affineOf(const JPoint &pt) {
        Affine a;
        pointToOctets(pt, a.first.data(), a.second.data());
        return a;
    }

    APoint montOf(const Affine &a) {
        APoint p;
        EXPECT_TRUE(loadPoint(a, p));
        return p;
    }

    static bool loadPoint(const Affine &a, APoint &p) {
        toMont(kModP, p.x, feFromOctets(a.first.data()));
        toMont(kModP, p.y, feFromOctets(a.second.data()));
        return onCurveMask(p) != 0;
    }

    // Scalars that stress the recoding and the tables: the ends of the range, powers of two,
    // all-ones digits, the ones whose last addition is a doubling, and random ones.
    std::vector<Octets32> edgeScalars() {
        std::vector<std::string> hex = {
            "01",
            "02",
            "03",
            "06",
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
        for (const std::string &h : hex) out.push_back(hexScalar(h));
        Bn nb(n), t;
        for (int delta : {1, 2, 3, 6, 64}) {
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
            EXPECT_TRUE(randomBelow(kModN.m, k.data()));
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
    EXPECT_FALSE(inRangeConstTime(zero.data(), kModN.m));
    EXPECT_TRUE(inRangeConstTime(one.data(), kModN.m));
    EXPECT_TRUE(inRangeConstTime(nMinus1.data(), kModN.m));
    EXPECT_FALSE(inRangeConstTime(n.data(), kModN.m));
    EXPECT_FALSE(inRangeConstTime(ones.data(), kModN.m));
}

TEST_F(Sm2Internal, RecodingIsOddSignedDigitsSummingToTheScalar) {
    Bn nb(n);
    for (int bits : {kWindowBits, 5}) {
        const int count = digitCount(bits);
        for (const Octets32 &k : edgeScalars()) {
            int8_t digits[64];
            recodeScalar(k.data(), bits, digits);
            Bn sum;
            for (int i = count - 1; i >= 0; --i) {
                int d = digits[i];
                ASSERT_EQ(d & 1, 1) << i;
                ASSERT_LT(d < 0 ? -d : d, 1 << bits);
                appendDigit(sum, d, bits);
            }
            const int top = digits[count - 1] < 0 ? -digits[count - 1] : digits[count - 1];
            EXPECT_LT(top, 1 << (256 - (count - 1) * bits));
            BN_nnmod(sum.b, sum.b, nb.b, ctx.get());
            EXPECT_EQ(sum.octets(), k) << bits << " " << peer::toHex(k.data(), 32);
        }
    }
}

// The scalars whose last addition is a doubling really are: for the fixed base, 30 * 2^252 - n
// (top digit 15, the digits below it summing to 15 * 2^252 modulo n); for the variable base, 6
// (n - 6 is used with its digits negated: the last one is 3, and the ones above it, shifted into
// place, make -(n - 3), so the accumulator [-(n - 3)]P = [3]P meets the summand [3]P).
TEST_F(Sm2Internal, TheDoublingScalarsMeetTheirSummandInTheLastWindow) {
    Bn nb(n), k, sum, top;
    BN_set_word(k.b, 30);
    BN_lshift(k.b, k.b, 252);
    BN_sub(k.b, k.b, nb.b);
    int8_t digits[64];
    recodeScalar(k.octets().data(), kWindowBits, digits);
    ASSERT_EQ(digits[kWindows - 1], 15);
    for (int i = kWindows - 2; i >= 0; --i) appendDigit(sum, digits[i], kWindowBits);
    BN_set_word(top.b, 15);
    BN_lshift(top.b, top.b, 252);
    BN_sub(sum.b, sum.b, top.b);
    BN_nnmod(sum.b, sum.b, nb.b, ctx.get());
    EXPECT_TRUE(BN_is_zero(sum.b));

    recodeScalar(hexScalar("06").data(), 5, digits);
    const int count = digitCount(5);
    Bn upper, last;
    for (int i = count - 1; i >= 1; --i) appendDigit(upper, digits[i], 5);
    BN_lshift(upper.b, upper.b, 5);  // the accumulator before the last addition
    ASSERT_EQ(digits[0], 3);
    BN_set_word(last.b, 3);
    BN_sub(upper.b, upper.b, last.b);
    BN_nnmod(upper.b, upper.b, nb.b, ctx.get());
    EXPECT_TRUE(BN_is_zero(upper.b));
}

TEST_F(Sm2Internal, FixedBaseMultiplicationMatchesOpenSsl) {
    for (const Octets32 &k : edgeScalars()) {
        JPoint r;
        fixedBaseMul(*table, k.data(), r);
        Affine want;
        ASSERT_TRUE(referenceMul(k, nullptr, nullptr, want));
        EXPECT_EQ(affineOf(r), want) << peer::toHex(k.data(), 32);
    }
}

TEST_F(Sm2Internal, VariableBaseMultiplicationMatchesOpenSsl) {
    peer::Sm2Key key = peer::generate();
    const Affine points[] = {{kSm2Gx, kSm2Gy}, {key.x, key.y}};
    const Octets32 zero{};
    for (const Affine &p : points) {
        for (const Octets32 &k : edgeScalars()) {
            JPoint r;
            varBaseMul(montOf(p), k.data(), r);
            Affine want;
            ASSERT_TRUE(referenceMul(zero, &k, &p, want));
            EXPECT_EQ(affineOf(r), want) << peer::toHex(k.data(), 32);
        }
    }
}

// Infinity in either input, equal inputs, opposite inputs and an ordinary sum, against OpenSSL.
TEST_F(Sm2Internal, CompleteAndPublicAdditionsHandleEveryCase) {
    const APoint g = generatorMont();
    JPoint p1{g.x, g.y, kModP.one}, p2, p3, inf{}, negP1;
    pointDouble(p2, p1);
    pointAddPublic(p3, p2, p1);
    pointNegate(negP1, p1);
    // A point with Z other than 1: 3G scaled by a random Z.
    struct Case {
        const JPoint *a, *b;
        int k;  // the sum is [k]G; 0 for infinity
    } cases[] = {{&p1, &p2, 3},   {&p2, &p2, 4},    {&p3, &p3, 6}, {&p1, &inf, 1},  {&inf, &p3, 3},
                 {&inf, &inf, 0}, {&p1, &negP1, 0}, {&p3, &p1, 4}, {&negP1, &p2, 1}};
    for (const Case &c : cases) {
        for (int which = 0; which < 2; ++which) {
            JPoint r;
            if (which == 0)
                pointAddComplete(r, *c.a, *c.b);
            else
                pointAddPublic(r, *c.a, *c.b);
            if (c.k == 0) {
                EXPECT_NE(isZeroMask(r.Z), 0u) << which;
                continue;
            }
            ASSERT_EQ(isZeroMask(r.Z), 0u) << which << " " << c.k;
            Octets32 k{};
            k[31] = static_cast<uint8_t>(c.k);
            Affine want;
            ASSERT_TRUE(referenceMul(k, nullptr, nullptr, want));
            EXPECT_EQ(affineOf(r), want) << which << " " << c.k;
        }
    }
    JPoint twiceInf;
    pointDouble(twiceInf, inf);
    EXPECT_NE(isZeroMask(twiceInf.Z), 0u);
}

TEST_F(Sm2Internal, DoubleMultiplicationMatchesOpenSslIncludingItsExceptions) {
    const Affine g{kSm2Gx, kSm2Gy};
    auto check = [&](const Octets32 &s, const Octets32 &t, const Affine &p) {
        JPoint out;
        doubleMulPublic(*table, feFromOctets(s.data()), feFromOctets(t.data()), montOf(p), out);
        Affine want;
        if (!referenceMul(s, &t, &p, want)) {
            EXPECT_NE(isZeroMask(out.Z), 0u);
            return;
        }
        ASSERT_EQ(isZeroMask(out.Z), 0u);
        EXPECT_EQ(affineOf(out), want);
    };
    std::vector<Octets32> scalars = edgeScalars();
    peer::Sm2Key key = peer::generate();
    for (size_t i = 0; i + 1 < scalars.size(); ++i) check(scalars[i], scalars[i + 1], {key.x, key.y});

    // With P = G: t = s sums a point with itself, t = n - s with its inverse.
    Bn nb(n);
    for (size_t i = 0; i < 6; ++i) {
        const Octets32 &s = scalars[scalars.size() - 1 - i];
        check(s, s, g);
        Bn sb(s), t;
        BN_sub(t.b, nb.b, sb.b);
        check(s, t.octets(), g);
    }
}

TEST_F(Sm2Internal, DigestsOfAnyLengthAreReducedModuloN) {
    Bn nb(n);
    for (size_t len : {size_t{0}, size_t{1}, size_t{20}, size_t{32}, size_t{33}, size_t{64}, size_t{97}}) {
        peer::Bytes e = peer::randomBytes(len);
        if (len == 32) e.assign(32, 0xff);  // above n
        Bn want;
        BN_bin2bn(e.data(), static_cast<int>(len), want.b);
        BN_nnmod(want.b, want.b, nb.b, ctx.get());
        Octets32 got;
        feToOctets(reduceModN(e.data(), len), got.data());
        EXPECT_EQ(got, want.octets()) << len;
    }
}

}  // namespace
