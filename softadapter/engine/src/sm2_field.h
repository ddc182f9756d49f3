// Arithmetic modulo the SM2 prime p and the curve order n: 4 x 64-bit little-endian limbs in
// Montgomery form (a R mod m, R = 2^256), every value kept fully reduced below its modulus.
//
// Everything here runs in constant time: no branch and no memory index depends on a value, only on
// the modulus and on public exponents. The functions are static inline so that the point
// formulas, built once portably and once for processors with BMI2 (sm2_mul.cpp), compile their
// own copy for each instruction set and never share one across the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bytes.h"
#include "sm2_params.h"

namespace smengine {

using u128 = unsigned __int128;
inline constexpr int kLimbs = 4;

// A field element or a scalar: little-endian limbs.
struct Fe {
    uint64_t v[kLimbs];
};

// A modulus m (odd, above 2^255) and what Montgomery arithmetic needs of it.
struct Modulus {
    Fe m;
    uint64_t k0;  // -m^-1 mod 2^64
    Fe one;       // R mod m: 1 in Montgomery form
    Fe rr;        // R^2 mod m: turns a value into Montgomery form
};

namespace fieldDetail {

constexpr Fe modulusLimbs(std::string_view hex) {
    // 64 hexadecimal digits, most significant first.
    Fe out{};
    for (int i = 0; i < 64; ++i) {
        char c = hex[i];
        uint64_t d =
            c >= '0' && c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'A' + 10);
        int limb = (63 - i) / 16, shift = ((63 - i) % 16) * 4;
        out.v[limb] |= d << shift;
    }
    return out;
}

constexpr Modulus makeModulus(std::string_view hex) {
    Modulus M{};
    M.m = modulusLimbs(hex);
    // Newton's iteration for m^-1 mod 2^64: each step doubles the correct low bits.
    uint64_t inv = 1;
    for (int i = 0; i < 7; ++i) inv *= 2 - M.m.v[0] * inv;
    M.k0 = 0 - inv;
    // R mod m = 2^256 - m, as m > 2^255.
    uint64_t borrow = 0;
    for (int l = 0; l < kLimbs; ++l) {
        u128 d = static_cast<u128>(0) - M.m.v[l] - borrow;
        M.one.v[l] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    // R^2 mod m by 256 modular doublings of R mod m.
    Fe x = M.one;
    for (int i = 0; i < 256; ++i) {
        Fe t{}, u{};
        uint64_t carry = 0;
        for (int l = 0; l < kLimbs; ++l) {
            u128 s = static_cast<u128>(x.v[l]) * 2 + carry;
            t.v[l] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        uint64_t br = 0;
        for (int l = 0; l < kLimbs; ++l) {
            u128 d = static_cast<u128>(t.v[l]) - M.m.v[l] - br;
            u.v[l] = static_cast<uint64_t>(d);
            br = static_cast<uint64_t>(d >> 64) & 1;
        }
        x = (carry != 0 || br == 0) ? u : t;
    }
    M.rr = x;
    return M;
}

}  // namespace fieldDetail

inline constexpr Modulus kModP = fieldDetail::makeModulus(kSm2Curve.p);
inline constexpr Modulus kModN = fieldDetail::makeModulus(kSm2Curve.n);

// out = a + b + carry, returning the carry out.
static inline uint64_t addCarry(uint64_t a, uint64_t b, uint64_t carry, uint64_t &out) {
    u128 s = static_cast<u128>(a) + b + carry;
    out = static_cast<uint64_t>(s);
    return static_cast<uint64_t>(s >> 64);
}

// out = a - b - borrow, returning the borrow out (0 or 1).
static inline uint64_t subBorrow128(uint64_t a, uint64_t b, uint64_t borrow, uint64_t &out) {
    u128 d = static_cast<u128>(a) - b - borrow;
    out = static_cast<uint64_t>(d);
    return static_cast<uint64_t>(d >> 64) & 1;
}

// r = (hi * 2^256 + t) reduced once by m, for a value below 2m: m is subtracted and the
// difference kept unless it borrowed past hi.
static inline void reduceOnce(const Modulus &M, Fe &r, const uint64_t t[kLimbs], uint64_t hi) {
    uint64_t u[kLimbs], borrow = 0;
    for (int l = 0; l < kLimbs; ++l) borrow = subBorrow128(t[l], M.m.v[l], borrow, u[l]);
    borrow = subBorrow128(hi, 0, borrow, hi);
    uint64_t keep = 0 - borrow;  // all ones: the subtraction went below zero, keep t
    SM_VALUE_BARRIER(keep);
    for (int l = 0; l < kLimbs; ++l) r.v[l] = (t[l] & keep) | (u[l] & ~keep);
}

static inline void modAdd(const Modulus &M, Fe &r, const Fe &a, const Fe &b) {
    uint64_t t[kLimbs], carry = 0;
    for (int l = 0; l < kLimbs; ++l) carry = addCarry(a.v[l], b.v[l], carry, t[l]);
    reduceOnce(M, r, t, carry);
}

static inline void modSub(const Modulus &M, Fe &r, const Fe &a, const Fe &b) {
    uint64_t t[kLimbs], borrow = 0;
    for (int l = 0; l < kLimbs; ++l) borrow = subBorrow128(a.v[l], b.v[l], borrow, t[l]);
    uint64_t mask = 0 - borrow;  // add m back when a < b
    SM_VALUE_BARRIER(mask);
    uint64_t carry = 0;
    for (int l = 0; l < kLimbs; ++l) carry = addCarry(t[l], M.m.v[l] & mask, carry, r.v[l]);
}

static inline void modNeg(const Modulus &M, Fe &r, const Fe &a) {
    const Fe zero{};
    modSub(M, r, zero, a);
}

// r = a b R^-1 mod m, by word-wise Montgomery reduction interleaved with the product (CIOS).
static inline void modMul(const Modulus &M, Fe &r, const Fe &a, const Fe &b) {
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t bi = b.v[i];
        u128 x = static_cast<u128>(a.v[0]) * bi + t0;
        t0 = static_cast<uint64_t>(x);
        x = static_cast<u128>(a.v[1]) * bi + t1 + static_cast<uint64_t>(x >> 64);
        t1 = static_cast<uint64_t>(x);
        x = static_cast<u128>(a.v[2]) * bi + t2 + static_cast<uint64_t>(x >> 64);
        t2 = static_cast<uint64_t>(x);
        x = static_cast<u128>(a.v[3]) * bi + t3 + static_cast<uint64_t>(x >> 64);
        t3 = static_cast<uint64_t>(x);
        x = static_cast<u128>(t4) + static_cast<uint64_t>(x >> 64);
        t4 = static_cast<uint64_t>(x);
        const uint64_t t5 = static_cast<uint64_t>(x >> 64);

        const uint64_t q = t0 * M.k0;
        x = static_cast<u128>(q) * M.m.v[0] + t0;
        x = static_cast<u128>(q) * M.m.v[1] + t1 + static_cast<uint64_t>(x >> 64);
        t0 = static_cast<uint64_t>(x);
        x = static_cast<u128>(q) * M.m.v[2] + t2 + static_cast<uint64_t>(x >> 64);
        t1 = static_cast<uint64_t>(x);
        x = static_cast<u128>(q) * M.m.v[3] + t3 + static_cast<uint64_t>(x >> 64);
        t2 = static_cast<uint64_t>(x);
        x = static_cast<u128>(t4) + static_cast<uint64_t>(x >> 64);
        t3 = static_cast<uint64_t>(x);
        t4 = t5 + static_cast<uint64_t>(x >> 64);
    }
    const uint64_t t[kLimbs] = {t0, t1, t2, t3};
    reduceOnce(M, r, t, t4);
}

// Montgomery reduction of a full 512-bit product t: r = t R^-1 mod m, for t < m^2.
static inline void montReduce(const Modulus &M, Fe &r, uint64_t t[2 * kLimbs]) {
    uint64_t top = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t q = t[i] * M.k0;
        u128 x = static_cast<u128>(q) * M.m.v[0] + t[i];
        x = static_cast<u128>(q) * M.m.v[1] + t[i + 1] + static_cast<uint64_t>(x >> 64);
        t[i + 1] = static_cast<uint64_t>(x);
        x = static_cast<u128>(q) * M.m.v[2] + t[i + 2] + static_cast<uint64_t>(x >> 64);
        t[i + 2] = static_cast<uint64_t>(x);
        x = static_cast<u128>(q) * M.m.v[3] + t[i + 3] + static_cast<uint64_t>(x >> 64);
        t[i + 3] = static_cast<uint64_t>(x);
        x = static_cast<u128>(t[i + 4]) + static_cast<uint64_t>(x >> 64) + top;
        t[i + 4] = static_cast<uint64_t>(x);
        top = static_cast<uint64_t>(x >> 64);
    }
    reduceOnce(M, r, t + kLimbs, top);
}

