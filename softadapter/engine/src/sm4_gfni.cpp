// SM4 on GFNI and AVX-512, without lookup tables.
//
// The S-box is S(x) = A·I(A·x + c) + c, with A the circulant bit matrix of 0xA7, c = 0xD3 and I
// the inversion in GF(2^8) modulo x^8+x^7+x^6+x^5+x^4+x^2+1. Mapping that field onto the AES field
// with an isomorphism T turns it into S(x) = B·I_aes(F·x + f) + c (F = T·A, f = T·c, B = A·T^-1),
// one gf2p8affineqb and one gf2p8affineinvqb: constant time, no memory access at all.
//
// That alone would put two GF(2^8) instructions and the rotations of the linear transform L in
// sequence on the critical path of every round, which on the processors we measured is no faster
// than the byte-wise table. So the rounds work on the image F·X of every word instead (F acts on
// each octet, so it commutes with octet rotations and distributes over xor):
//  - the round input is then F·(X1^X2^X3^rk) + f = F·X1 ^ F·X2 ^ F·X3 ^ (F·rk + f), so the first
//    affine step disappears into the round keys;
//  - L is split into L(t) = M0·t ^ rotl8(M1·t) ^ rotl16(M2·t) ^ rotl24(M3·t) with octet-wise
//    matrices Mk, and F·Mk·B is again octet-wise, so each term F·Mk·S(x) is one
//    gf2p8affineinvqb of the round input; the three rotations by whole octets and two xors remain.
// The chain of one round is then gf2p8affineinvqb, a rotation and two three-way xors. Blocks enter
// the domain through F and leave it through F^-1 (both off the CBC chain, which stays in the
// domain). The key schedule works the same way with L'(t) = t ^ rotl13(t) ^ rotl23(t).
//
// All matrices are derived below at compile time from the definitions, and checked there against
// the standard's S-box.
#include "sm4_gfni.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "sm4_tables.h"

