// Ownership and conversion helpers for libcrypto's numbers and points.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace smengine {

struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); } // clears every number it handed out
};
struct BnFree {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct MontFree {
    void operator()(BN_MONT_CTX *m) const { BN_MONT_CTX_free(m); }
};
struct GroupFree {
    void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT *p) const { EC_POINT_clear_free(p); }
};

using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using MontPtr = std::unique_ptr<BN_MONT_CTX, MontFree>;
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;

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

} // namespace smengine