// r = a^2 R^-1 mod m: the six cross products once, doubled, then the four squares (10
// multiplications instead of 16).
static inline void modSqr(const Modulus &M, Fe &r, const Fe &a) {
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
    uint64_t t[2 * kLimbs];
    u128 x = static_cast<u128>(a0) * a1;
    t[1] = static_cast<uint64_t>(x);
    x = static_cast<u128>(a0) * a2 + static_cast<uint64_t>(x >> 64);
    t[2] = static_cast<uint64_t>(x);
    x = static_cast<u128>(a0) * a3 + static_cast<uint64_t>(x >> 64);
    t[3] = static_cast<uint64_t>(x);
    t[4] = static_cast<uint64_t>(x >> 64);
    x = static_cast<u128>(a1) * a2 + t[3];
    t[3] = static_cast<uint64_t>(x);
    x = static_cast<u128>(a1) * a3 + t[4] + static_cast<uint64_t>(x >> 64);
    t[4] = static_cast<uint64_t>(x);
    t[5] = static_cast<uint64_t>(x >> 64);
    x = static_cast<u128>(a2) * a3 + t[5];
    t[5] = static_cast<uint64_t>(x);
    t[6] = static_cast<uint64_t>(x >> 64);
    t[7] = t[6] >> 63;
    for (int i = 6; i > 1; --i) t[i] = t[i] << 1 | t[i - 1] >> 63;
    t[1] <<= 1;
    uint64_t sq[2 * kLimbs];
    for (int i = 0; i < kLimbs; ++i) {
        u128 s = static_cast<u128>(a.v[i]) * a.v[i];
        sq[2 * i] = static_cast<uint64_t>(s);
        sq[2 * i + 1] = static_cast<uint64_t>(s >> 64);
    }
    t[0] = sq[0];
    uint64_t carry = 0;
    for (int i = 1; i < 2 * kLimbs; ++i) carry = addCarry(t[i], sq[i], carry, t[i]);
    montReduce(M, r, t);
}

