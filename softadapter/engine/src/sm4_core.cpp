// SM4 (GB/T 32907): the choice between the table-free code of sm4_gfni.cpp, where the processor
// has GFNI (with AVX-512 or AVX2), and the portable code here, on 32-bit words with the standard's
// byte-wise S-box.
//
// The portable code looks up only the 256-octet S-box: table-driven rounds (S-box and linear
// transform merged into 1 KiB tables) are faster for one block but spread secret-indexed reads over
// far more cache lines. Speed comes instead from keeping each round's dependency chain short and,
// where blocks are independent (ECB, CBC decryption), from running several blocks' rounds side by
// side so that one block's table reads overlap another's arithmetic.
#include "sm4_core.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bytes.h"
#include "sm4_gfni.h"
#include "sm4_tables.h"

namespace smengine {
namespace {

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
    uint32_t x0 = loadBE32(in), x1 = loadBE32(in + 4), x2 = loadBE32(in + 8), x3 = loadBE32(in + 12);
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

void portableExpandKey(const uint8_t key[16], Sm4RoundKeys &enc) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = loadBE32(key + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; ++i) {
        uint32_t t = tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]);
        k[i & 3] ^= t ^ rotl32(t, 13) ^ rotl32(t, 23);
        enc.rk[i] = k[i & 3];
    }
    OPENSSL_cleanse(k, sizeof k);
}

void portableBlocks(const Sm4RoundKeys &keys, const uint8_t *in, uint8_t *out, size_t blocks) {
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes)
        lanes<kLanes>(keys.rk, in, out);
    for (; blocks > 0; --blocks, in += 16, out += 16) oneBlock(keys.rk, in, out);
}

void portableCbcEncrypt(const Sm4RoundKeys &enc, uint8_t iv[16], const uint8_t *in, uint8_t *out,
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

void portableCbcDecrypt(const Sm4RoundKeys &dec, uint8_t iv[16], const uint8_t *in, uint8_t *out,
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

// VEL_SM4_CODE=portable keeps the portable code on any processor, VEL_SM4_CODE=avx2 goes no
// further than GFNI with AVX2; otherwise the best the processor has runs. The tests run every
// version on one machine this way, and it is a way out should one ever misbehave somewhere.
const Sm4GfniCode *chooseCode() {
    const char *setting = std::getenv("VEL_SM4_CODE");
    std::string_view want = setting != nullptr ? setting : "";
    if (want == "portable") return nullptr;
    if (want != "avx2") {
        if (const Sm4GfniCode *code = sm4GfniAvx512()) return code;
    }
    return sm4GfniAvx2();
}

// Null for the portable code; fixed for the life of the process.
const Sm4GfniCode *accelerated() {
    static const Sm4GfniCode *const code = chooseCode();
    return code;
}

}  // namespace

const char *sm4CodeName() {
    const Sm4GfniCode *code = accelerated();
    return code != nullptr ? code->name : "portable";
}

void sm4ExpandKey(const uint8_t key[16], Sm4RoundKeys &enc) {
    if (const Sm4GfniCode *code = accelerated())
        code->expandKey(key, enc.rk);
    else
        portableExpandKey(key, enc);
}

void sm4ReverseKeys(const Sm4RoundKeys &enc, Sm4RoundKeys &dec) {
    for (int i = 0; i < 32; ++i) dec.rk[i] = enc.rk[31 - i];
}

void sm4Block(const Sm4RoundKeys &keys, const uint8_t in[16], uint8_t out[16]) {
    if (const Sm4GfniCode *code = accelerated())
        code->block(keys.rk, in, out);
    else
        oneBlock(keys.rk, in, out);
}

void sm4Blocks(const Sm4RoundKeys &keys, const uint8_t *in, uint8_t *out, size_t blocks) {
    if (const Sm4GfniCode *code = accelerated())
        code->blocks(keys.rk, in, out, blocks);
    else
        portableBlocks(keys, in, out, blocks);
}

void sm4CbcEncrypt(const Sm4RoundKeys &enc, uint8_t iv[16], const uint8_t *in, uint8_t *out, size_t blocks) {
    if (const Sm4GfniCode *code = accelerated())
        code->cbcEncrypt(enc.rk, iv, in, out, blocks);
    else
        portableCbcEncrypt(enc, iv, in, out, blocks);
}

void sm4CbcDecrypt(const Sm4RoundKeys &dec, uint8_t iv[16], const uint8_t *in, uint8_t *out, size_t blocks) {
    if (const Sm4GfniCode *code = accelerated())
        code->cbcDecrypt(dec.rk, iv, in, out, blocks);
    else
        portableCbcDecrypt(dec, iv, in, out, blocks);
}

}  // namespace smengine
