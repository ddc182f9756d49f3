// OpenSSL 3's own SM2, SM3 and SM4, the independent implementation the engine is tested against.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/sm_peer.h"

namespace peer {

using smpeer::Bytes;
using Octets32 = std::array<uint8_t, 32>;

using smpeer::fromHex;
using smpeer::randomBytes;
using smpeer::sm3;
// Lower-case hexadecimal, as the standards print their examples.
inline std::string toHex(const uint8_t *p, size_t n) {
    return smpeer::toHex(p, n, false);
}
inline std::string toHex(const Bytes &b) {
    return toHex(b.data(), b.size());
}

// SM4 in "ECB" or "CBC" without padding.
inline Bytes sm4(const char *mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data) {
    return smpeer::sm4(std::string_view(mode) == "CBC", encrypt, key, iv, data);
}

using smpeer::PkeyPtr;

struct Sm2Key {
    Octets32 d{}, x{}, y{};
    PkeyPtr pkey;
};

// A fresh key pair made by OpenSSL.
Sm2Key generate();
// OpenSSL's key for a private key d and its public point (x, y).
PkeyPtr keyFrom(const Octets32 &d, const Octets32 &x, const Octets32 &y);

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

}  // namespace peer