static inline void toMont(const Modulus &M, Fe &r, const Fe &a) {
    modMul(M, r, a, M.rr);
}

static inline void fromMont(const Modulus &M, Fe &r, const Fe &a) {
    const Fe one{{1, 0, 0, 0}};
    modMul(M, r, a, one);
}

// All ones when a is zero, else zero.
static inline uint64_t isZeroMask(const Fe &a) {
    uint64_t any = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    uint64_t m = ((any | (0 - any)) >> 63) - 1;
    SM_VALUE_BARRIER(m);
    return m;
}

static inline uint64_t equalMask(const Fe &a, const Fe &b) {
    Fe x;
    for (int l = 0; l < kLimbs; ++l) x.v[l] = a.v[l] ^ b.v[l];
    return isZeroMask(x);
}

// r = mask ? a : r.
static inline void feSelect(Fe &r, const Fe &a, uint64_t mask) {
    for (int l = 0; l < kLimbs; ++l) r.v[l] = (a.v[l] & mask) | (r.v[l] & ~mask);
}

// Big-endian octets to limbs and back (no reduction).
static inline Fe feFromOctets(const uint8_t in[32]) {
    Fe r;
    for (int l = 0; l < kLimbs; ++l) {
        uint64_t v = 0;
        for (int b = 0; b < 8; ++b) v = v << 8 | in[24 - 8 * l + b];
        r.v[l] = v;
    }
    return r;
}

