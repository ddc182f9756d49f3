/*
 * Supplies the OpenSSL-side helpers the adapter tests compare against. publicKeyFromText turns a
 * null parse into an exception. masterKey derives the store's 16-octet key from a pass phrase.
 * publicPointOf multiplies the SM2 base point by a private scalar and returns the uncompressed
 * point.
 */
#include "ossl_peer.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace ossl {

PkeyPtr publicKeyFromText(std::string_view text) {
    PkeyPtr key = smpeer::publicKeyFromText(text);
    if (!key) throw std::runtime_error("not a public-key text: " + std::string(text));
    return key;
}

Bytes masterKey(std::string_view passphrase) {
    const Bytes h = sm3(bytesOf(passphrase));
    Bytes key(16);
    // Folds the 32-octet SM3 digest in half: key octet i is h[i] XOR h[i+16], so octet 0 is
    // h[0]^h[16] and octet 15 is h[15]^h[31].
    for (size_t i = 0; i < 16; ++i) key[i] = h[i] ^ h[16 + i];
    return key;
}

Bytes publicPointOf(const Bytes &d) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> k(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr),
                                                  BN_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(g.get()), EC_POINT_free);
    // d is read as a big-endian unsigned integer. Passing only the first scalar makes EC_POINT_mul
    // compute [d]G.
    if (!g || !k || !p || EC_POINT_mul(g.get(), p.get(), k.get(), nullptr, nullptr, nullptr) != 1)
        throw std::runtime_error("EC_POINT_mul");
    // The uncompressed form is one prefix octet plus 32 octets of x and 32 of y, 65 in all; any
    // other written length is refused.
    Bytes out(65);
    if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                           nullptr) != 65)
        throw std::runtime_error("EC_POINT_point2oct");
    return out;
}

}  // namespace ossl
