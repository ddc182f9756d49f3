// SM4 (GB/T 32907) on 32-bit words with the standard's byte-wise S-box.
//
// Only the 256-octet S-box is looked up: table-driven rounds (S-box and linear transform merged
// into 1 KiB tables) are faster for one block but spread secret-indexed reads over far more
// cache lines. Speed comes instead from keeping each round's dependency chain short and, where
// blocks are independent (ECB, CBC decryption), from running several blocks' rounds side by side
// so that one block's table reads overlap another's arithmetic.
#include "sm4_core.h"

#include <openssl/crypto.h>

#include <cstring>

#include "bytes.h"

namespace smengine {
namespace {

alignas(64) constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t kCk[32] = {
    0x00070e15, 0x1c232a31, 0x383f464d, 0x545b6269, 0x70777e85, 0x8c939aa1, 0xa8afb6bd, 0xc4cbd2d9,
    0xe0e7eef5, 0xfc030a11, 0x181f262d, 0x343b4249, 0x50575e65, 0x6c737a81, 0x888f969d, 0xa4abb2b9,
    0xc0c7ced5, 0xdce3eaf1, 0xf8ff060d, 0x141b2229, 0x30373e45, 0x4c535a61, 0x686f767d, 0x848b9299,
    0xa0a7aeb5, 0xbcc3cad1, 0xd8dfe6ed, 0xf4fb0209, 0x10171e25, 0x2c333a41, 0x484f565d, 0x646b7279,
};

// The S-box on each octet of a word. The third octet needs a shift and a zero-extension before
// its read, so the other three are combined first and it joins last.
inline uint32_t tau(uint32_t x) {
    uint32_t s2 = static_cast<uint32_t>(kSbox[(x >> 16) & 0xff]) << 16;
    uint32_t rest = static_cast<uint32_t>(kSbox[x >> 24]) << 24 |
                    static_cast<uint32_t>(kSbox[(x >> 8) & 0xff]) << 8 | kSbox[x & 0xff];
    SM_VALUE_BARRIER(rest);
    return rest | s2;
}

// a ^ L(tau(x)), with the five-term xor as a tree rather than a chain.
inline uint32_t roundF(uint32_t a, uint32_t x) {
    uint32_t t = tau(x);
    uint32_t u = t ^ rotl32(t, 2);
    uint32_t v = rotl32(t, 10) ^ rotl32(t, 18);
    uint32_t w = a ^ rotl32(t, 24);
    SM_VALUE_BARRIER(u);
    SM_VALUE_BARRIER(v);
    SM_VALUE_BARRIER(w);
    uint32_t uv = u ^ v;
    SM_VALUE_BARRIER(uv);
    return uv ^ w;
}

// The 32 rounds on one block held in words; on return x0..x3 hold the output words in order.
inline void rounds(const uint32_t *rk, uint32_t &x0, uint32_t &x1, uint32_t &x2, uint32_t &x3) {
    // Each round's input is the xor of the three words before it and the round key; the word
    // made by the previous round joins last, so only one xor waits for it.
    uint32_t a = x0, b = x1, c = x2, d = x3;
    for (int i = 0; i < 32; i += 4) {
        uint32_t early = b ^ c ^ rk[i];
        SM_VALUE_BARRIER(early);
        a = roundF(a, early ^ d);
        early = c ^ d ^ rk[i + 1];
        SM_VALUE_BARRIER(early);
        b = roundF(b, early ^ a);
        early = d ^ a ^ rk[i + 2];
        SM_VALUE_BARRIER(early);
        c = roundF(c, early ^ b);
        early = a ^ b ^ rk[i + 3];
        SM_VALUE_BARRIER(early);
        d = roundF(d, early ^ c);
    }
    x0 = d;
    x1 = c;
    x2 = b;
    x3 = a;
}

void oneBlock(const uint32_t *rk, const uint8_t *in, uint8_t *out) {
    uint32_t x0 = loadBE32(in), x1 = loadBE32(in + 4), x2 = loadBE32(in + 8),
             x3 = loadBE32(in + 12);
    rounds(rk, x0, x1, x2, x3);
    storeBE32(out, x0);
    storeBE32(out + 4, x1);
    storeBE32(out + 8, x2);
    storeBE32(out + 12, x3);
}

// One round for N independent blocks: a ^= L(tau(b ^ c ^ d ^ k)) in each.
template <int N>
inline void laneRound(uint32_t (&a)[N], const uint32_t (&b)[N], const uint32_t (&c)[N],
                      const uint32_t (&d)[N], uint32_t k) {
    for (int l = 0; l < N; ++l) {
        uint32_t t = tau(b[l] ^ c[l] ^ d[l] ^ k);
        a[l] ^= t ^ rotl32(t, 2) ^ rotl32(t, 10) ^ rotl32(t, 18) ^ rotl32(t, 24);
    }
}

// The rounds of N independent blocks in lockstep, so that one block's table reads overlap the
// others' arithmetic. The words keep fixed names (no indexing by round) so that the compiler can
// hold them all in registers.
template <int N>
void lanes(const uint32_t *rk, const uint8_t *in, uint8_t *out) {
    uint32_t a[N], b[N], c[N], d[N];
    for (int l = 0; l < N; ++l) {
        a[l] = loadBE32(in + 16 * l);
        b[l] = loadBE32(in + 16 * l + 4);
        c[l] = loadBE32(in + 16 * l + 8);
        d[l] = loadBE32(in + 16 * l + 12);
    }
    for (int i = 0; i < 32; i += 4) {
        laneRound(a, b, c, d, rk[i]);
        laneRound(b, c, d, a, rk[i + 1]);
        laneRound(c, d, a, b, rk[i + 2]);
        laneRound(d, a, b, c, rk[i + 3]);
    }
    for (int l = 0; l < N; ++l) {
        storeBE32(out + 16 * l, d[l]);
        storeBE32(out + 16 * l + 4, c[l]);
        storeBE32(out + 16 * l + 8, b[l]);
        storeBE32(out + 16 * l + 12, a[l]);
    }
}

constexpr size_t kLanes = 4;

} // namespace

void sm4ExpandKey(const uint8_t key[16], Sm4RoundKeys &enc) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = loadBE32(key + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; ++i) {
        uint32_t t = tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]);
        k[i & 3] ^= t ^ rotl32(t, 13) ^ rotl32(t, 23);
        enc.rk[i] = k[i & 3];
    }
    OPENSSL_cleanse(k, sizeof k);
}

