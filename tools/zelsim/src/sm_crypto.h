// The emulator's cryptography, all of it OpenSSL 3's own SM2, SM3 and SM4 through EVP, so that the
// emulator is a peer independent of the key service's engines.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/openssl_ptr.h"

namespace zelsim {

using Pkey = common::PkeyPtr;
using MdCtx = common::MdCtxPtr;

using Bytes = std::vector<uint8_t>;
using Point = std::array<uint8_t, 64>;  // x ‖ y
using Scalar = std::array<uint8_t, 32>;
using Block = std::array<uint8_t, 16>;

// SM2 keys.
Pkey sm2Generate();
Pkey sm2FromPrivate(const Scalar &d);                // null when d is not a valid private key
Pkey sm2FromPublic(std::span<const uint8_t> point);  // 04 ‖ x ‖ y or x ‖ y; null when not on the curve
std::optional<Scalar> sm2Private(EVP_PKEY *key);
std::optional<Point> sm2Public(EVP_PKEY *key);

// The signer identity value Z of GB/T 32918.2 for an ID and public point.
std::array<uint8_t, 32> sm2Z(std::string_view id, const Point &pub);
// Signs or verifies a 32-octet digest e; signatures are DER SEQUENCE { r, s }.
std::optional<Bytes> sm2SignDigest(EVP_PKEY *key, std::span<const uint8_t> e);
bool sm2VerifyDigest(EVP_PKEY *key, std::span<const uint8_t> e, std::span<const uint8_t> sig);
// Ciphertexts are DER SEQUENCE { x, y, hash, ciphertext }; decryption also takes the raw form
// C1 ‖ C3 ‖ C2 (C1 with or without its 04 octet).
std::optional<Bytes> sm2Encrypt(EVP_PKEY *key, std::span<const uint8_t> plain);
std::optional<Bytes> sm2Decrypt(EVP_PKEY *key, std::span<const uint8_t> cipher);

// SM3.
MdCtx sm3Begin();
bool sm3Update(EVP_MD_CTX *ctx, std::span<const uint8_t> data);
std::optional<std::array<uint8_t, 32>> sm3Finish(EVP_MD_CTX *ctx);

// SM4 without padding: ECB over whole blocks, CBC from an initial vector.
std::optional<Bytes> sm4Ecb(const Block &key, std::span<const uint8_t> in, bool encrypt);
std::optional<Bytes> sm4CbcEncrypt(const Block &key, const Block &iv, std::span<const uint8_t> in);

void wipe(void *p, size_t n);

}  // namespace zelsim
