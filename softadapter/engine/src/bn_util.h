// Ownership and conversion helpers for libcrypto's numbers and points.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/openssl_ptr.h"

namespace smengine {

using BnCtxPtr = common::BnCtxPtr;  // clears every number it handed out
using BnPtr = common::BnPtr;
using MontPtr = common::BnMontCtxPtr;
using GroupPtr = common::EcGroupPtr;
using PointPtr = common::EcPointPtr;

// BN_CTX_start/BN_CTX_end for one scope; get() returns null once the context runs out of memory
// (and every later get() too), so callers check only the last number they took.
class BnFrame {
  public:
    explicit BnFrame(BN_CTX *ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
    ~BnFrame() { BN_CTX_end(ctx_); }
    BnFrame(const BnFrame &) = delete;
    BnFrame &operator=(const BnFrame &) = delete;
    BIGNUM *get() { return BN_CTX_get(ctx_); }

  private:
    BN_CTX *ctx_;
};

// Loads a secret 32-octet big-endian number without a data-dependent loop: the plain loaders skip
// leading zero octets one by one, which would time the number's length. A marker octet in front
// keeps every octet significant; clearing the marker's bit afterwards leaves the number.
bool loadSecret32(BIGNUM *out, const uint8_t in[32]);

// Little-endian form of loadSecret32, for limbs kept in tables.
bool loadSecret32Le(BIGNUM *out, const uint8_t in[32]);

// Writes a number below 2^256 as 32 big-endian octets, left-padded with zeros.
bool store32(const BIGNUM *in, uint8_t out[32]);

}  // namespace smengine