namespace smengine {
namespace {

// An 8x8 matrix over GF(2) acting on an octet: output bit i is the parity of row[i] & input.
struct BitMatrix {
    std::array<uint8_t, 8> row{};
};

constexpr uint8_t apply(const BitMatrix &m, uint8_t x) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= static_cast<uint8_t>((std::popcount(static_cast<uint8_t>(m.row[i] & x)) & 1) << i);
    return r;
}

// The matrix of a GF(2)-linear function of an octet.
template <class Fn>
constexpr BitMatrix linearMap(Fn f) {
    BitMatrix m;
    for (int j = 0; j < 8; ++j) {
        uint8_t column = f(static_cast<uint8_t>(1u << j));
        for (int i = 0; i < 8; ++i)
            if (column >> i & 1) m.row[i] |= static_cast<uint8_t>(1u << j);
    }
    return m;
}

constexpr BitMatrix operator*(const BitMatrix &a, const BitMatrix &b) {
    return linearMap([&](uint8_t x) { return apply(a, apply(b, x)); });
}

constexpr BitMatrix operator+(const BitMatrix &a, const BitMatrix &b) {
    BitMatrix m;
    for (int i = 0; i < 8; ++i) m.row[i] = a.row[i] ^ b.row[i];
    return m;
}

constexpr BitMatrix inverse(const BitMatrix &m) {
    return linearMap([&](uint8_t y) {
        for (int x = 0; x < 256; ++x)
            if (apply(m, static_cast<uint8_t>(x)) == y) return static_cast<uint8_t>(x);
        return uint8_t{0};
    });
}

constexpr BitMatrix shiftLeft(int n) {
    return linearMap([=](uint8_t x) { return static_cast<uint8_t>(x << n); });
}

constexpr BitMatrix shiftRight(int n) {
    return linearMap([=](uint8_t x) { return static_cast<uint8_t>(x >> n); });
}

// The qword operand of gf2p8affineqb: its octet 7-i is the row of output bit i.
constexpr uint64_t gfniOperand(const BitMatrix &m) {
    uint64_t q = 0;
    for (int i = 0; i < 8; ++i) q |= static_cast<uint64_t>(m.row[i]) << (8 * (7 - i));
    return q;
}

// Multiplication in GF(2^8) modulo the polynomial `poly` (bit 8 set).
constexpr uint8_t gfMul(uint8_t a, uint8_t b, unsigned poly) {
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; ++i) {
        if (b >> i & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<uint8_t>(r);
}

// a^254, the inverse of a (0 for 0).
constexpr uint8_t gfInverse(uint8_t a, unsigned poly) {
    uint8_t r = 1, p = a;
    for (unsigned e = 254; e != 0; e >>= 1) {
        if (e & 1) r = gfMul(r, p, poly);
        p = gfMul(p, p, poly);
    }
    return r;
}

constexpr unsigned kSm4Field = 0x1f5; // x^8+x^7+x^6+x^5+x^4+x^2+1
constexpr unsigned kAesField = 0x11b; // x^8+x^4+x^3+x+1, the field of gf2p8affineinvqb

constexpr uint8_t kSboxConstant = 0xd3;
// Row i is 0xA7 rotated left by i.
constexpr BitMatrix kSboxMatrix = [] {
    BitMatrix m;
    for (int i = 0; i < 8; ++i) m.row[i] = static_cast<uint8_t>(0xa7u << i | 0xa7u >> ((8 - i) & 7));
    return m;
}();

constexpr uint8_t sboxByDefinition(uint8_t x) {
    return apply(kSboxMatrix,
                 gfInverse(apply(kSboxMatrix, x) ^ kSboxConstant, kSm4Field)) ^ kSboxConstant;
}

// A root of the SM4 field polynomial in the AES field; x -> beta is then a field isomorphism.
constexpr uint8_t kBeta = [] {
    for (unsigned b = 2; b < 256; ++b) {
        uint8_t v = 0;
        for (int i = 8; i >= 0; --i)
            v = gfMul(v, static_cast<uint8_t>(b), kAesField) ^ static_cast<uint8_t>(kSm4Field >> i & 1);
        if (v == 0) return static_cast<uint8_t>(b);
    }
    return uint8_t{0};
}();

constexpr BitMatrix kToAesField = linearMap([](uint8_t x) {
    uint8_t r = 0, power = 1;
    for (int i = 0; i < 8; ++i) {
        if (x >> i & 1) r ^= power;
        power = gfMul(power, kBeta, kAesField);
    }
    return r;
});

constexpr BitMatrix kF = kToAesField * kSboxMatrix;               // into the rounds' domain
constexpr uint8_t kFOffset = apply(kToAesField, kSboxConstant);   // f
constexpr BitMatrix kB = kSboxMatrix * inverse(kToAesField);      // after the AES inversion
constexpr uint32_t kFOffsetWord = kFOffset * 0x01010101u;

constexpr bool sboxDerivationHolds() {
    for (int x = 0; x < 256; ++x) {
        auto o = static_cast<uint8_t>(x);
        if (sboxByDefinition(o) != kSbox[x]) return false;
        uint8_t viaAes = apply(kB, gfInverse(apply(kF, o) ^ kFOffset, kAesField)) ^ kSboxConstant;
        if (viaAes != kSbox[x]) return false;
    }
    return true;
}
static_assert(sboxDerivationHolds(), "S-box construction does not give the standard's table");

constexpr uint32_t perOctet(const BitMatrix &m, uint32_t w) {
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j)
        r |= static_cast<uint32_t>(apply(m, static_cast<uint8_t>(w >> (8 * j)))) << (8 * j);
    return r;
}

constexpr uint32_t rotl(uint32_t x, int n) { return n == 0 ? x : (x << n | x >> (32 - n)); }

// A linear transform made of word rotations, split into octet-wise matrices: rotl(t, 8q + s) is
// the octets shifted left by s in place plus their top bits shifted right by 8 - s, one octet up.
struct OctetSplit {
    BitMatrix m[4];
};

template <size_t N>
constexpr OctetSplit splitRotations(const std::array<int, N> &rotations) {
    OctetSplit split;
    for (int r : rotations) {
        int q = r / 8, s = r % 8;
        split.m[q] = split.m[q] + shiftLeft(s);
        if (s != 0) split.m[(q + 1) % 4] = split.m[(q + 1) % 4] + shiftRight(8 - s);
    }
    return split;
}

template <size_t N>
constexpr bool splitHolds(const OctetSplit &split, const std::array<int, N> &rotations) {
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t t = 1u << bit, whole = 0, parts = 0;
        for (int r : rotations) whole ^= rotl(t, r);
        for (int k = 0; k < 4; ++k) parts ^= rotl(perOctet(split.m[k], t), 8 * k);
        if (whole != parts) return false;
    }
    return true;
}

constexpr std::array<int, 5> kCipherRotations = {0, 2, 10, 18, 24}; // L
constexpr std::array<int, 3> kKeyRotations = {0, 13, 23};           // L'
constexpr OctetSplit kCipherSplit = splitRotations(kCipherRotations);
constexpr OctetSplit kKeySplit = splitRotations(kKeyRotations);
static_assert(splitHolds(kCipherSplit, kCipherRotations));
static_assert(splitHolds(kKeySplit, kKeyRotations));

