// SM3 (GB/T 32905) and the SM2 identity prefix Z.
//
// The compression function is fully unrolled: the eight state words rotate their names instead
// of moving, and the message expansion runs four words ahead of the rounds in a 16-word ring.
// Each round's sums are grouped so that the words that arrive last (A and E of the round before)
// join last, which keeps the round's dependency chain at its minimum.
#include <openssl/crypto.h>

#include <cstring>

#include "bytes.h"
#include "sm2_params.h"
#include "smengine/sm3.h"

namespace smengine {
namespace {

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// Round constant T_j rotated left by j, as every round uses it.
constexpr uint32_t roundConstant(unsigned j) {
    uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
    unsigned n = j % 32;
    return n == 0 ? t : (t << n) | (t >> (32 - n));
}

inline uint32_t p0(uint32_t x) {
    return x ^ rotl32(x, 9) ^ rotl32(x, 17);
}
inline uint32_t p1(uint32_t x) {
    return x ^ rotl32(x, 15) ^ rotl32(x, 23);
}
inline uint32_t ff0(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | ((x | y) & z);
}
inline uint32_t gg0(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
}

// W[j] for j >= 16 written over W[j - 16] in the ring.
#define SM3_EXPAND(j)                                                                \
    w[(j)&15] = p1(w[(j)&15] ^ w[((j) + 7) & 15] ^ rotl32(w[((j) + 13) & 15], 15)) ^ \
                rotl32(w[((j) + 3) & 15], 7) ^ w[((j) + 10) & 15]

// One round; the new A lands in D and the new E in H, and the caller renames.
#define SM3_ROUND(A, B, C, D, E, F, G, H, FF, GG, j)              \
    do {                                                          \
        uint32_t a12 = rotl32(A, 12);                             \
        uint32_t at = a12 + roundConstant(j);                     \
        SM_VALUE_BARRIER(at);                                     \
        uint32_t ss1 = rotl32(at + E, 7);                         \
        uint32_t ss2 = ss1 ^ a12;                                 \
        uint32_t wj = w[(j)&15];                                  \
        uint32_t q1 = FF(A, B, C) + D + (wj ^ w[((j) + 4) & 15]); \
        SM_VALUE_BARRIER(q1);                                     \
        uint32_t q2 = GG(E, F, G) + H + wj;                       \
        SM_VALUE_BARRIER(q2);                                     \
        B = rotl32(B, 9);                                         \
        F = rotl32(F, 19);                                        \
        D = q1 + ss2;                                             \
        H = p0(q2 + ss1);                                         \
    } while (0)

#define SM3_ROUNDS4(j, FF, GG)                          \
    SM3_ROUND(a, b, c, d, e, f, g, h, FF, GG, (j));     \
    SM3_ROUND(d, a, b, c, h, e, f, g, FF, GG, (j) + 1); \
    SM3_ROUND(c, d, a, b, g, h, e, f, FF, GG, (j) + 2); \
    SM3_ROUND(b, c, d, a, f, g, h, e, FF, GG, (j) + 3)

#define SM3_ROUNDS4_EXPANDING(j, FF, GG)                \
    SM3_EXPAND((j) + 4);                                \
    SM3_ROUND(a, b, c, d, e, f, g, h, FF, GG, (j));     \
    SM3_EXPAND((j) + 5);                                \
    SM3_ROUND(d, a, b, c, h, e, f, g, FF, GG, (j) + 1); \
    SM3_EXPAND((j) + 6);                                \
    SM3_ROUND(c, d, a, b, g, h, e, f, FF, GG, (j) + 2); \
    SM3_EXPAND((j) + 7);                                \
    SM3_ROUND(b, c, d, a, f, g, h, e, FF, GG, (j) + 3)

void compress(uint32_t state[8], const uint8_t *p, size_t blocks) {
    for (; blocks > 0; --blocks, p += SM3_BLOCK_SIZE) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = loadBE32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

        SM3_ROUNDS4(0, ff0, gg0);
        SM3_ROUNDS4(4, ff0, gg0);
        SM3_ROUNDS4(8, ff0, gg0);
        SM3_ROUNDS4_EXPANDING(12, ff0, gg0);
        SM3_ROUNDS4_EXPANDING(16, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(20, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(24, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(28, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(32, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(36, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(40, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(44, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(48, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(52, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(56, ff1, gg1);
        SM3_ROUNDS4_EXPANDING(60, ff1, gg1);

        state[0] ^= a;
        state[1] ^= b;
        state[2] ^= c;
        state[3] ^= d;
        state[4] ^= e;
        state[5] ^= f;
        state[6] ^= g;
        state[7] ^= h;
    }
}

void reset(sm3_ctx *ctx) {
    std::memset(ctx->pending, 0, sizeof ctx->pending);
    ctx->pending_len = 0;
    std::memcpy(ctx->h, kIv, sizeof kIv);
    ctx->total[0] = ctx->total[1] = 0;
}

void countOctets(sm3_ctx *ctx, size_t len) {
    uint64_t total = (static_cast<uint64_t>(ctx->total[1]) << 32 | ctx->total[0]) + len;
    ctx->total[0] = static_cast<uint32_t>(total);
    ctx->total[1] = static_cast<uint32_t>(total >> 32);
}

bool identityArgsValid(const sm2_public_key *pub, const char *id, int32_t id_len) {
    if (id_len < 0 || id_len > SM2_MAX_ID_LENGTH) return false;
    return id_len == 0 || (pub != nullptr && id != nullptr);
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), hashed as a stream so an identity of
// any permitted length needs no work area.
void identityHash(const sm2_public_key *pub, const char *id, int32_t id_len, uint8_t z[32]) {
    sm3_ctx zctx;
    reset(&zctx);
    uint32_t bits = static_cast<uint32_t>(id_len) * 8;
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    sm3_update(&zctx, entl, sizeof entl);
    sm3_update(&zctx, reinterpret_cast<const uint8_t *>(id), static_cast<size_t>(id_len));
    for (const Octets32 *c : {&kSm2A, &kSm2B, &kSm2Gx, &kSm2Gy}) sm3_update(&zctx, c->data(), 32);
    sm3_update(&zctx, pub->x, sizeof pub->x);
    sm3_update(&zctx, pub->y, sizeof pub->y);
    sm3_final(&zctx);
    sm3_digest(&zctx, z);
}

}  // namespace
}  // namespace smengine

using namespace smengine;

extern "C" int32_t sm3_init(sm3_ctx *ctx, const sm2_public_key *pub, const char *id, int32_t id_len) {
    if (ctx == nullptr || !identityArgsValid(pub, id, id_len)) return -1;
    reset(ctx);
    if (id_len > 0) {
        identityHash(pub, id, id_len, ctx->pending);
        ctx->pending_len = SM3_DIGEST_LENGTH;
        ctx->total[0] = SM3_DIGEST_LENGTH;
    }
    return 0;
}

extern "C" void sm3_update(sm3_ctx *ctx, const uint8_t *data, size_t len) {
    if (len == 0) return;
    countOctets(ctx, len);
    if (ctx->pending_len > 0) {
        size_t take = SM3_BLOCK_SIZE - ctx->pending_len;
        if (take > len) take = len;
        std::memcpy(ctx->pending + ctx->pending_len, data, take);
        ctx->pending_len += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        if (ctx->pending_len < SM3_BLOCK_SIZE) return;
        compress(ctx->h, ctx->pending, 1);
        ctx->pending_len = 0;
    }
    size_t blocks = len / SM3_BLOCK_SIZE;
    compress(ctx->h, data, blocks);
    data += blocks * SM3_BLOCK_SIZE;
    len -= blocks * SM3_BLOCK_SIZE;
    if (len > 0) std::memcpy(ctx->pending, data, len);
    ctx->pending_len = static_cast<uint32_t>(len);
}

extern "C" void sm3_final(sm3_ctx *ctx) {
    uint64_t bits = (static_cast<uint64_t>(ctx->total[1]) << 32 | ctx->total[0]) << 3;
    uint32_t n = ctx->pending_len;
    ctx->pending[n++] = 0x80;
    if (n > SM3_BLOCK_SIZE - 8) {
        std::memset(ctx->pending + n, 0, SM3_BLOCK_SIZE - n);
        compress(ctx->h, ctx->pending, 1);
        n = 0;
    }
    std::memset(ctx->pending + n, 0, SM3_BLOCK_SIZE - 8 - n);
    storeBE32(ctx->pending + SM3_BLOCK_SIZE - 8, static_cast<uint32_t>(bits >> 32));
    storeBE32(ctx->pending + SM3_BLOCK_SIZE - 4, static_cast<uint32_t>(bits));
    compress(ctx->h, ctx->pending, 1);
    // The pending block held message octets, which may be secret (key material is hashed too).
    OPENSSL_cleanse(ctx->pending, sizeof ctx->pending);
    ctx->pending_len = 0;
}

extern "C" void sm3_digest(const sm3_ctx *ctx, uint8_t digest[SM3_DIGEST_LENGTH]) {
    for (int i = 0; i < 8; ++i) storeBE32(digest + 4 * i, ctx->h[i]);
}

extern "C" int32_t cal_sm3(const sm2_public_key *pub, const char *id, int32_t id_len, const uint8_t *msg,
                           int32_t msg_len, uint8_t *digest, uint32_t *digest_len) {
    if (digest == nullptr || msg_len < 0 || (msg == nullptr && msg_len > 0)) return -1;
    sm3_ctx ctx;
    if (sm3_init(&ctx, pub, id, id_len) != 0) return -1;
    if (msg_len > 0) sm3_update(&ctx, msg, static_cast<size_t>(msg_len));
    sm3_final(&ctx);
    sm3_digest(&ctx, digest);
    // The digest can be key material (the key store derives its master key this way).
    OPENSSL_cleanse(&ctx, sizeof ctx);
    if (digest_len != nullptr) *digest_len = SM3_DIGEST_LENGTH;
    return 0;
}
