#include "sm2_mul.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "sm2_ct.h"
#include "sm2_mul_variants.h"
#include "sm2_scalar.h"

namespace smengine {
namespace portable {
#include "sm2_mul_impl.inc"
}  // namespace portable

namespace {

struct MulCode {
    const char *name;
    decltype(&portable::fixedBaseMul) fixedBase;
    decltype(&portable::varBaseMul) varBase;
    decltype(&portable::doubleMulPublic) doublePublic;
};

bool hasBmi2() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & (1u << 8)) != 0;
#else
    return false;
#endif
}

// VEL_SM2_CODE=portable keeps the portable code on any processor, so that the tests cover it on
// a machine that has the faster one.
const MulCode &code() {
    static const MulCode chosen = [] {
        const char *setting = std::getenv("VEL_SM2_CODE");
        bool portableOnly = setting != nullptr && std::strcmp(setting, "portable") == 0;
#if defined(__x86_64__)
        if (!portableOnly && hasBmi2())
            return MulCode{"bmi2", bmi2::fixedBaseMul, bmi2::varBaseMul, bmi2::doubleMulPublic};
#endif
        (void)portableOnly;
        return MulCode{"portable", portable::fixedBaseMul, portable::varBaseMul, portable::doubleMulPublic};
    }();
    return chosen;
}

}  // namespace

void fixedBaseMul(const GTable &table, const uint8_t k[32], JPoint &out) {
    code().fixedBase(table, k, out);
}

void varBaseMul(const APoint &p, const uint8_t k[32], JPoint &out) {
    code().varBase(p, k, out);
}

void doubleMulPublic(const GTable &table, const Fe &s, const Fe &t, const APoint &p, JPoint &out) {
    code().doublePublic(table, s, t, p, out);
}

namespace {

// out = Z^-1 (Montgomery form) through the fast variable-time inversion of Z b for a secret random
// b in [1, p - 1]: Z b is uniform whatever Z is, so its inversion's time and branches say nothing
// about Z. False only when the random generator fails.
bool blindedInverse(const Fe &z, Fe &out) {
    uint8_t rb[32];
    Fe b{}, bm, t;
    bool drawn = false;
    for (int attempt = 0; !drawn && attempt < 8; ++attempt) {
        if (RAND_bytes(rb, sizeof rb) != 1) break;
        b = feFromOctets(rb);
        drawn = belowMask(kModP, b) != 0 && isZeroMask(b) == 0;
    }
    if (drawn) {
        toMont(kModP, bm, b);
        modMul(kModP, t, z, bm);  // Z b, Montgomery form
        fromMont(kModP, t, t);
        declassify(&t, sizeof t);
        modInvVartime(kModP, t, t);  // (Z b)^-1
        toMont(kModP, t, t);
        modMul(kModP, out, t, bm);  // Z^-1
    }
    OPENSSL_cleanse(rb, sizeof rb);
    OPENSSL_cleanse(&b, sizeof b);
    OPENSSL_cleanse(&bm, sizeof bm);
    return drawn;
}

}  // namespace

void pointToOctets(const JPoint &a, uint8_t x[32], uint8_t y[32]) {
    Fe zi, zi2;
    if (!blindedInverse(a.Z, zi)) modInv(kModP, zi, a.Z);
    APoint aff;
    modSqr(kModP, zi2, zi);
    modMul(kModP, aff.x, a.X, zi2);
    modMul(kModP, zi, zi, zi2);
    modMul(kModP, aff.y, a.Y, zi);
    fromMont(kModP, aff.x, aff.x);
    fromMont(kModP, aff.y, aff.y);
    feToOctets(aff.x, x);
    feToOctets(aff.y, y);
    OPENSSL_cleanse(&aff, sizeof aff);
    OPENSSL_cleanse(&zi, sizeof zi);
}

const char *fieldCodeName() {
    return code().name;
}

}  // namespace smengine