void sm4ReverseKeys(const Sm4RoundKeys &enc, Sm4RoundKeys &dec) {
    for (int i = 0; i < 32; ++i) dec.rk[i] = enc.rk[31 - i];
}

void sm4Block(const Sm4RoundKeys &keys, const uint8_t in[16], uint8_t out[16]) {
    oneBlock(keys.rk, in, out);
}

void sm4Blocks(const Sm4RoundKeys &keys, const uint8_t *in, uint8_t *out, size_t blocks) {
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes)
        lanes<kLanes>(keys.rk, in, out);
    for (; blocks > 0; --blocks, in += 16, out += 16) oneBlock(keys.rk, in, out);
}

void sm4CbcEncrypt(const Sm4RoundKeys &enc, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t blocks) {
    // Each block waits for the one before, so the chain stays in registers rather than going
    // through memory between blocks.
    uint32_t c0 = loadBE32(iv), c1 = loadBE32(iv + 4), c2 = loadBE32(iv + 8), c3 = loadBE32(iv + 12);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        c0 ^= loadBE32(in);
        c1 ^= loadBE32(in + 4);
        c2 ^= loadBE32(in + 8);
        c3 ^= loadBE32(in + 12);
        rounds(enc.rk, c0, c1, c2, c3);
        storeBE32(out, c0);
        storeBE32(out + 4, c1);
        storeBE32(out + 8, c2);
        storeBE32(out + 12, c3);
    }
    storeBE32(iv, c0);
    storeBE32(iv + 4, c1);
    storeBE32(iv + 8, c2);
    storeBE32(iv + 12, c3);
}

void sm4CbcDecrypt(const Sm4RoundKeys &dec, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t blocks) {
    // The ciphertext is copied before any output is written, so in and out may coincide.
    uint8_t cipher[16 * kLanes], plain[16 * kLanes], prev[16];
    std::memcpy(prev, iv, 16);
    while (blocks > 0) {
        size_t n = blocks < kLanes ? 1 : kLanes;
        std::memcpy(cipher, in, 16 * n);
        if (n == kLanes)
            lanes<kLanes>(dec.rk, cipher, plain);
        else
            oneBlock(dec.rk, cipher, plain);
        for (size_t b = 0; b < n; ++b) {
            const uint8_t *before = b == 0 ? prev : cipher + 16 * (b - 1);
            for (int i = 0; i < 16; ++i) out[16 * b + i] = plain[16 * b + i] ^ before[i];
        }
        std::memcpy(prev, cipher + 16 * (n - 1), 16);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    std::memcpy(iv, prev, 16);
    OPENSSL_cleanse(plain, sizeof plain);
}

} // namespace smengine
