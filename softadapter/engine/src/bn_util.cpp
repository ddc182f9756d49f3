/*
 * Loads 32-octet secrets into libcrypto numbers with a leading marker octet, so every octet is
 * significant and none is skipped, then clears the marker's bit 256. The marked copy is wiped
 * whether or not the load succeeded. store32 writes fixed 32-octet big-endian.
 */
#include "bn_util.h"

#include <openssl/crypto.h>

#include <cstring>

namespace smengine {

bool loadSecret32(BIGNUM *out, const uint8_t in[32]) {
    uint8_t marked[33];
    marked[0] = 1;
    std::memcpy(marked + 1, in, 32);
    // Example: an all-zero input loads as 2^256, and clearing bit 256 leaves 0.
    bool ok = BN_bin2bn(marked, sizeof marked, out) != nullptr && BN_clear_bit(out, 256) == 1;
    OPENSSL_cleanse(marked, sizeof marked);
    return ok;
}

bool loadSecret32Le(BIGNUM *out, const uint8_t in[32]) {
    uint8_t marked[33];
    std::memcpy(marked, in, 32);
    marked[32] = 1;
    bool ok = BN_lebin2bn(marked, sizeof marked, out) != nullptr && BN_clear_bit(out, 256) == 1;
    OPENSSL_cleanse(marked, sizeof marked);
    return ok;
}

bool store32(const BIGNUM *in, uint8_t out[32]) {
    return BN_bn2binpad(in, out, 32) == 32;
}

}  // namespace smengine
