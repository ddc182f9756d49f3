// Signing with the nonces from a given source: QP_SM2Sign draws them from RAND_bytes; the
// constant-time test gives its own, marked secret for valgrind.
#pragma once

#include <cstdint>

namespace smengine {

// Writes a nonce k in [1, n - 1]; false when it cannot.
using NonceSource = bool (*)(uint8_t k[32], void *arg);

bool signDigestWith(const uint8_t *e, int32_t e_len, const uint8_t d[32], NonceSource nonce, void *arg,
                    uint8_t r[32], uint8_t s[32]);

}  // namespace smengine