// The four gf2p8affineinvqb operands of a linear layer: term k is F·Mk·S(x) computed from the
// round input in the domain, F·Mk·B·I_aes(y) + F·Mk·c.
struct LayerOperands {
    uint64_t matrix[4];
    uint8_t offset[4];
};

constexpr LayerOperands layerOperands(const OctetSplit &split) {
    LayerOperands ops{};
    for (int k = 0; k < 4; ++k) {
        ops.matrix[k] = gfniOperand(kF * split.m[k] * kB);
        ops.offset[k] = apply(kF * split.m[k], kSboxConstant);
    }
    return ops;
}

constexpr LayerOperands kCipherLayer = layerOperands(kCipherSplit);
constexpr LayerOperands kKeyLayer = layerOperands(kKeySplit);
// L has M1 = M2, so the cipher needs three products, not four.
static_assert(kCipherLayer.matrix[1] == kCipherLayer.matrix[2] &&
              kCipherLayer.offset[1] == kCipherLayer.offset[2]);

constexpr uint64_t kToDomain = gfniOperand(kF);
constexpr uint64_t kFromDomain = gfniOperand(inverse(kF));
constexpr uint64_t kSboxInAes = gfniOperand(kB);

// CK in the key schedule's domain, with f added so that the sum of three words and one of these
// is the S-box input F·x + f.
constexpr std::array<uint32_t, 32> kCkDomain = [] {
    std::array<uint32_t, 32> ck{};
    for (int i = 0; i < 32; ++i) ck[i] = perOctet(kF, kCk[i]) ^ kFOffsetWord;
    return ck;
}();

// FK as the octets of a key, big-endian, to be xored onto the key before it enters the domain.
constexpr std::array<uint8_t, 16> kFkOctets = [] {
    std::array<uint8_t, 16> fk{};
    for (int i = 0; i < 16; ++i) fk[i] = static_cast<uint8_t>(kFk[i / 4] >> (24 - 8 * (i % 4)));
    return fk;
}();

} // namespace
} // namespace smengine

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)

// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register, which
// -Wuninitialized reports at every use; the warning says nothing about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define SM4_GFNI_TARGET __attribute__((target("gfni,avx512f,avx512vl,avx512bw")))
#define SM4_GFNI_INLINE SM4_GFNI_TARGET inline __attribute__((always_inline))

