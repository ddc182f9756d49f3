// OpenSSL 3's SM2, SM3, SM4 and base64: the independent implementation the key store and the
// adapter are checked against.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ossl {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(std::string_view hex);
std::string toHex(const uint8_t *p, size_t n, bool upper = true);
inline std::string toHex(const Bytes &b, bool upper = true) { return toHex(b.data(), b.size(), upper); }
Bytes randomBytes(size_t n);
Bytes bytesOf(std::string_view text);

Bytes sm3(const Bytes &data);
// SM4 without padding unless asked; iv empty for ECB.
Bytes sm4(bool cbc, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data, bool pkcs5 = false);

// The key store's master key for a pass phrase: SM3 folded onto 16 octets.
Bytes masterKey(std::string_view passphrase);

std::string base64(const Bytes &data);
// Standard base64 with "=" padding; false on malformed text.
bool unbase64(std::string_view text, Bytes &out);

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A public key from the 136-character public-key text (03 42 00 04 || x || y).
PkeyPtr publicKeyFromText(std::string_view text);
// The public point [d]G as 04 || x || y.
Bytes publicPointOf(const Bytes &d);
// SM2 verification of a DER signature over msg with the default user ID.
bool verify(EVP_PKEY *key, const Bytes &msg, const Bytes &derSignature);
// SM2 encryption in the DER form SEQUENCE { x, y, hash, ciphertext }.
Bytes encryptDer(EVP_PKEY *key, const Bytes &msg);

}  // namespace ossl