static inline void feToOctets(const Fe &a, uint8_t out[32]) {
    for (int l = 0; l < kLimbs; ++l)
        for (int b = 0; b < 8; ++b) out[31 - 8 * l - b] = static_cast<uint8_t>(a.v[l] >> (8 * b));
}

// All ones when a < m.
static inline uint64_t belowMask(const Modulus &M, const Fe &a) {
    uint64_t t, borrow = 0;
    for (int l = 0; l < kLimbs; ++l) borrow = subBorrow128(a.v[l], M.m.v[l], borrow, t);
    uint64_t m = 0 - borrow;
    SM_VALUE_BARRIER(m);
    return m;
}

// r = a^-1 (Montgomery form in and out; 0 gives 0), as a^(m - 2): a fixed chain read from the
// public exponent in 4-bit windows (252 squarings and at most 77 multiplications), the same for
// every a.
static inline void modInv(const Modulus &M, Fe &r, const Fe &a) {
    Fe e = M.m;
    e.v[0] -= 2;  // m is odd and above 2, so no borrow
    Fe powers[16];
    powers[0] = M.one;
    powers[1] = a;
    for (int i = 2; i < 16; ++i) modMul(M, powers[i], powers[i - 1], a);
    Fe acc = powers[e.v[kLimbs - 1] >> 60];
    for (int nib = 62; nib >= 0; --nib) {
        for (int s = 0; s < 4; ++s) modSqr(M, acc, acc);
        const unsigned digit = static_cast<unsigned>(e.v[nib / 16] >> (4 * (nib % 16))) & 15;
        if (digit != 0) modMul(M, acc, acc, powers[digit]);  // the exponent is public
    }
    r = acc;
}

// r = a^-1 mod m for a plain (not Montgomery) a below m (0 gives 0), by the binary extended
// Euclidean algorithm: its branches and its running time depend on a, so it is only for values
// that are public or blinded by a secret random factor (pointToOctets).
static inline void modInvVartime(const Modulus &M, Fe &r, const Fe &a) {
    auto isOne = [](const Fe &v) { return v.v[0] == 1 && (v.v[1] | v.v[2] | v.v[3]) == 0; };
    // x / 2 mod m for x < m: m is added first when x is odd (the sum has 257 bits).
    auto halve = [&M](Fe &x) {
        uint64_t carry = 0;
        if (x.v[0] & 1)
            for (int l = 0; l < kLimbs; ++l) carry = addCarry(x.v[l], M.m.v[l], carry, x.v[l]);
        for (int l = 0; l < kLimbs - 1; ++l) x.v[l] = x.v[l] >> 1 | x.v[l + 1] << 63;
        x.v[kLimbs - 1] = x.v[kLimbs - 1] >> 1 | carry << 63;
    };
    auto shift = [](Fe &x) {
        for (int l = 0; l < kLimbs - 1; ++l) x.v[l] = x.v[l] >> 1 | x.v[l + 1] << 63;
        x.v[kLimbs - 1] >>= 1;
    };
    auto less = [](const Fe &x, const Fe &y) {
        for (int l = kLimbs - 1; l >= 0; --l)
            if (x.v[l] != y.v[l]) return x.v[l] < y.v[l];
        return false;
    };
    auto minus = [](Fe &x, const Fe &y) {
        uint64_t borrow = 0;
        for (int l = 0; l < kLimbs; ++l) borrow = subBorrow128(x.v[l], y.v[l], borrow, x.v[l]);
    };
    if ((a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0) {
        r = Fe{};
        return;
    }
    // Invariants: x1 a = u and x2 a = v (mod m); u and v shrink to gcd(a, m) = 1.
    Fe u = a, v = M.m, x1{{1, 0, 0, 0}}, x2{};
    while (!isOne(u) && !isOne(v)) {
        while ((u.v[0] & 1) == 0) {
            shift(u);
            halve(x1);
        }
        while ((v.v[0] & 1) == 0) {
            shift(v);
            halve(x2);
        }
        if (!less(u, v)) {
            minus(u, v);
            modSub(M, x1, x1, x2);
        } else {
            minus(v, u);
            modSub(M, x2, x2, x1);
        }
    }
    r = isOne(u) ? x1 : x2;
}

}  // namespace smengine