namespace smengine {
namespace {

// The few vector operations the rounds need, for one block in a 128-bit register (its word in
// lane 0) and for sixteen blocks transposed into 512-bit registers (word j of each block in
// register j, one block per lane).
template <uint8_t Offset>
SM4_GFNI_INLINE __m128i affineInverse(__m128i x, __m128i m) {
    return _mm_gf2p8affineinv_epi64_epi8(x, m, Offset);
}
template <uint8_t Offset>
SM4_GFNI_INLINE __m512i affineInverse(__m512i x, __m512i m) {
    return _mm512_gf2p8affineinv_epi64_epi8(x, m, Offset);
}
template <int N>
SM4_GFNI_INLINE __m128i rotl(__m128i x) {
    return _mm_rol_epi32(x, N);
}
template <int N>
SM4_GFNI_INLINE __m512i rotl(__m512i x) {
    return _mm512_rol_epi32(x, N);
}
SM4_GFNI_INLINE __m128i xor3(__m128i a, __m128i b, __m128i c) {
    return _mm_ternarylogic_epi32(a, b, c, 0x96);
}
SM4_GFNI_INLINE __m512i xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0x96);
}
SM4_GFNI_INLINE __m128i xor2(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
SM4_GFNI_INLINE __m512i xor2(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

template <class V>
SM4_GFNI_INLINE V broadcast32(uint32_t w);
template <>
SM4_GFNI_INLINE __m128i broadcast32<__m128i>(uint32_t w) {
    return _mm_set1_epi32(static_cast<int>(w));
}
template <>
SM4_GFNI_INLINE __m512i broadcast32<__m512i>(uint32_t w) {
    return _mm512_set1_epi32(static_cast<int>(w));
}

template <class V>
SM4_GFNI_INLINE V broadcast64(uint64_t q);
template <>
SM4_GFNI_INLINE __m128i broadcast64<__m128i>(uint64_t q) {
    return _mm_set1_epi64x(static_cast<long long>(q));
}
template <>
SM4_GFNI_INLINE __m512i broadcast64<__m512i>(uint64_t q) {
    return _mm512_set1_epi64(static_cast<long long>(q));
}

// One round on G independent groups: a ^= T(y) in the domain, and the next round's input
// c ^ d ^ a ^ next returned in y. The new word only feeds later rounds, so it is computed beside
// the next input rather than before it: the chain is one gf2p8affineinvqb, one rotation and two
// three-way xors.
template <const LayerOperands &Layer, class V, int G>
SM4_GFNI_INLINE void step(V (&a)[G], V (&y)[G], const V (&c)[G], const V (&d)[G], uint32_t next) {
    const V m0 = broadcast64<V>(Layer.matrix[0]), m1 = broadcast64<V>(Layer.matrix[1]),
            m2 = broadcast64<V>(Layer.matrix[2]), m3 = broadcast64<V>(Layer.matrix[3]);
    const V k = broadcast32<V>(next);
#pragma GCC unroll 4
    for (int l = 0; l < G; ++l) {
        V u0 = affineInverse<Layer.offset[0]>(y[l], m0);
        V u1 = affineInverse<Layer.offset[1]>(y[l], m1);
        V u2 = affineInverse<Layer.offset[2]>(y[l], m2);
        V u3 = affineInverse<Layer.offset[3]>(y[l], m3);
        V r = xor3(rotl<8>(u1), rotl<16>(u2), rotl<24>(u3));
        V rest = xor3(a[l], u0, xor3(c[l], d[l], k));
        a[l] = xor3(a[l], u0, r);
        y[l] = xor2(r, rest);
    }
}

// The last round, with no next input to prepare.
template <const LayerOperands &Layer, class V, int G>
SM4_GFNI_INLINE void lastStep(V (&a)[G], const V (&y)[G]) {
    const V m0 = broadcast64<V>(Layer.matrix[0]), m1 = broadcast64<V>(Layer.matrix[1]),
            m2 = broadcast64<V>(Layer.matrix[2]), m3 = broadcast64<V>(Layer.matrix[3]);
#pragma GCC unroll 4
    for (int l = 0; l < G; ++l) {
        V u0 = affineInverse<Layer.offset[0]>(y[l], m0);
        V u1 = affineInverse<Layer.offset[1]>(y[l], m1);
        V u2 = affineInverse<Layer.offset[2]>(y[l], m2);
        V u3 = affineInverse<Layer.offset[3]>(y[l], m3);
        a[l] = xor3(a[l], u0, xor3(rotl<8>(u1), rotl<16>(u2), rotl<24>(u3)));
    }
}

// The 32 rounds in the domain; on return x0..x3 hold X35, X34, X33, X32 (the output words in
// order). The words keep fixed names, not indices by round, so that they stay in registers.
template <class V, int G>
SM4_GFNI_INLINE void rounds(const uint32_t *rk, V (&x0)[G], V (&x1)[G], V (&x2)[G], V (&x3)[G]) {
    V y[G];
    const V k0 = broadcast32<V>(rk[0]);
    for (int l = 0; l < G; ++l) y[l] = xor2(xor3(x1[l], x2[l], x3[l]), k0);
    for (int i = 0; i < 28; i += 4) {
        step<kCipherLayer>(x0, y, x2, x3, rk[i + 1]);
        step<kCipherLayer>(x1, y, x3, x0, rk[i + 2]);
        step<kCipherLayer>(x2, y, x0, x1, rk[i + 3]);
        step<kCipherLayer>(x3, y, x1, x2, rk[i + 4]);
    }
    step<kCipherLayer>(x0, y, x2, x3, rk[29]);
    step<kCipherLayer>(x1, y, x3, x0, rk[30]);
    step<kCipherLayer>(x2, y, x0, x1, rk[31]);
    lastStep<kCipherLayer>(x3, y);
    for (int l = 0; l < G; ++l) {
        V t = x0[l];
        x0[l] = x3[l];
        x3[l] = t;
        t = x1[l];
        x1[l] = x2[l];
        x2[l] = t;
    }
}

// ---- One chain of rounds: a single block, CBC encryption, the key schedule ----
//
// With nothing to interleave, the length of the chain is all that counts. Above it is one
// gf2p8affineinvqb, one rotation and two three-way xors. Carrying the round input y also rotated
// by three octets, z = rotl24(y), takes the rotation out: the rotl24 term of the next input is
// then a product of z, not a rotated product of y, and z's own next value takes its terms from
// the same products:
//   y' = [e ^ F0(y) ^ F3(z)] ^ rotl8(F1(y)) ^ rotl16(F2(y))
//   z' = [rotl24(e) ^ F0(z) ^ F1(y)] ^ rotl8(F2(y)) ^ rotl16(F3(y))
// where Fk is the k-th term's gf2p8affineinvqb and e is the rest of the next input. Each bracket
// waits for products only, and each rotation runs beside it. e must not wait for the word this
// round makes, so it is taken from y itself: y(i+1) = y(i) ^ X(i) ^ X(i+1) ^ k(i) ^ k(i+1) ^ T(i),
// with d = X(i) ^ X(i+1) ^ k(i) ^ k(i+1) made a round ahead from old words.
// The five products then compete for the GF(2^8) units (two on the AMD EPYC we measured), so a
// round takes about 9.5 cycles there instead of the 7 the chain alone would allow, against about
// 10.5 for the form above.
struct Chain {
    __m128i y, z; // this round's input and its rotation by three octets
    __m128i d, dr; // d and rotl24(d) for this round
};

// Round i: a = X(i) becomes X(i+4); b, c = X(i+1), X(i+2); `pair` = k(i+1) ^ k(i+2).
template <const LayerOperands &Layer>
SM4_GFNI_INLINE void chainStep(__m128i &a, __m128i b, __m128i c, Chain &s, uint32_t pair) {
    const __m128i m0 = broadcast64<__m128i>(Layer.matrix[0]), m1 = broadcast64<__m128i>(Layer.matrix[1]),
                  m2 = broadcast64<__m128i>(Layer.matrix[2]), m3 = broadcast64<__m128i>(Layer.matrix[3]);
    __m128i e = xor2(s.y, s.d), er = xor2(s.z, s.dr);
    __m128i y0 = affineInverse<Layer.offset[0]>(s.y, m0), y1 = affineInverse<Layer.offset[1]>(s.y, m1),
            y2 = affineInverse<Layer.offset[2]>(s.y, m2), y3 = affineInverse<Layer.offset[3]>(s.y, m3);
    __m128i z0 = affineInverse<Layer.offset[0]>(s.z, m0), z3 = affineInverse<Layer.offset[3]>(s.z, m3);
    __m128i yNext = xor3(xor3(e, y0, z3), rotl<8>(y1), rotl<16>(y2));
    __m128i zNext = xor3(xor3(er, z0, y1), rotl<8>(y2), rotl<16>(y3));
    a = xor3(a, yNext, e); // X(i) ^ T(i)
    s.y = yNext;
    s.z = zNext;
    s.d = xor3(b, c, broadcast32<__m128i>(pair));
    s.dr = rotl<24>(s.d);
}

// The last round: a ^= T(y), nothing to prepare.
template <const LayerOperands &Layer>
SM4_GFNI_INLINE void chainLast(__m128i &a, const Chain &s) {
    const __m128i m0 = broadcast64<__m128i>(Layer.matrix[0]), m1 = broadcast64<__m128i>(Layer.matrix[1]),
                  m2 = broadcast64<__m128i>(Layer.matrix[2]), m3 = broadcast64<__m128i>(Layer.matrix[3]);
    __m128i y0 = affineInverse<Layer.offset[0]>(s.y, m0), y1 = affineInverse<Layer.offset[1]>(s.y, m1),
            y2 = affineInverse<Layer.offset[2]>(s.y, m2);
    __m128i z3 = affineInverse<Layer.offset[3]>(s.z, m3);
    a = xor3(xor3(a, y0, z3), rotl<8>(y1), rotl<16>(y2));
}

struct IgnoreWords {
    SM4_GFNI_INLINE void operator()(int, __m128i) const {}
};

// 32 rounds with the words in lane 0 of x0..x3 and k(i) added to round i's input; onWord(i, w)
// sees X(i+4) as it is made. On return x0..x3 hold X35, X34, X33, X32.
template <const LayerOperands &Layer, class OnWord>
SM4_GFNI_INLINE void chainRounds(const uint32_t *k, __m128i &x0, __m128i &x1, __m128i &x2, __m128i &x3,
                                 OnWord onWord) {
    Chain s;
    s.y = xor2(xor3(x1, x2, x3), broadcast32<__m128i>(k[0]));
    s.z = rotl<24>(s.y);
    s.d = xor3(x0, x1, broadcast32<__m128i>(k[0] ^ k[1]));
    s.dr = rotl<24>(s.d);
    for (int i = 0; i < 28; i += 4) {
        chainStep<Layer>(x0, x1, x2, s, k[i + 1] ^ k[i + 2]);
        onWord(i, x0);
        chainStep<Layer>(x1, x2, x3, s, k[i + 2] ^ k[i + 3]);
        onWord(i + 1, x1);
        chainStep<Layer>(x2, x3, x0, s, k[i + 3] ^ k[i + 4]);
        onWord(i + 2, x2);
        chainStep<Layer>(x3, x0, x1, s, k[i + 4] ^ k[i + 5]);
        onWord(i + 3, x3);
    }
    chainStep<Layer>(x0, x1, x2, s, k[29] ^ k[30]);
    onWord(28, x0);
    chainStep<Layer>(x1, x2, x3, s, k[30] ^ k[31]);
    onWord(29, x1);
    chainStep<Layer>(x2, x3, x0, s, 0); // its d would serve a 33rd round
    onWord(30, x2);
    chainLast<Layer>(x3, s);
    onWord(31, x3);
    std::swap(x0, x3);
    std::swap(x1, x2);
}

// ---- One block in a 128-bit register ----

// Octet shuffles that take word j of a block (big-endian in memory) into lane 0 as a number.
SM4_GFNI_INLINE __m128i wordSelect(int j) {
    return _mm_setr_epi8(static_cast<char>(4 * j + 3), static_cast<char>(4 * j + 2),
                         static_cast<char>(4 * j + 1), static_cast<char>(4 * j), -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1);
}

SM4_GFNI_INLINE __m128i toDomain(__m128i v) {
    return _mm_gf2p8affine_epi64_epi8(v, broadcast64<__m128i>(kToDomain), 0);
}

// A block's octets (already in the domain) as four words, each in lane 0 of its own register.
SM4_GFNI_INLINE void splitWords(__m128i v, __m128i (&w0)[1], __m128i (&w1)[1], __m128i (&w2)[1],
                                __m128i (&w3)[1]) {
    w0[0] = _mm_shuffle_epi8(v, wordSelect(0));
    w1[0] = _mm_shuffle_epi8(v, wordSelect(1));
    w2[0] = _mm_shuffle_epi8(v, wordSelect(2));
    w3[0] = _mm_shuffle_epi8(v, wordSelect(3));
}

// Output words back to big-endian octets, out of the domain.
SM4_GFNI_INLINE __m128i joinWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(w0, w1), _mm_unpacklo_epi32(w2, w3));
    v = _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return _mm_gf2p8affine_epi64_epi8(v, broadcast64<__m128i>(kFromDomain), 0);
}

