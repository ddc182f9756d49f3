// The limb arithmetic modulo p and n against OpenSSL's BIGNUM: the Montgomery constants, and every
// operation on the values at the edges of the range and on random ones.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <ostream>
#include <string>
#include <vector>

#include "openssl_peer.h"
#include "sm2_field.h"

namespace {

using namespace smengine;
using peer::Octets32;

// Owns one BIGNUM and converts it to and from the engine's Fe through 32 big-endian octets; it
// cannot be copied, so each BIGNUM is freed exactly once.
struct Bn {
    BIGNUM *b = BN_new();
    Bn() = default;
    explicit Bn(const Fe &v) {
        uint8_t o[32];
        feToOctets(v, o);
        BN_bin2bn(o, 32, b);
    }
    ~Bn() { BN_free(b); }
    Bn(const Bn &) = delete;
    Bn &operator=(const Bn &) = delete;
    Fe fe() const {
        uint8_t o[32];
        // fe() needs the value to fit in 32 octets; the EXPECT reports any value that does not.
        EXPECT_EQ(BN_bn2binpad(b, o, 32), 32);
        return feFromOctets(o);
    }
};

std::string hex(const Fe &v) {
    uint8_t o[32];
    feToOctets(v, o);
    return peer::toHex(o, 32);
}

bool same(const Fe &a, const Fe &b) {
    // Compares limbs directly, so the two values are equal only if both are given in the same
    // reduced representation.
    return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] && a.v[3] == b.v[3];
}

struct FieldCase {
    const char *name;
    const Modulus &M;
    // OpenSSL's value of the same modulus, compared with M.m in the first test.
    Octets32 modulus;
};

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.name;
}

class FieldTest : public testing::TestWithParam<FieldCase> {
  protected:
    BN_CTX *ctx = BN_CTX_new();
    Bn m{GetParam().M.m};
    ~FieldTest() override { BN_CTX_free(ctx); }

    // 0, 1, 2, m - 1, m - 2, 2^255, 2^192 - 1, every limb at its largest below m, and random ones.
    std::vector<Fe> values() {
        const Fe &mm = GetParam().M.m;
        std::vector<Fe> out = {Fe{{0, 0, 0, 0}},
                               Fe{{1, 0, 0, 0}},
                               Fe{{2, 0, 0, 0}},
                               Fe{{mm.v[0] - 1, mm.v[1], mm.v[2], mm.v[3]}},
                               Fe{{mm.v[0] - 2, mm.v[1], mm.v[2], mm.v[3]}},
                               Fe{{0, 0, 0, uint64_t{1} << 63}},
                               Fe{{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, 0}},
                               Fe{{~uint64_t{0}, ~uint64_t{0}, 0, mm.v[3] - 1}}};
        // BN_rand_range draws uniformly below m, so every random input is already reduced.
        for (int i = 0; i < 40; ++i) {
            Bn r;
            BN_rand_range(r.b, m.b);
            out.push_back(r.fe());
        }
        return out;
    }
};

TEST_P(FieldTest, ConstantsAreTheModulusAndItsMontgomeryValues) {
    const Modulus &M = GetParam().M;
    uint8_t o[32];
    feToOctets(M.m, o);
    EXPECT_EQ(peer::toHex(o, 32), peer::toHex(GetParam().modulus.data(), 32));
    // R = 2^256 mod m is the Montgomery form of one, and R^2 mod m is the constant that toMont
    // multiplies by. Both are computed with BIGNUM and compared with the engine's constants.
    Bn r, rr, w;
    BN_one(r.b);
    BN_lshift(r.b, r.b, 256);
    BN_nnmod(r.b, r.b, m.b, ctx);
    BN_mod_mul(rr.b, r.b, r.b, m.b, ctx);
    EXPECT_TRUE(same(M.one, r.fe()));
    EXPECT_TRUE(same(M.rr, rr.fe()));
    // uint64_t multiplication wraps modulo 2^64, so the product is 1 exactly when that relation
    // holds. Only the low limb counts, because 2^64 divides all the higher ones.
    BN_set_word(w.b, M.m.v[0] * (0 - M.k0));  // m k0 = -1 mod 2^64
    EXPECT_TRUE(BN_is_one(w.b));
}

