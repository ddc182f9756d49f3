// The SM2 curve as the engine uses it: libcrypto's group, the Montgomery contexts for p and n, a
// few derived constants and the fixed-base table for [k]G. Everything is built on first use and
// then only read, so one instance serves every call on every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bn_util.h"

namespace smengine {

// [k]G is computed from k's signed odd digits of kWindowBits bits each, one table per digit
// position holding the odd multiples 1, 3, ..., 2^kWindowBits - 1 of 2^(kWindowBits * i) G.
inline constexpr int kWindowBits = 6;
inline constexpr int kWindows = 43;  // 42 full windows and a top digit below 16
inline constexpr int kTableEntries = 1 << (kWindowBits - 1);
inline constexpr int kLimbs = 4;  // 64-bit limbs of a field element

// One affine point in Montgomery form, little-endian 64-bit limbs.
struct TableEntry {
    uint64_t x[kLimbs];
    uint64_t y[kLimbs];
};

class Sm2Curve {
  public:
    // The shared instance, or null if it could not be built (out of memory).
    static const Sm2Curve *get();

    EC_GROUP *group() const { return group_.get(); }
    const BIGNUM *p() const { return p_.get(); }
    const BIGNUM *n() const { return n_.get(); }
    BN_MONT_CTX *montP() const { return montP_.get(); }
    BN_MONT_CTX *montN() const { return montN_.get(); }
    const BIGNUM *pMinus2() const { return pMinus2_.get(); }
    const BIGNUM *nMinus2() const { return nMinus2_.get(); }
    const BIGNUM *oneMont() const { return oneMont_.get(); }  // 1 in Montgomery form mod p
    const BIGNUM *threeMont() const { return threeMont_.get(); }
    const BIGNUM *bMont() const { return bMont_.get(); }  // the curve's b, Montgomery form

    // Little-endian limbs of p and n, for the limb-level helpers.
    const uint64_t *pLimbs() const { return pLimbs_; }
    const uint64_t *nLimbs() const { return nLimbs_; }

    // Table of window i.
    const TableEntry *window(int i) const { return table_.data() + static_cast<size_t>(i) * kTableEntries; }

    Sm2Curve(const Sm2Curve &) = delete;
    Sm2Curve &operator=(const Sm2Curve &) = delete;

  private:
    Sm2Curve() = default;
    bool build();
    bool buildTable(BN_CTX *ctx);

    GroupPtr group_;
    BnPtr p_, n_, pMinus2_, nMinus2_, oneMont_, threeMont_, bMont_;
    MontPtr montP_, montN_;
    uint64_t pLimbs_[kLimbs] = {};
    uint64_t nLimbs_[kLimbs] = {};
    std::vector<TableEntry> table_;
};

}  // namespace smengine
