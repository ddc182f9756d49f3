/* SM3 hash (GB/T 32905), with the SM2 identity prefix Z that SM2 signing and verification hash
 * in front of the message.
 *
 * All state lives in the caller's sm3_ctx; the functions are safe on any number of threads. */
#ifndef SMENGINE_SM3_H
#define SMENGINE_SM3_H

#include <stddef.h>
#include <stdint.h>

#include "smengine/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SM3_DIGEST_LENGTH 32
#define SM3_BLOCK_SIZE 64

/* The longest identity whose bit length still fits the 16-bit ENTL field of Z. */
#define SM2_MAX_ID_LENGTH 8191

/* The SM2 default user ID, "1234567812345678". */
#define SM2_DEFAULT_ID "1234567812345678"
#define SM2_DEFAULT_ID_LENGTH 16

/* An SM2 public key as the identity prefix receives it. */
typedef struct sm2_public_key {
    int32_t bits;  /* key size, always 256 */
    uint8_t x[32]; /* big-endian */
    uint8_t y[32]; /* big-endian */
} sm2_public_key;

typedef struct sm3_ctx {
    uint8_t pending[SM3_BLOCK_SIZE]; /* message octets not yet compressed */
    uint32_t pending_len;            /* valid octets in pending, 0..63 */
    uint32_t h[8];                   /* chaining value; the digest after sm3_final */
    uint32_t total[2];               /* octets absorbed: low word, high word */
} sm3_ctx;

/* Starts a hash. With id_len above 0 it computes Z from the identity and the public key and
 * queues Z as the first 32 message octets, so that what follows is hashed as Z || message; with
 * id_len 0 neither pub nor id is read. Returns 0, or -1 for a null ctx, a negative id_len, an
 * identity longer than SM2_MAX_ID_LENGTH or a missing pub/id when id_len is above 0. */
int32_t sm3_init(sm3_ctx *ctx, const sm2_public_key *pub, const char *id, int32_t id_len);

void sm3_update(sm3_ctx *ctx, const uint8_t *data, size_t len);

/* Pads and compresses the last block; the digest is then the chaining value (big-endian words). */
void sm3_final(sm3_ctx *ctx);

/* Writes the digest of a finished context as 32 octets. */
void sm3_digest(const sm3_ctx *ctx, uint8_t digest[SM3_DIGEST_LENGTH]);

/* SM3(Z || msg) when id_len is above 0, SM3(msg) when it is 0. Writes 32 octets to digest and,
 * when digest_len is given, sets it to 32. Returns 0, or -1 (nothing written) for bad arguments
 * as sm3_init, a negative msg_len, or a null msg with msg_len above 0. */
SMENGINE_EXPORT int32_t cal_sm3(const sm2_public_key *pub, const char *id, int32_t id_len, const uint8_t *msg,
                                int32_t msg_len, uint8_t *digest, uint32_t *digest_len);

#ifdef __cplusplus
}
#endif

#endif