TEST_P(FieldTest, EveryOperationMatchesBignum) {
    const Modulus &M = GetParam().M;
    std::vector<Fe> vals = values();
    for (size_t i = 0; i < vals.size(); ++i) {
        // Each value is paired with the one at index (7i + 3) mod size, so edge values meet other
        // edge values and random ones; with 48 values, i = 0 pairs with 3 and i = 1 with 10.
        const Fe &a = vals[i], &b = vals[(i * 7 + 3) % vals.size()];
        Bn ab(a), bb(b), want;
        Fe am, bm, r, plain;
        // Multiplication, squaring and inversion work on Montgomery forms and are brought back
        // with fromMont. Addition, subtraction and negation are linear, so they are tested on the
        // plain values.
        toMont(M, am, a);
        toMont(M, bm, b);
        fromMont(M, plain, am);
        EXPECT_TRUE(same(plain, a)) << hex(a);

        modMul(M, r, am, bm);
        fromMont(M, r, r);
        BN_mod_mul(want.b, ab.b, bb.b, m.b, ctx);
        EXPECT_TRUE(same(r, want.fe())) << "mul " << hex(a) << " " << hex(b);

        modSqr(M, r, am);
        fromMont(M, r, r);
        BN_mod_sqr(want.b, ab.b, m.b, ctx);
        EXPECT_TRUE(same(r, want.fe())) << "sqr " << hex(a);

        modAdd(M, r, a, b);
        BN_mod_add(want.b, ab.b, bb.b, m.b, ctx);
        EXPECT_TRUE(same(r, want.fe())) << "add " << hex(a) << " " << hex(b);

        modSub(M, r, a, b);
        BN_mod_sub(want.b, ab.b, bb.b, m.b, ctx);
        EXPECT_TRUE(same(r, want.fe())) << "sub " << hex(a) << " " << hex(b);

        modNeg(M, r, a);
        // -a is formed as (1 - a) - 1 mod m with BN_mod_sub.
        BN_mod_sub(want.b, BN_value_one(), ab.b, m.b, ctx);
        BN_mod_sub(want.b, want.b, BN_value_one(), m.b, ctx);
        EXPECT_TRUE(same(r, want.fe())) << "neg " << hex(a);

        modInv(M, r, am);
        fromMont(M, r, r);
        // The engine's inversion must give zero for zero, where BN_mod_inverse would fail.
        if (BN_is_zero(ab.b)) {
            EXPECT_TRUE(same(r, Fe{{0, 0, 0, 0}}));
        } else {
            ASSERT_NE(BN_mod_inverse(want.b, ab.b, m.b, ctx), nullptr);
            EXPECT_TRUE(same(r, want.fe())) << "inv " << hex(a);
        }

        // Takes the plain value rather than the Montgomery form, and is compared with the same
        // BIGNUM inverse as the check above.
        modInvVartime(M, r, a);
        if (BN_is_zero(ab.b)) {
            EXPECT_TRUE(same(r, Fe{{0, 0, 0, 0}}));
        } else {
            EXPECT_TRUE(same(r, want.fe())) << "variable-time inv " << hex(a);
        }

        // The masks are all ones for true and 0 for false.
        EXPECT_EQ(isZeroMask(a), BN_is_zero(ab.b) ? ~uint64_t{0} : 0);
        EXPECT_EQ(equalMask(a, b), BN_cmp(ab.b, bb.b) == 0 ? ~uint64_t{0} : 0);
        EXPECT_EQ(belowMask(M, a), ~uint64_t{0});
    }
    // belowMask must reject m itself and the largest 256-bit value, the bounds just above the
    // range.
    EXPECT_EQ(belowMask(M, M.m), 0u);
    const Fe top{{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}}};
    EXPECT_EQ(belowMask(M, top), 0u);
}

// Every test runs once for p and once for n, named by FieldCase::name, with the expected moduli
// taken from OpenSSL's group.
INSTANTIATE_TEST_SUITE_P(Sm2, FieldTest,
                         testing::Values(FieldCase{"p", kModP, peer::curveConstants().p},
                                         FieldCase{"n", kModN, peer::curveConstants().n}),
                         [](const testing::TestParamInfo<FieldCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
