// Readers for the fields that follow the status in the machine's replies. Each takes the reply's
// reader and the caller's buffers; a count larger than the caller's capacity gives -6, a count
// larger than what actually arrived (or a malformed field) gives -9. Nothing is written before
// both checks have passed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_reader.h"

namespace zel {

enum class CountField { d4, x3, b2 };

// A count field followed by that many octets, copied to out; *count holds the capacity on entry.
int32_t readCounted(platform::ByteReader &r, CountField kind, uint8_t *out, int32_t *count);
// Exactly n octets into a buffer of capacity *count.
int32_t readFixed(platform::ByteReader &r, size_t n, uint8_t *out, int32_t *count);
// D4 n and n hexadecimal characters of x ‖ y, written as "03420004" and those characters.
int32_t readPublicKey(platform::ByteReader &r, char *out, int32_t *count);
// A key token (33 characters, or 65 when allowLong and it starts with 'L') and a 16-octet check
// value. The token is NUL-terminated when the buffer has room for it.
int32_t readTokenAndCheckValue(platform::ByteReader &r, bool allowLong, char *token, int32_t *tokenLen,
                               uint8_t *kcv);
// D4 n, n octets (returned as 2n hexadecimal characters), then a token and check value.
int32_t readSessionKey(platform::ByteReader &r, char *cipherHex, int32_t *hexLen, char *token,
                       int32_t *tokenLen, uint8_t *kcv);
// D4 n, n octets, then a token (33 or 65) and check value.
int32_t readDataAndToken(platform::ByteReader &r, uint8_t *data, int32_t *dataLen, char *token,
                         int32_t *tokenLen, uint8_t *kcv);
// 64 characters of private key and 128 of public key, written in their 136-character forms.
int32_t readKeyPair(platform::ByteReader &r, char *pri, int32_t *priLen, char *pub, int32_t *pubLen);
// SM3 intermediate state: D4 m and m octets into a buffer of stateCap octets.
int32_t readHashState(platform::ByteReader &r, uint8_t *state, size_t stateCap, size_t &m);
int32_t readDigest(platform::ByteReader &r, uint8_t *digest);
// One symmetric chunk: a format character ('0' binary, else hexadecimal), X3 n, then n octets or
// 2n characters, written to dest which has room for room octets.
int32_t readSymChunk(platform::ByteReader &r, uint8_t *dest, size_t room, size_t &n);
// 2 * size hexadecimal characters of one random block.
int32_t readRandomBlock(platform::ByteReader &r, size_t size, char *out);

}  // namespace zel
