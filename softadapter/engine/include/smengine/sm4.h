/* SM4 block cipher (GB/T 32907) in ECB and CBC modes, PKCS #5 padding and the SM4 CBC-MAC.
 *
 * The modes add no padding: they work on whole 16-octet blocks and ignore a trailing partial
 * block, so callers pad first. Input and output may be the same buffer. Round keys live on the
 * stack of each call and are wiped before it returns. */
#ifndef SMENGINE_SM4_H
#define SMENGINE_SM4_H

#include <stdint.h>

#include "smengine/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SM4_KEY_LENGTH 16
#define SM4_BLOCK_SIZE 16

/* Encrypts (enc non-zero) or decrypts (enc 0) len/16 blocks independently. Returns 0, or -1
 * for a null key, a negative len, or null buffers with len of a block or more. */
SMENGINE_EXPORT int32_t SM4_ECB(const uint8_t *key, const uint8_t *in, int32_t len, uint8_t *out,
                                int32_t enc);

/* CBC over len/16 blocks: mode 1 encrypts, any other value decrypts. On return iv holds the
 * last ciphertext block, so a caller can continue the chain or read a CBC-MAC from it.
 * Returns 0, or -1 for null arguments. */
SMENGINE_EXPORT int32_t SM4_CBC(int32_t mode, const uint8_t *key, uint8_t *iv, const uint8_t *in,
                                uint32_t len, uint8_t *out);

/* Appends n octets of value n, n = 16 - len % 16, to the len octets in buf (capacity cap).
 * Returns 0 with *padded_len = len + n, or -1 without writing when cap is too small. */
int32_t pkcs5_pad(uint8_t *buf, uint32_t len, uint32_t cap, uint32_t *padded_len);

/* Drops the padding: n = the last octet must be 1 to 16, at most len, and the last n octets must
 * all be n; then *plain_len = len - n. Anything else (len 0 included) fails with -1. */
int32_t pkcs5_unpad(const uint8_t *buf, uint32_t len, uint32_t *plain_len);

/* The SM4 CBC-MAC of the message: PKCS #5 padding, CBC encryption under key with an all-zero
 * initial vector, the last ciphertext block. Returns 0, or -1 for null arguments. */
int32_t sm4_cbc_mac(const uint8_t *key, const uint8_t *in, uint32_t len, uint8_t mac[16]);

#ifdef __cplusplus
}
#endif

#endif
