/* SM2 (GB/T 32918) on the recommended 256-bit curve: key generation, signatures over a digest,
 * public-key encryption and the key-derivation function.
 *
 * Keys and numbers are 32-octet big-endian strings, left-padded with zeros. Ciphertexts are
 * C1 || C3 || C2: x1 || y1 (64 octets, no 0x04 prefix), the 32-octet SM3 check value, and C2 of
 * the plaintext's length. Every random octet comes from OpenSSL's CSPRNG (RAND_bytes). The curve
 * and its tables are built once and shared read-only, so calls may run on several threads.
 *
 * All functions return 0 for success and -1 for failure. Output buffers must not overlap inputs. */
#ifndef SMENGINE_SM2_H
#define SMENGINE_SM2_H

#include <stdint.h>

#include "smengine/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SM2_CIPHER_OVERHEAD 96

/* Signs the digest e = SM3(Z || M) (computed by the caller with cal_sm3) with private key d.
 * Fails for a d outside [1, n - 2]. */
SMENGINE_EXPORT int32_t QP_SM2Sign(const uint8_t *e, int32_t e_len, const uint8_t *d, uint8_t *r, uint8_t *s);

/* 0 when (r, s) is a valid signature of e under the public key (x, y); -1 for every invalid
 * signature, r or s outside [1, n - 1], or a public key that is not a point of the curve. */
SMENGINE_EXPORT int32_t QP_SM2Verify(const uint8_t *e, int32_t e_len, const uint8_t *r, const uint8_t *s,
                                     const uint8_t *x, const uint8_t *y);

/* Encrypts msg (1 or more octets) to the public key (x, y). out receives msg_len + 96 octets and
 * *out_len that length. */
SMENGINE_EXPORT int32_t QP_SM2Encrypt(const uint8_t *msg, int32_t msg_len, const uint8_t *x, const uint8_t *y,
                                      uint8_t *out, int32_t *out_len);

/* Decrypts a ciphertext of more than 96 octets with private key d. out receives ct_len - 96
 * octets and *out_len that length. Fails for C1 off the curve and for a check-value mismatch;
 * on any failure *out_len is 0 and out holds no plaintext (it is wiped after a mismatch). */
SMENGINE_EXPORT int32_t QP_SM2Decrypt(const uint8_t *ct, int32_t ct_len, const uint8_t *d, uint8_t *out,
                                      int32_t *out_len);

/* A new key pair: d uniform in [1, n - 2] whose first octet is 0x80 or more and whose last
 * octet is not 0x00 (stored keys rely on that form), and P = [d]G. */
int32_t sm2_gen_keypair(uint8_t *d, uint8_t *x, uint8_t *y);

/* The key stream KDF(z, klen): SM3(z || ct) for ct = 1, 2, ... as 32-bit big-endian counters,
 * concatenated and cut to klen_bits bits (ceil(klen_bits / 8) octets are written; unused low
 * bits of a partial last octet are zero). */
int32_t sm2_kdf(const uint8_t *z, int32_t z_len, int32_t klen_bits, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
