// OpenSSL 3 as the independent maker and reader of certificates, requests and revocation lists for
// derkit's record tests: keys, names, signing (SM2 with the system's default user ID), DER out of
// OpenSSL's objects and back into them.
#pragma once

#include "test_util.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/openssl_ptr.h"

namespace derkit_test {

using common::Ossl;

inline Ossl<EVP_PKEY> newKey(const char *type) {
    if (std::string(type) == "RSA")
        return Ossl<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    if (std::string(type) == "EC") return Ossl<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    return Ossl<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
}

// SM2 with SM3 over data, with the default user ID "1234567812345678": the DER signature.
inline Bytes sm2Sign(EVP_PKEY *key, const Bytes &data) {
    Ossl<EVP_MD_CTX> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    static const char kId[] = "1234567812345678";
    size_t len = 0;
    Bytes sig(80);
    if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1 ||
        EVP_PKEY_CTX_set1_id(pctx, kId, 16) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()) != 1)
        return {};
    sig.resize(len);
    if (EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1) return {};
    sig.resize(len);
    return sig;
}

// ECDSA or RSA with SHA-256 over data.
inline Bytes sha256Sign(EVP_PKEY *key, const Bytes &data) {
    Ossl<EVP_MD_CTX> md(EVP_MD_CTX_new());
    size_t len = 0;
    if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()) != 1)
        return {};
    Bytes sig(len);
    if (EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1) return {};
    sig.resize(len);
    return sig;
}

template <class T, class F>
Bytes derOf(const T *object, F i2d) {
    unsigned char *der = nullptr;
    const int n = i2d(object, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}
inline Bytes derOf(const X509 *x) {
    return derOf(x, i2d_X509);
}
inline Bytes derOf(const X509_REQ *r) {
    return derOf(r, i2d_X509_REQ);
}
inline Bytes derOf(const X509_CRL *c) {
    return derOf(c, i2d_X509_CRL);
}
inline Bytes derOf(const X509_NAME *n) {
    return derOf(n, i2d_X509_NAME);
}
inline Bytes publicKeyInfoOf(const EVP_PKEY *k) {
    return derOf(k, i2d_PUBKEY);
}

inline Ossl<X509> x509From(const Bytes &der) {
    const unsigned char *p = der.data();
    return Ossl<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Adds name entries given as (field, UTF-8 text) pairs; text that is not ASCII becomes a
// UTF8String, as OpenSSL's default string mask chooses.
inline void addEntries(X509_NAME *name,
                       std::initializer_list<std::pair<const char *, const char *>> entries) {
    for (const auto &[field, text] : entries)
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char *>(text), -1, -1, 0),
                  1)
            << field;
}

// An X509v3 extension from OpenSSL's configuration syntax ("critical,CA:TRUE", "DER:04:02:...").
inline void addExtension(X509 *cert, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Ossl<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    ASSERT_TRUE(ext) << value;
    ASSERT_EQ(X509_add_ext(cert, ext.get(), -1), 1);
}

// A certificate for key, named subject, issued by itself, valid from notBefore for a year.
inline Ossl<X509> newCertificate(EVP_PKEY *key, long version, long serial, int64_t notBefore,
                                 std::initializer_list<std::pair<const char *, const char *>> subject) {
    Ossl<X509> cert(X509_new());
    X509_set_version(cert.get(), version);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(notBefore));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(notBefore + 365 * 86400));
    addEntries(X509_get_subject_name(cert.get()), subject);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key);
    return cert;
}

// The GB2312 (EUC-CN) form of a UTF-8 text made of ASCII and the few other characters these tests
// use, from GB 2312's code table; any other character fails the test.
inline std::string gb2312(std::string_view utf8) {
    static const std::pair<std::string_view, std::string_view> kTable[] = {
        {"张", "\xD5\xC5"}, {"三", "\xC8\xFD"}, {"中", "\xD6\xD0"}, {"文", "\xCE\xC4"},
        {"测", "\xB2\xE2"}, {"试", "\xCA\xD4"}, {"机", "\xBB\xFA"}, {"构", "\xB9\xB9"},
        {"á", "\xA8\xA2"},  {"í", "\xA8\xAA"},  {"ú", "\xA8\xB2"},
    };
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        bool listed = false;
        for (const auto &[character, code] : kTable) {
            if (utf8.substr(i, character.size()) == character) {
                out += code;
                i += character.size();
                listed = true;
                break;
            }
        }
        if (!listed) {
            ADD_FAILURE() << "no GB2312 code listed for the character at " << i << " of " << utf8;
            return "?";
        }
    }
    return out;
}

// derkit's records, freed by their own functions.
struct RecordFree {
    void operator()(Certificate *p) const { ASN1_FreeCertificate(p); }
    void operator()(TBSCertificate *p) const { ASN1_FreeTBSCertificate(p); }
    void operator()(X509Cert *p) const { X509CertFree(p); }
    void operator()(CertificationRequest *p) const { ASN1_FreePKCS10Request(p); }
    void operator()(CertificationRequestInfo *p) const { ASN1_FreePKCS10(p); }
    void operator()(CertificateList *p) const { ASN1_CRL_FreeCertificateList(p); }
    void operator()(TBSCertList *p) const { ASN1_CRL_FreeTbsCertList(p); }
    void operator()(RevokedCertificate *p) const { ASN1_CRL_FreeRevokedCertificate(p); }
    void operator()(ExtendedCertificate *p) const { ASN1_PKCS6_FreeExtendedCertificate(p); }
    void operator()(ExtendedCertificateInfo *p) const { ASN1_PKCS6_FreeExtendedCertificateInfo(p); }
    void operator()(SES_Header *p) const { ASN1_FreeSES_Header(p); }
    void operator()(SES_ESProperty *p) const { ASN1_FreeSES_ESProperty(p); }
    void operator()(SES_ESPictrueInfo *p) const { ASN1_FreeSES_ESPictrueInfo(p); }
    void operator()(SES_SignInfo *p) const { ASN1_FreeSES_SignInfo(p); }
    void operator()(ExtData *p) const { ASN1_FreeExtData(p); }
    void operator()(SESeal *p) const { ASN1_FreeSESeal(p); }
    void operator()(AttributeTypeAndValue *p) const { ASN1_FreeAttributeTypeAndValue(p); }
};
template <class T>
using Rec = std::unique_ptr<T, RecordFree>;

// A certificate through ASN1_CertificateDecode and ASN1_ParseX509Cert, with both statuses.
struct Parsed {
    int32_t decodeRc = -1, parseRc = -1;
    Rec<Certificate> cert;
    Rec<X509Cert> x;
};
inline Parsed parse(const Bytes &certificate) {
    Parsed p;
    Certificate *c = nullptr;
    p.decodeRc = ASN1_CertificateDecode(certificate.data(), u32(certificate.size()), &c);
    p.cert.reset(c);
    if (p.decodeRc != 0) return p;
    X509Cert *x = nullptr;
    p.parseRc = ASN1_ParseX509Cert(c, &x);
    p.x.reset(x);
    return p;
}

inline std::string textOf(const char *p, uint32_t n) {
    return std::string(p, n);
}
inline Bytes bytesOf(const unsigned char *p, uint32_t n) {
    return Bytes(p, p + n);
}

}  // namespace derkit_test