SM4_GFNI_INLINE __m128i load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
SM4_GFNI_INLINE void store128(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// ---- Sixteen blocks, transposed into 512-bit registers ----

// Blocks 4q..4q+3 of a group are register q (one block per 128-bit lane); `blocks` below 16 loads
// and stores only the blocks there are.
SM4_GFNI_INLINE __mmask16 groupMask(size_t blocks, int q) {
    size_t have = blocks > 4u * q ? blocks - 4u * q : 0;
    return have >= 4 ? static_cast<__mmask16>(0xffff)
                     : static_cast<__mmask16>((1u << (4 * have)) - 1);
}

SM4_GFNI_INLINE void transpose(__m512i &a, __m512i &b, __m512i &c, __m512i &d) {
    __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpackhi_epi32(a, b);
    __m512i t2 = _mm512_unpacklo_epi32(c, d), t3 = _mm512_unpackhi_epi32(c, d);
    a = _mm512_unpacklo_epi64(t0, t2);
    b = _mm512_unpackhi_epi64(t0, t2);
    c = _mm512_unpacklo_epi64(t1, t3);
    d = _mm512_unpackhi_epi64(t1, t3);
}

SM4_GFNI_INLINE __m512i byteSwapWords(__m512i v) {
    const __m512i swap = _mm512_broadcast_i32x4(
        _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return _mm512_shuffle_epi8(v, swap);
}

struct Group {
    __m512i raw[4]; // the blocks as loaded
};

// The rounds over G groups of up to sixteen blocks; raw[g] holds the input octets and receives
// the output octets.
template <int G>
SM4_GFNI_INLINE void groupRounds(const uint32_t *rk, Group (&groups)[G]) {
    const __m512i to = broadcast64<__m512i>(kToDomain), from = broadcast64<__m512i>(kFromDomain);
    __m512i x0[G], x1[G], x2[G], x3[G];
    for (int g = 0; g < G; ++g) {
        x0[g] = byteSwapWords(_mm512_gf2p8affine_epi64_epi8(groups[g].raw[0], to, 0));
        x1[g] = byteSwapWords(_mm512_gf2p8affine_epi64_epi8(groups[g].raw[1], to, 0));
        x2[g] = byteSwapWords(_mm512_gf2p8affine_epi64_epi8(groups[g].raw[2], to, 0));
        x3[g] = byteSwapWords(_mm512_gf2p8affine_epi64_epi8(groups[g].raw[3], to, 0));
        transpose(x0[g], x1[g], x2[g], x3[g]);
    }
    rounds(rk, x0, x1, x2, x3);
    for (int g = 0; g < G; ++g) {
        transpose(x0[g], x1[g], x2[g], x3[g]);
        groups[g].raw[0] = _mm512_gf2p8affine_epi64_epi8(byteSwapWords(x0[g]), from, 0);
        groups[g].raw[1] = _mm512_gf2p8affine_epi64_epi8(byteSwapWords(x1[g]), from, 0);
        groups[g].raw[2] = _mm512_gf2p8affine_epi64_epi8(byteSwapWords(x2[g]), from, 0);
        groups[g].raw[3] = _mm512_gf2p8affine_epi64_epi8(byteSwapWords(x3[g]), from, 0);
    }
}

// Registers beyond the last block are left zero and their addresses never formed.
SM4_GFNI_INLINE void loadGroup(Group &g, const uint8_t *in, size_t blocks) {
    for (int q = 0; q < 4; ++q)
        g.raw[q] = blocks > 4u * q ? _mm512_maskz_loadu_epi32(groupMask(blocks, q), in + 64 * q)
                                   : _mm512_setzero_si512();
}

SM4_GFNI_INLINE void storeGroup(const Group &g, uint8_t *out, size_t blocks) {
    for (int q = 0; q < 4; ++q)
        if (blocks > 4u * q) _mm512_mask_storeu_epi32(out + 64 * q, groupMask(blocks, q), g.raw[q]);
}

template <int G>
SM4_GFNI_TARGET void ecbGroups(const uint32_t *rk, const uint8_t *in, uint8_t *out, size_t blocks) {
    Group groups[G];
    for (int g = 0; g < G; ++g) loadGroup(groups[g], in + 256 * g, blocks > 16u * g ? blocks - 16u * g : 0);
    groupRounds(rk, groups);
    for (int g = 0; g < G; ++g) storeGroup(groups[g], out + 256 * g, blocks > 16u * g ? blocks - 16u * g : 0);
}

// CBC decryption of G groups: each plaintext block is the decrypted block xor the ciphertext
// block before it, which for the first block of all is `prev` (lane 3). All input is read before
// any output is written, so in and out may be the same. Returns the last ciphertext lane.
template <int G>
SM4_GFNI_TARGET __m512i cbcDecryptGroups(const uint32_t *rk, __m512i prev, const uint8_t *in,
                                         uint8_t *out, size_t blocks) {
    Group groups[G], cipher[G];
    for (int g = 0; g < G; ++g) {
        loadGroup(groups[g], in + 256 * g, blocks > 16u * g ? blocks - 16u * g : 0);
        cipher[g] = groups[g];
    }
    groupRounds(rk, groups);
    for (int g = 0; g < G; ++g) {
        for (int q = 0; q < 4; ++q) {
            // Lanes 0..3 of the blocks before these: the last lane of the register before, then
            // lanes 0..2 of this one.
            __m512i before = _mm512_alignr_epi64(cipher[g].raw[q], prev, 6);
            groups[g].raw[q] = xor2(groups[g].raw[q], before);
            prev = cipher[g].raw[q];
        }
        storeGroup(groups[g], out + 256 * g, blocks > 16u * g ? blocks - 16u * g : 0);
    }
    return prev;
}

} // namespace

bool sm4GfniSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

// The cipher's round key i is K(i+4) in the domain plus f, so that its rounds need only xor it in.
struct StoreRoundKeys {
    uint32_t *rk;
    SM4_GFNI_INLINE void operator()(int i, __m128i w) const {
        rk[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(w)) ^ kFOffsetWord;
    }
};

SM4_GFNI_TARGET void sm4GfniExpandKey(const uint8_t key[16], uint32_t rk[32]) {
    __m128i k = _mm_xor_si128(load128(key), load128(kFkOctets.data()));
    __m128i w0[1], w1[1], w2[1], w3[1];
    splitWords(toDomain(k), w0, w1, w2, w3);
    chainRounds<kKeyLayer>(kCkDomain.data(), w0[0], w1[0], w2[0], w3[0], StoreRoundKeys{rk});
}

SM4_GFNI_TARGET void sm4GfniBlock(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
    __m128i x0[1], x1[1], x2[1], x3[1];
    splitWords(toDomain(load128(in)), x0, x1, x2, x3);
    chainRounds<kCipherLayer>(rk, x0[0], x1[0], x2[0], x3[0], IgnoreWords{});
    store128(out, joinWords(x0[0], x1[0], x2[0], x3[0]));
}

SM4_GFNI_TARGET void sm4GfniBlocks(const uint32_t rk[32], const uint8_t *in, uint8_t *out,
                                   size_t blocks) {
    // Two groups side by side keep both GF(2^8) units busy while each group waits for its chain.
    for (; blocks >= 32; blocks -= 32, in += 512, out += 512) ecbGroups<2>(rk, in, out, 32);
    for (; blocks >= 16; blocks -= 16, in += 256, out += 256) ecbGroups<1>(rk, in, out, 16);
    if (blocks > 0) ecbGroups<1>(rk, in, out, blocks);
}

SM4_GFNI_TARGET void sm4GfniCbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in,
                                       uint8_t *out, size_t blocks) {
    // The chain stays in the domain: F(P ^ C) = F(P) ^ F(C), and F(C) is what the rounds give.
    __m128i c0[1], c1[1], c2[1], c3[1];
    splitWords(toDomain(load128(iv)), c0, c1, c2, c3);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        __m128i p0[1], p1[1], p2[1], p3[1];
        splitWords(toDomain(load128(in)), p0, p1, p2, p3);
        c0[0] = xor2(c0[0], p0[0]);
        c1[0] = xor2(c1[0], p1[0]);
        c2[0] = xor2(c2[0], p2[0]);
        c3[0] = xor2(c3[0], p3[0]);
        chainRounds<kCipherLayer>(rk, c0[0], c1[0], c2[0], c3[0], IgnoreWords{});
        store128(out, joinWords(c0[0], c1[0], c2[0], c3[0]));
    }
    store128(iv, joinWords(c0[0], c1[0], c2[0], c3[0]));
}

