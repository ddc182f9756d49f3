// OpenSSL 3's own SM2, SM3 and SM4, the independent implementation the engine is tested against.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;
using Octets32 = std::array<uint8_t, 32>;

Bytes fromHex(std::string_view hex);
std::string toHex(const uint8_t *p, size_t n);
inline std::string toHex(const Bytes &b) { return toHex(b.data(), b.size()); }
Bytes randomBytes(size_t n);

Bytes sm3(const Bytes &data);
// SM4 in "ECB" or "CBC" without padding.
Bytes sm4(const char *mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data);

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct Sm2Key {
    Octets32 d{}, x{}, y{};
    PkeyPtr pkey;
};

// A fresh key pair made by OpenSSL.
Sm2Key generate();
// OpenSSL's key for a private key d and its public point (x, y).
PkeyPtr keyFrom(const Octets32 &d, const Octets32 &x, const Octets32 &y);
// A public-only OpenSSL key.
PkeyPtr publicKeyFrom(const Octets32 &x, const Octets32 &y);

// Signature of a message (OpenSSL hashes Z || M with the default user ID), as r and s.
bool sign(EVP_PKEY *key, const Bytes &msg, Octets32 &r, Octets32 &s);
bool verify(EVP_PKEY *key, const Bytes &msg, const Octets32 &r, const Octets32 &s);
// Signature and verification of a ready digest e, without OpenSSL's own hashing.
bool verifyDigest(EVP_PKEY *key, const Bytes &e, const Octets32 &r, const Octets32 &s);

// Encryption in OpenSSL's DER form, converted from and to the engine's raw C1 || C3 || C2.
bool encryptRaw(EVP_PKEY *key, const Bytes &msg, Bytes &raw);
bool decryptRaw(EVP_PKEY *key, const Bytes &raw, Bytes &msg);

// The curve constants of OpenSSL's built-in SM2 group, big-endian.
struct CurveConstants {
    Octets32 p, a, b, gx, gy, n;
};
CurveConstants curveConstants();

} // namespace peer
