// OpenSSL 3's own SM2, SM3, SM4 and base64: the independent implementation that the tests of every
// directory check the system's results against, so that none of them judges our code by itself.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/openssl_ptr.h"

namespace smpeer {

using Bytes = std::vector<uint8_t>;

// Pairs of hexadecimal digits; a lone digit at the end is left out.
Bytes fromHex(std::string_view hex);
std::string toHex(const uint8_t *p, size_t n, bool upper = true);
inline std::string toHex(const Bytes &b, bool upper = true) {
    return toHex(b.data(), b.size(), upper);
}
Bytes bytesOf(std::string_view text);
Bytes randomBytes(size_t n);

Bytes sm3(const Bytes &data);
// SM4 in ECB (iv empty) or CBC, without padding unless PKCS#7 padding is asked for.
Bytes sm4(bool cbc, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data, bool pkcs7 = false);
// 80 00 … padding to whole SM4 blocks, as the cipher machine pads.
Bytes pad8000(Bytes data);

std::string base64(const Bytes &data);
// Standard base64 with "=" padding; false on malformed text.
bool unbase64(std::string_view text, Bytes &out);

using common::OpenSslFree;
using common::Ossl;
using PkeyPtr = Ossl<EVP_PKEY>;

// The SM2 default user ID the system signs with; OpenSSL's own default is empty.
inline constexpr char kDefaultUserId[] = "1234567812345678";

// An SM2 key from its public point 04 || x || y (65 octets) and, when given, its private key d.
// Null when OpenSSL refuses them, so that the test's own check reports it.
PkeyPtr sm2Key(const Bytes &point, const Bytes *d = nullptr);
// A public key from the 136-character public-key text (03 42 00 04 || x || y); null for any
// other text.
PkeyPtr publicKeyFromText(std::string_view text);
// SM2 verification of a DER signature over msg with the default user ID.
bool verify(EVP_PKEY *key, const Bytes &msg, const Bytes &derSignature);
// SM2 encryption in the DER form SEQUENCE { x, y, hash, ciphertext }; throws on failure.
Bytes encryptDer(EVP_PKEY *key, const Bytes &msg);

}  // namespace smpeer