SM4_GFNI_TARGET void sm4GfniCbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in,
                                       uint8_t *out, size_t blocks) {
    __m512i prev = _mm512_inserti32x4(_mm512_setzero_si512(), load128(iv), 3);
    for (; blocks >= 32; blocks -= 32, in += 512, out += 512)
        prev = cbcDecryptGroups<2>(rk, prev, in, out, 32);
    for (; blocks >= 16; blocks -= 16, in += 256, out += 256)
        prev = cbcDecryptGroups<1>(rk, prev, in, out, 16);
    if (blocks > 0) {
        __m512i last = _mm512_inserti32x4(_mm512_setzero_si512(), load128(in + 16 * (blocks - 1)), 3);
        cbcDecryptGroups<1>(rk, prev, in, out, blocks);
        prev = last;
    }
    store128(iv, _mm512_extracti32x4_epi32(prev, 3));
}

SM4_GFNI_TARGET void sm4GfniSboxTable(uint8_t out[256]) {
    const __m128i to = _mm_set1_epi64x(static_cast<long long>(kToDomain));
    const __m128i back = _mm_set1_epi64x(static_cast<long long>(kSboxInAes));
    for (int i = 0; i < 256; i += 16) {
        __m128i x = _mm_add_epi8(_mm_set1_epi8(static_cast<char>(i)),
                                 _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        __m128i y = _mm_gf2p8affine_epi64_epi8(x, to, kFOffset);
        store128(out + i, _mm_gf2p8affineinv_epi64_epi8(y, back, kSboxConstant));
    }
}

} // namespace smengine

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

// Other compilers and processors have only the portable code.
namespace smengine {
bool sm4GfniSupported() { return false; }
void sm4GfniExpandKey(const uint8_t *, uint32_t *) {}
void sm4GfniBlock(const uint32_t *, const uint8_t *, uint8_t *) {}
void sm4GfniBlocks(const uint32_t *, const uint8_t *, uint8_t *, size_t) {}
void sm4GfniCbcEncrypt(const uint32_t *, uint8_t *, const uint8_t *, uint8_t *, size_t) {}
void sm4GfniCbcDecrypt(const uint32_t *, uint8_t *, const uint8_t *, uint8_t *, size_t) {}
void sm4GfniSboxTable(uint8_t *) {}
} // namespace smengine

#endif
