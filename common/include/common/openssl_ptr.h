// Owners of libcrypto's objects. Numbers and points may hold secrets (private keys, nonces, shared
// points), so they are always released with the forms that wipe them first. Users link libcrypto
// themselves; this header adds nothing to the library's own link.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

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

// One deleter for every libcrypto type, chosen by the pointer's type, for code (tests and peers
// above all) that holds many kinds of object and would rather name the type alone: Ossl<X509>.
struct OpenSslFree {
    void operator()(BIGNUM *p) const noexcept { BN_clear_free(p); }
    void operator()(EVP_PKEY *p) const noexcept { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const noexcept { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX *p) const noexcept { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX *p) const noexcept { EVP_CIPHER_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD *p) const noexcept { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM *p) const noexcept { OSSL_PARAM_free(p); }
    void operator()(X509 *p) const noexcept { X509_free(p); }
    void operator()(X509_REQ *p) const noexcept { X509_REQ_free(p); }
    void operator()(X509_CRL *p) const noexcept { X509_CRL_free(p); }
    void operator()(X509_NAME *p) const noexcept { X509_NAME_free(p); }
    void operator()(X509_EXTENSION *p) const noexcept { X509_EXTENSION_free(p); }
    void operator()(ASN1_INTEGER *p) const noexcept { ASN1_INTEGER_free(p); }
};
template <typename T>
using Ossl = std::unique_ptr<T, OpenSslFree>;

}  // namespace common
