// SM4 on GFNI (with AVX-512 or AVX2), without lookup tables.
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
// The chain of one round is then gf2p8affineinvqb, a rotation and two three-way xors (single chains
// shorten it further, see sm4_gfni_code.inc). Blocks enter the domain through F and leave it
// through F^-1 (both off the CBC chain, which stays in the domain). The key schedule works the
// same way with L'(t) = t ^ rotl13(t) ^ rotl23(t). Every rotation is by whole octets, so the code
// needs no AVX-512 where it has to do without: sm4_gfni_code.inc is built once for GFNI with
// AVX-512 and once for GFNI with AVX2.
//
// All matrices are derived below at compile time from the definitions, and checked there against
// the standard's S-box.
#include "sm4_gfni.h"

#include <array>
#include <bit>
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

constexpr unsigned kSm4Field = 0x1f5;  // x^8+x^7+x^6+x^5+x^4+x^2+1
constexpr unsigned kAesField = 0x11b;  // x^8+x^4+x^3+x+1, the field of gf2p8affineinvqb

constexpr uint8_t kSboxConstant = 0xd3;
// Row i is 0xA7 rotated left by i.
constexpr BitMatrix kSboxMatrix = [] {
    BitMatrix m;
    for (int i = 0; i < 8; ++i) m.row[i] = static_cast<uint8_t>(0xa7u << i | 0xa7u >> ((8 - i) & 7));
    return m;
}();

constexpr uint8_t sboxByDefinition(uint8_t x) {
    return apply(kSboxMatrix, gfInverse(apply(kSboxMatrix, x) ^ kSboxConstant, kSm4Field)) ^ kSboxConstant;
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

constexpr BitMatrix kF = kToAesField * kSboxMatrix;              // into the rounds' domain
constexpr uint8_t kFOffset = apply(kToAesField, kSboxConstant);  // f
constexpr BitMatrix kB = kSboxMatrix * inverse(kToAesField);     // after the AES inversion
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

constexpr uint32_t rotl(uint32_t x, int n) {
    return n == 0 ? x : (x << n | x >> (32 - n));
}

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

constexpr std::array<int, 5> kCipherRotations = {0, 2, 10, 18, 24};  // L
constexpr std::array<int, 3> kKeyRotations = {0, 13, 23};            // L'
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

}  // namespace
}  // namespace smengine

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)

// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register, which
// -Wuninitialized reports at every use; the warning says nothing about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace smengine {

namespace avx512 {
#define SM4_GFNI_WIDE 512
#include "sm4_gfni_code.inc"
#undef SM4_GFNI_WIDE
}  // namespace avx512

namespace avx2 {
#define SM4_GFNI_WIDE 256
#include "sm4_gfni_code.inc"
#undef SM4_GFNI_WIDE
}  // namespace avx2

const Sm4GfniCode *sm4GfniAvx512() {
    static const Sm4GfniCode code = {"GFNI/AVX-512",     avx512::expandKey,  avx512::block,    avx512::blocks,
                                     avx512::cbcEncrypt, avx512::cbcDecrypt, avx512::sboxTable};
    __builtin_cpu_init();
    bool supported = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
                     __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    return supported ? &code : nullptr;
}

const Sm4GfniCode *sm4GfniAvx2() {
    static const Sm4GfniCode code = {"GFNI/AVX2",      avx2::expandKey,  avx2::block,    avx2::blocks,
                                     avx2::cbcEncrypt, avx2::cbcDecrypt, avx2::sboxTable};
    __builtin_cpu_init();
    bool supported = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2");
    return supported ? &code : nullptr;
}

}  // namespace smengine

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

// Other compilers and processors have only the portable code.
namespace smengine {
const Sm4GfniCode *sm4GfniAvx512() {
    return nullptr;
}
const Sm4GfniCode *sm4GfniAvx2() {
    return nullptr;
}
}  // namespace smengine

#endif
