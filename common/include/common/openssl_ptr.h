// Owners of libcrypto's objects. Numbers and points may hold secrets (private keys, nonces, shared
// points), so they are always released with the forms that wipe them first. Users link libcrypto
// themselves; this header adds nothing to the library's own link.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>

#include "common/deleters.h"

namespace common {

template <typename T, auto Release>
using OwnedBy = std::unique_ptr<T, FreeWith<Release>>;

using BnPtr = OwnedBy<BIGNUM, BN_clear_free>;
using BnCtxPtr = OwnedBy<BN_CTX, BN_CTX_free>;  // clears every number it handed out
using BnMontCtxPtr = OwnedBy<BN_MONT_CTX, BN_MONT_CTX_free>;
using EcGroupPtr = OwnedBy<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = OwnedBy<EC_POINT, EC_POINT_clear_free>;
using PkeyPtr = OwnedBy<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OwnedBy<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = OwnedBy<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = OwnedBy<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using ParamBldPtr = OwnedBy<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OwnedBy<OSSL_PARAM, OSSL_PARAM_free>;

}  // namespace common
