// OpenSSL 3's SM2, SM3, SM4 and base64: the independent implementation the key store and the
// adapter are checked against.
#pragma once

#include <string_view>

#include "testsupport/sm_peer.h"

namespace ossl {

using smpeer::base64;
using smpeer::Bytes;
using smpeer::bytesOf;
using smpeer::encryptDer;
using smpeer::fromHex;
using smpeer::PkeyPtr;
using smpeer::randomBytes;
using smpeer::sm3;
using smpeer::sm4;
using smpeer::toHex;
using smpeer::unbase64;
using smpeer::verify;

// A public key from the 136-character public-key text; throws for a text that OpenSSL does not
// take as an SM2 public key, as the key-generation tests check.
PkeyPtr publicKeyFromText(std::string_view text);

// The key store's master key for a pass phrase: SM3 folded onto 16 octets.
Bytes masterKey(std::string_view passphrase);

// The public point [d]G as 04 || x || y.
Bytes publicPointOf(const Bytes &d);

}  // namespace ossl
