// PKCS #10 requests and revocation lists: what OpenSSL makes decodes and writes back to the same
// octets, and what derkit's builders make, libcrypto verifies and prints as the openssl command
// line does.
#include "openssl_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/objects.h>

using namespace derkit_test;

namespace {

// Every list here takes its thisUpdate from this value, and revocation dates are set relative to
// it: an hour earlier in the OpenSSL list, a minute earlier in the built one.
constexpr int64_t kThisUpdate = 1700000000;  // 2023-11-14 22:13:20 UTC
// It lies past 2049, so any encoder that follows RFC 5280 has to write it as GeneralizedTime
// rather than UTCTime.
constexpr int64_t kYear2060 = 2840140800;    // 2060-01-01

// The openssl command line's -nameopt utf8,sep_comma_plus: fields in their order, separated by
// commas, with the text as UTF-8 octets and nothing escaped.
constexpr unsigned long kUtf8CommaPlus = XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_UTF8_CONVERT;

// What print writes to a memory BIO.
template <class Print>
std::string printed(Print print) {
    // The unique_ptr with BIO_free as its deleter releases the memory BIO on every path out,
    // including when print throws.
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    print(out.get());
    char *data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed; a zero or negative length gives an empty string.
    const long n = BIO_get_mem_data(out.get(), &data);
    return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

// What a writer put in *out (read after the call, whatever order the arguments are evaluated in).
Bytes written(int32_t rc, Anybuf **out) {
    // Ownership of whatever the writer produced is taken first, so the element is freed even when
    // rc is nonzero and the EXPECT fails.
    AnyPtr owned(*out);
    EXPECT_EQ(rc, 0);
    // A writer that left *out null yields empty Bytes, which then fails to compare equal to any
    // expected encoding.
    return *out ? bytesOf(*out) : Bytes{};
}

// An OpenSSL request with a challenge password and requested extensions.
Bytes opensslRequest() {
    Ossl<EVP_PKEY> key = newKey("EC");
    Ossl<X509_REQ> req(X509_REQ_new());
    // Version 0 is encoded as INTEGER 0, which the round-trip test later expects as 02 01 00.
    X509_REQ_set_version(req.get(), 0);
    addEntries(X509_REQ_get_subject_name(req.get()), {{"C", "CN"}, {"O", "证券公司"}, {"CN", "trader01"}});
    X509_REQ_set_pubkey(req.get(), key.get());
    // A length of -1 tells OpenSSL to take the length of the NUL-terminated string.
    X509_REQ_add1_attr_by_NID(req.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                              reinterpret_cast<const unsigned char *>("secret"), -1);
    STACK_OF(X509_EXTENSION) *exts = sk_X509_EXTENSION_new_null();
    // With null configuration and context, the extension value is taken from the literal text
    // alone.
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:trader.example");
    sk_X509_EXTENSION_push(exts, ext);
    X509_REQ_add_extensions(req.get(), exts);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // X509_REQ_sign returns the signature size on success, so success is checked as greater than
    // zero.
    EXPECT_GT(X509_REQ_sign(req.get(), key.get(), EVP_sha256()), 0);
    return derOf(req.get());
}

// An OpenSSL v2 list with two revoked entries (one with a reason code) and a CRL number.
Bytes opensslList(int64_t nextUpdate) {
    Ossl<EVP_PKEY> key = newKey("EC");
    Ossl<X509_CRL> crl(X509_CRL_new());
    // OpenSSL stores the list version as the encoded value, so 1 here means a v2 list and makes
    // the version field appear in the DER.
    X509_CRL_set_version(crl.get(), 1);
    Ossl<X509_NAME> issuer(X509_NAME_new());
    addEntries(issuer.get(), {{"C", "CN"}, {"CN", "Test CA"}});
    X509_CRL_set_issuer_name(crl.get(), issuer.get());
    // With a null first argument, ASN1_TIME_set allocates a new time; the same t is then reset and
    // reused, because the set1 calls copy it.
    ASN1_TIME *t = ASN1_TIME_set(nullptr, static_cast<time_t>(kThisUpdate));
    X509_CRL_set1_lastUpdate(crl.get(), t);
    ASN1_TIME_set(t, static_cast<time_t>(nextUpdate));
    X509_CRL_set1_nextUpdate(crl.get(), t);
    // 0x80 has its top bit set, so its DER INTEGER needs a leading zero octet to stay positive,
    // while 0x1001 does not.
    for (long serial : {0x1001L, 0x80L}) {
        X509_REVOKED *r = X509_REVOKED_new();
        Ossl<ASN1_INTEGER> s(ASN1_INTEGER_new());
        ASN1_INTEGER_set(s.get(), serial);
        X509_REVOKED_set_serialNumber(r, s.get());
        ASN1_TIME_set(t, static_cast<time_t>(kThisUpdate - 3600));
        X509_REVOKED_set_revocationDate(r, t);
        // Only serial 0x1001 gets an entry extension, reason code 1 (keyCompromise); the decode
        // test relies on this split.
        if (serial == 0x1001L) {
            ASN1_ENUMERATED *reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, 1);
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        }
        // The add0 call hands r to the list, so it is not freed here.
        X509_CRL_add0_revoked(crl.get(), r);
    }
    ASN1_TIME_free(t);
    Ossl<ASN1_INTEGER> number(ASN1_INTEGER_new());
    ASN1_INTEGER_set(number.get(), 42);
    X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0);
    // Sorting orders the revoked entries by serial, so 0x80 is encoded before 0x1001 whatever the
    // order they were added in.
    X509_CRL_sort(crl.get());
    EXPECT_GT(X509_CRL_sign(crl.get(), key.get(), EVP_sha256()), 0);
    return derOf(crl.get());
}

// An element holding what a writer produced.
AnyPtr elementOf(int32_t rc, Anybuf **out) {
    EXPECT_EQ(rc, 0);
    return AnyPtr(*out);
}

}  // namespace

TEST(Pkcs10, OpenSslRequestWritesBackByteForByte) {
    const Bytes der = opensslRequest();
    CertificationRequest *r = nullptr;
    // The whole OpenSSL DER is decoded; the outer record keeps certification_request_info as an
    // undecoded element.
    ASSERT_EQ(ASN1_PKCS10RequestDecode(der.data(), u32(der.size()), &r), 0);
    Rec<CertificationRequest> request(r);
    Anybuf *out = nullptr;
    // Rewriting the decoded record must reproduce OpenSSL's octets exactly, signature included.
    EXPECT_EQ(written(ASN1_PKCS10RequestWriteData(request.get(), &out), &out), der);

    CertificationRequestInfo *i = nullptr;
    // The inner info is decoded as a second step from the element kept in the outer record.
    ASSERT_EQ(ASN1_PKCS10Decode(request->certification_request_info, &i), 0);
    Rec<CertificationRequestInfo> info(i);
    EXPECT_EQ(toHex(info->version), "02 01 00");
    ASSERT_NE(info->attributes, nullptr);
    // Attributes keep their context-specific [0] constructed tag as found in the DER, not a SET
    // tag.
    EXPECT_EQ(info->attributes->bytes[0], 0xA0);
    EXPECT_EQ(written(ASN1_PKCS10WriteData(info.get(), &out), &out),
              bytesOf(request->certification_request_info));

    // Cut short anywhere, it fails without leaving anything behind.
    for (size_t n = 0; n < der.size(); n += 5) {
        r = nullptr;
        EXPECT_NE(ASN1_PKCS10RequestDecode(der.data(), u32(n), &r), 0);
        EXPECT_EQ(r, nullptr);
    }
}

TEST(Pkcs10, BuiltRequestVerifiesWithOpenSsl) {
    Ossl<EVP_PKEY> key = newKey("SM2");
    unsigned char subject[512];
    uint32_t subjectLen = 0;
    // The six fields come out in the order C, ST, L, O, OU, CN, as the printed subject below
    // shows.
    ASSERT_EQ(
        ASN1_PKCS10CreateSubject("CN", "北京", "海淀", "证券公司", "交易部", "张三", subject, &subjectLen),
        0);

    CertificationRequestInfo *i = nullptr;
    ASSERT_EQ(ASN1_CreatePKCS10(&i), 0);
    Rec<CertificationRequestInfo> info(i);
    ASSERT_EQ(ASN1_PKCS10SetVersion(info.get(), 0), 0);
    ASSERT_EQ(ASN1_PKCS10SetSubject(info.get(), element(bytesOf(subject, subjectLen)).get()), 0);
    ASSERT_EQ(ASN1_PKCS10SetSubjectPublicKeyInfo(info.get(), element(publicKeyInfoOf(key.get())).get()), 0);
    // The attributes are given as an empty SET (31 00) but are stored retagged as [0], the form
    // the request encodes them in.
    ASSERT_EQ(ASN1_PKCS10SetAttributes(info.get(), element(hex("31 00")).get()), 0);
    EXPECT_EQ(toHex(info->attributes), "A0 00");
    Anybuf *out = nullptr;
    // infoDer is the exact octet string that gets signed, and it is also handed to the request
    // unchanged.
    const AnyPtr infoDer = elementOf(ASN1_PKCS10WriteData(info.get(), &out), &out);

    const Bytes signature = sm2Sign(key.get(), bytesOf(infoDer.get()));
    ASSERT_FALSE(signature.empty());
    // The signature algorithm is supplied as a ready-made DER AlgorithmIdentifier element.
    const AnyPtr algorithm = element(hex("30 0A 06 08 2A 81 1C CF 55 01 83 75"));
    // The raw signature octets are wrapped as a BIT STRING element for the signature field.
    const AnyPtr bits =
        elementOf(ASN1_WriteBitStringFromBytes(signature.data(), u32(signature.size()), &out), &out);

    CertificationRequest *r = nullptr;
    ASSERT_EQ(ASN1_CreatePKCS10Request(&r), 0);
    Rec<CertificationRequest> request(r);
    ASSERT_EQ(ASN1_PKCS10RequestSetCertificationRequestInfo(request.get(), infoDer.get()), 0);
    ASSERT_EQ(ASN1_PKCS10RequestSetAlgorithmIdentifier(request.get(), algorithm.get()), 0);
    ASSERT_EQ(ASN1_PKCS10RequestSetSignature(request.get(), bits.get()), 0);
    const Bytes der = written(ASN1_PKCS10RequestWriteData(request.get(), &out), &out);

    // libcrypto, as the openssl command line does, checks the signature with the request's own
    // key under the default user ID and prints the subject in UTF-8.
    const unsigned char *p = der.data();
    // d2i advances p past what it consumed; only the returned object is used here.
    Ossl<X509_REQ> parsed(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(parsed);
    // OpenSSL checks an SM2 signature against a distinguishing ID; the set0 call hands id to
    // parsed, so it is not freed here.
    ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
    ASSERT_EQ(ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char *>("1234567812345678"), 16), 1);
    X509_REQ_set0_distinguishing_id(parsed.get(), id);
    EVP_PKEY *embedded = X509_REQ_get0_pubkey(parsed.get());
    ASSERT_NE(embedded, nullptr);
    // Key equality shows that the SubjectPublicKeyInfo built from key survived into the request
    // unchanged.
    EXPECT_EQ(EVP_PKEY_eq(embedded, key.get()), 1);
    EXPECT_EQ(X509_REQ_verify(parsed.get(), embedded), 1);
    const std::string subjectText = printed([&](BIO *out) {
        // An indent of 0 together with the UTF-8 flags makes the Chinese field values print as raw
        // UTF-8, which lets the string compare match.
        X509_NAME_print_ex(out, X509_REQ_get_subject_name(parsed.get()), 0, kUtf8CommaPlus);
    });
    EXPECT_EQ(subjectText, "C=CN,ST=北京,L=海淀,O=证券公司,OU=交易部,CN=张三");
}

TEST(Pkcs10, SubjectBuilders) {
    // Only C and CN: two SETs, C first, as OpenSSL encodes the same name.
    unsigned char out[300];
    uint32_t len = 0;
    // Passing null for ST, L, O and OU leaves those RDNs out entirely.
    ASSERT_EQ(ASN1_PKCS10CreateSubject("CN", nullptr, nullptr, nullptr, nullptr, "Name", out, &len), 0);
    Ossl<X509_NAME> name(X509_NAME_new());
    // C is written as PrintableString and CN as UTF8String, the same string types derkit uses for
    // these fields.
    X509_NAME_add_entry_by_txt(name.get(), "C", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char *>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "CN", V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char *>("Name"), -1, -1, 0);
    EXPECT_EQ(toHex(bytesOf(out, len)), toHex(derOf(name.get())));
    // C and CN are both required; a missing one of either fails with ASN1_ERR_NULL_ARG.
    EXPECT_EQ(ASN1_PKCS10CreateSubject(nullptr, nullptr, nullptr, nullptr, nullptr, "Name", out, &len),
              ASN1_ERR_NULL_ARG);
    EXPECT_EQ(ASN1_PKCS10CreateSubject("CN", nullptr, nullptr, nullptr, nullptr, nullptr, out, &len),
              ASN1_ERR_NULL_ARG);

    // The content octets of the commonName attribute type OID, without tag and length.
    const unsigned char cn[] = {0x55, 0x04, 0x03};
    Anybuf *set = nullptr;
    // Tag 19 is PrintableString, which gives 13 02 61 62 inside a SEQUENCE of OID and value, all
    // wrapped in a SET.
    ASSERT_EQ(ASN1_PKCS10RawDataToSet(cn, reinterpret_cast<const unsigned char *>("ab"), 19, 2, &set), 0);
    AnyPtr setOwned(set);
    EXPECT_EQ(toHex(set), "31 0B 30 09 06 03 55 04 03 13 02 61 62");
    // String tag 22 is refused with ASN1_ERR_NULL_ARG.
    EXPECT_EQ(ASN1_PKCS10RawDataToSet(cn, reinterpret_cast<const unsigned char *>("ab"), 22, 2, &set),
              ASN1_ERR_NULL_ARG);

    // The batch form writes the same SET with one-octet lengths, up to a 118-octet value.
    ASSERT_EQ(
        ASN1_PKCS10BatchRawDataToSet(cn, reinterpret_cast<const unsigned char *>("ab"), 19, 2, out, &len), 0);
    EXPECT_EQ(toHex(bytesOf(out, len)), toHex(set));
    const Bytes value(118, 'v');
    // With 118 octets, the value TLV is 120, the SEQUENCE content is 5 + 120 = 125 (0x7D), the SET
    // content is 127 (0x7F), and the total is 129.
    ASSERT_EQ(ASN1_PKCS10BatchRawDataToSet(cn, value.data(), 12, 118, out, &len), 0);
    EXPECT_EQ(len, 129u);
    EXPECT_EQ(toHex(bytesOf(out, 4)), "31 7F 30 7D");
    // With 119 octets the SET content would reach 128, which needs a long-form length that the
    // batch form does not write, so it returns ASN1_ERR_FORM.
    EXPECT_EQ(ASN1_PKCS10BatchRawDataToSet(cn, Bytes(119, 'v').data(), 12, 119, out, &len), ASN1_ERR_FORM);

    const Bytes content(300, 0x31);
    Bytes buffer(400);
    // target points at a caller-owned 400-octet buffer that the batch writer fills in place, with
    // length starting at 0.
    Anybuf target{buffer.data(), 0, 0, 0, 0, nullptr, nullptr};
    ASSERT_EQ(ASN1_PKCS10BatchSubject(content.data(), 300, &target), 0);
    // 300 content octets take the long form 82 01 2C (0x12C = 300), so the total is 4 + 300 = 304.
    EXPECT_EQ(target.length, 304u);
    EXPECT_EQ(toHex(bytesOf(buffer.data(), 4)), "30 82 01 2C");
}

TEST(Crl, OpenSslListsWriteBackByteForByte) {
    // The second list's nextUpdate lies after 2049, where RFC 5280 switches to GeneralizedTime.
    for (int64_t nextUpdate : {kThisUpdate + 7 * 86400, kYear2060}) {
        const Bytes der = opensslList(nextUpdate);
        CertificateList *l = nullptr;
        ASSERT_EQ(ASN1_CRL_CertificateListDecode(der.data(), u32(der.size()), &l), 0);
        Rec<CertificateList> list(l);
        Anybuf *out = nullptr;
        // The whole signed list must rewrite to OpenSSL's exact octets for both time forms.
        EXPECT_EQ(written(ASN1_CRL_CertificateListWriteData(list.get(), &out), &out), der);

        TBSCertList *t = nullptr;
        ASSERT_EQ(ASN1_CRL_TbsCertListDecode(list->tbs_cert_list, &t), 0);
        Rec<TBSCertList> tbs(t);
        EXPECT_EQ(tbs->version_number, 1);
        // time_kind 1 records that thisUpdate was found as a UTCTime.
        EXPECT_EQ(tbs->time_kind, 1);
        EXPECT_EQ(tbs->this_update, kThisUpdate);
        EXPECT_EQ(tbs->has_next_update, 1);
        // next_update holds the decoded seconds whichever time form it was written in.
        EXPECT_EQ(tbs->next_update, nextUpdate);
        EXPECT_EQ(tbs->has_revoked_certificates, 1);
        EXPECT_EQ(tbs->has_extensions, 1);
        // crl_extensions holds the inner SEQUENCE (0x30), without the explicit [0] wrapper around
        // it.
        EXPECT_EQ(tbs->crl_extensions->bytes[0], 0x30);
        EXPECT_EQ(written(ASN1_CRL_TbsCertListWriteData(tbs.get(), &out), &out),
                  bytesOf(list->tbs_cert_list));

        Anybuf *entries = nullptr;
        // The revokedCertificates SEQUENCE is split into a linked list of entry elements joined by
        // next.
        ASSERT_EQ(ASN1_ReadSequence(tbs->revoked_certificates, &entries), 0);
        AnyPtr entriesOwned(entries);
        ASSERT_EQ(listLength(entries), 2u);
        for (const Anybuf *e = entries; e; e = e->next) {
            RevokedCertificate *rc = nullptr;
            ASSERT_EQ(ASN1_CRL_RevokedCertificateDecode(e, &rc), 0);
            Rec<RevokedCertificate> entry(rc);
            EXPECT_EQ(written(ASN1_CRL_RevokedCertificateWriteData(entry.get(), &out), &out), bytesOf(e));
            // Only the entry whose serial encodes as 02 02 10 01 carries extensions, matching how
            // opensslList built it.
            EXPECT_EQ(entry->has_extensions, toHex(entry->user_certificate) == "02 02 10 01" ? 1 : 0);
        }
    }
}

TEST(Crl, BuiltListIsReadByOpenSsl) {
    Ossl<EVP_PKEY> key = newKey("EC");
    Ossl<X509_NAME> issuer(X509_NAME_new());
    addEntries(issuer.get(), {{"C", "CN"}, {"CN", "Builder CA"}});
    Anybuf *out = nullptr;

    // Two entries: serial 0x1001 with a reason code, serial 0x80 (a sign octet) without.
    Anybuf *entries = nullptr;
    // The serial 80 is passed as its bare octet; OpenSSL later has to print it as Serial Number:
    // 80.
    for (const Bytes &serial : {hex("10 01"), hex("80")}) {
        RevokedCertificate *rc = nullptr;
        ASSERT_EQ(ASN1_CRL_CreateRevokedCertificate(&rc), 0);
        Rec<RevokedCertificate> entry(rc);
        const AnyPtr integer =
            elementOf(ASN1_WriteIntegerArrayFromBytes(serial.data(), u32(serial.size()), &out), &out);
        // The revocation date is one minute before thisUpdate, written as a UTCTime.
        const int64_t when = kThisUpdate - 60;
        const AnyPtr date = elementOf(ASN1_WriteUtcTime(&when, &out), &out);
        ASSERT_EQ(ASN1_CRL_SetRevokedCertificateCertificateSerialNumber(entry.get(), integer.get()), 0);
        ASSERT_EQ(ASN1_CRL_SetRevokedCertificateRevocationDate(entry.get(), date.get()), 0);
        if (serial.size() == 2) {
            // This is the CRL reason extension (OID content 55 1D 15), not critical, with the
            // value ENUMERATED 1, which OpenSSL prints as Key Compromise.
            const AnyPtr reason = elementOf(
                ASN1_GetExtensionOne(6, hex("55 1D 15").data(), 3, 0, hex("0A 01 01").data(), 3, &out), &out);
            const AnyPtr extensions = elementOf(ASN1_WriteSequence(reason.get(), &out), &out);
            ASSERT_EQ(ASN1_CRL_SetRevokedCertificateCrlEntryExtensions(entry.get(), extensions.get()), 0);
        }
        const AnyPtr encoded = elementOf(ASN1_CRL_RevokedCertificateWriteData(entry.get(), &out), &out);
        // The first encoded entry starts the list; every later one is appended to it.
        if (!entries) {
            ASSERT_EQ(ASN1_CreateSequence(encoded.get(), &entries), 0);
        } else {
            ASSERT_EQ(ASN1_AddSequence(encoded.get(), entries), 0);
        }
    }
    // The list is owned only from here on, after both entries have been added.
    AnyPtr entriesOwned(entries);
    const AnyPtr revoked = elementOf(ASN1_WriteSequence(entries, &out), &out);

    TBSCertList *t = nullptr;
    ASSERT_EQ(ASN1_CRL_CreateTbsCertList(&t), 0);
    Rec<TBSCertList> tbs(t);
    // This identifier must name the same algorithm that sha256Sign uses, or X509_CRL_verify fails.
    const AnyPtr ecdsaSha256 = element(hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02"));
    const AnyPtr number = elementOf(
        ASN1_GetExtensionOne(6, hex("55 1D 14").data(), 3, 0, hex("02 01 2A").data(), 3, &out), &out);
    const AnyPtr crlExtensions = elementOf(ASN1_WriteSequence(number.get(), &out), &out);
    const int64_t nextUpdate = kThisUpdate + 86400;
    ASSERT_EQ(ASN1_CRL_TbsCertListSetVersion(tbs.get(), 1), 0);
    ASSERT_EQ(ASN1_CRL_TbsCertListSetSignatureAlgorithmIdentifier(tbs.get(), ecdsaSha256.get()), 0);
    ASSERT_EQ(ASN1_CRL_TbsCertListSetIssuer(tbs.get(), element(derOf(issuer.get())).get()), 0);
    // The last argument, 1, selects UTCTime for thisUpdate, which is the kind the OpenSSL lists
    // decoded to.
    ASSERT_EQ(ASN1_CRL_TbsCertListSetThisUpdate(tbs.get(), &kThisUpdate, 1), 0);
    // nextUpdate is one day after thisUpdate, so it prints as Nov 15 22:13:20 2023.
    ASSERT_EQ(ASN1_CRL_TbsCertListSetNextUpdate(tbs.get(), &nextUpdate), 0);
    EXPECT_EQ(tbs->has_next_update, 1);
    ASSERT_EQ(ASN1_CRL_TbsCertListSetRevokedCertificates(tbs.get(), revoked.get()), 0);
    ASSERT_EQ(ASN1_CRL_TbsCertListSetCrlExtensions(tbs.get(), crlExtensions.get()), 0);
    // tbsDer is both the octets that get signed and the element given to the list, so the two
    // cannot differ.
    const AnyPtr tbsDer = elementOf(ASN1_CRL_TbsCertListWriteData(tbs.get(), &out), &out);

    const Bytes signature = sha256Sign(key.get(), bytesOf(tbsDer.get()));
    const AnyPtr bits =
        elementOf(ASN1_WriteBitStringFromBytes(signature.data(), u32(signature.size()), &out), &out);
    CertificateList *l = nullptr;
    ASSERT_EQ(ASN1_CRL_CreateCertificateList(&l), 0);
    Rec<CertificateList> list(l);
    ASSERT_EQ(ASN1_CRL_SetCertificateListTBSCertList(list.get(), tbsDer.get()), 0);
    ASSERT_EQ(ASN1_CRL_SetCertificateListAlgorithmIdentifier(list.get(), ecdsaSha256.get()), 0);
    ASSERT_EQ(ASN1_CRL_SetCertificateListSignatureValue(list.get(), bits.get()), 0);
    const Bytes der = written(ASN1_CRL_CertificateListWriteData(list.get(), &out), &out);

    // libcrypto reads it and checks its signature; the command line prints it.
    const unsigned char *p = der.data();
    // OpenSSL must parse the whole derkit encoding before it can verify or print anything.
    Ossl<X509_CRL> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(crl);
    EXPECT_EQ(X509_CRL_verify(crl.get(), key.get()), 1);
    EXPECT_EQ(X509_CRL_get_version(crl.get()), 1);
    EXPECT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl.get())), 2);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_CRL_get0_nextUpdate(crl.get()), static_cast<time_t>(nextUpdate)), 0);

    // The text the openssl command line prints for it (crl -text).
    const std::string text = printed([&](BIO *out) { X509_CRL_print_ex(out, crl.get(), XN_FLAG_ONELINE); });
    for (const char *expected :
         {"Version 2 (0x1)", "Issuer: C = CN, CN = Builder CA", "Last Update: Nov 14 22:13:20 2023 GMT",
          "Next Update: Nov 15 22:13:20 2023 GMT", "Serial Number: 1001", "Serial Number: 80",
          "Key Compromise", "X509v3 CRL Number", "42"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST(Crl, TimesVersionsAndRequiredFields) {
    TBSCertList *t = nullptr;
    ASSERT_EQ(ASN1_CRL_CreateTbsCertList(&t), 0);
    Rec<TBSCertList> tbs(t);
    const AnyPtr algorithm = element(hex("30 0A 06 08 2A 81 1C CF 55 01 83 75"));
    const AnyPtr issuer = element(hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74"));
    ASSERT_EQ(ASN1_CRL_TbsCertListSetSignatureAlgorithmIdentifier(tbs.get(), algorithm.get()), 0);
    ASSERT_EQ(ASN1_CRL_TbsCertListSetIssuer(tbs.get(), issuer.get()), 0);
    ASSERT_EQ(ASN1_CRL_TbsCertListSetThisUpdate(tbs.get(), &kThisUpdate, 1), 0);

    Anybuf *out = nullptr;
    // Without crlExtensions the writer refuses the record even though every other required field
    // is set.
    EXPECT_EQ(ASN1_CRL_TbsCertListWriteData(tbs.get(), &out),
              ASN1_ERR_NULL_ARG);  // crlExtensions are required
    // An empty extensions SEQUENCE is enough to meet the requirement, and it is written as A0 02
    // 30 00.
    ASSERT_EQ(ASN1_CRL_TbsCertListSetCrlExtensions(tbs.get(), element(hex("30 00")).get()), 0);

    // head holds the signature algorithm and issuer; utc and gen are kThisUpdate in its two time
    // forms; tail holds the explicit [0] extensions.
    const std::string head =
        "30 0A 06 08 2A 81 1C CF 55 01 83 75 30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74 ";
    const std::string utc = "17 0D 32 33 31 31 31 34 32 32 31 33 32 30 5A ";
    const std::string gen = "18 0F 32 30 32 33 31 31 31 34 32 32 31 33 32 30 5A ";
    const std::string gen2060 = "18 0F 32 30 36 30 30 31 30 31 30 30 30 30 30 30 5A ";
    const std::string tail = "A0 02 30 00";
    const struct {
        int32_t version, kind;
        bool next;
        const char *content;
    } cases[] = {
        {0, 1, false, ""},           // v1: no version
        {1, 1, false, "02 01 01 "},  // v2 as OpenSSL writes it
        {2, 0, false, "02 01 02 "},  // 2 is written as INTEGER 2
        {1, 1, true, "02 01 01 "},   // nextUpdate after 2049 as GeneralizedTime
        {1, 0, true, "02 01 01 "},
    };
    // Every case reuses the one record, so each field that varies has to be reset at the top of
    // the loop.
    for (const auto &c : cases) {
        ASSERT_EQ(ASN1_CRL_TbsCertListSetVersion(tbs.get(), c.version), 0);
        // time_kind picks the form of thisUpdate: 1 gives a UTCTime, 0 gives a GeneralizedTime.
        tbs->time_kind = c.kind;
        // Clearing the flag stops an earlier case's nextUpdate from leaking into a case that has
        // none.
        tbs->has_next_update = 0;
        if (c.next) {
            // The 2060 nextUpdate is written as GeneralizedTime under both kinds, since no UTCTime
            // can hold it.
            ASSERT_EQ(ASN1_CRL_TbsCertListSetNextUpdate(tbs.get(), &kYear2060), 0);
        }
        const std::string content =
            c.content + head + (c.kind == 1 ? utc : gen) + (c.next ? gen2060 : "") + tail;
        // The expected value is the concatenated members wrapped in one SEQUENCE; version 0
        // contributes no octets at all.
        const Bytes expected = der(0x30, hex(content));
        const Bytes got = written(ASN1_CRL_TbsCertListWriteData(tbs.get(), &out), &out);
        EXPECT_EQ(toHex(got), toHex(expected)) << c.version << " " << c.kind;

        // Decoding keeps both times in their own fields, and the kind.
        TBSCertList *d = nullptr;
        ASSERT_EQ(ASN1_CRL_TbsCertListDecode(element(got).get(), &d), 0);
        Rec<TBSCertList> decoded(d);
        EXPECT_EQ(decoded->version_number, c.version);
        EXPECT_EQ(decoded->time_kind, c.kind);
        EXPECT_EQ(decoded->this_update, kThisUpdate);
        EXPECT_EQ(decoded->has_next_update, c.next ? 1 : 0);
        // When no nextUpdate is present, the decoded next_update is left at 0.
        EXPECT_EQ(decoded->next_update, c.next ? kYear2060 : 0);
    }

    // Members out of place, or one too many, are refused; nothing is left behind.
    const Bytes good = written(ASN1_CRL_TbsCertListWriteData(tbs.get(), &out), &out);
    // The four bad cases are: extensions twice; thisUpdate missing; an OCTET STRING where [0]
    // extensions belong; and a version with neither time nor extensions.
    for (const Bytes &bad : {der(0x30, hex(head + utc + tail + tail)), der(0x30, hex(head + tail)),
                             der(0x30, hex(head + utc + "04 00")), der(0x30, hex("02 01 01 " + head))}) {
        TBSCertList *d = nullptr;
        EXPECT_NE(ASN1_CRL_TbsCertListDecode(element(bad).get(), &d), 0) << toHex(bad);
        EXPECT_EQ(d, nullptr);
    }

    // A revocation date keeps its kind; another element is no date.
    RevokedCertificate *rc = nullptr;
    ASSERT_EQ(ASN1_CRL_CreateRevokedCertificate(&rc), 0);
    Rec<RevokedCertificate> entry(rc);
    // A GeneralizedTime revocation date is stored in its own form, not converted to UTCTime.
    ASSERT_EQ(ASN1_CRL_SetRevokedCertificateRevocationDate(entry.get(), element(hex(gen)).get()), 0);
    EXPECT_EQ(toHex(entry->revocation_date), norm(gen));
    // An OCTET STRING is refused with ASN1_ERR_TAG.
    EXPECT_EQ(ASN1_CRL_SetRevokedCertificateRevocationDate(entry.get(), element(hex("04 00")).get()),
              ASN1_ERR_TAG);
    // The entry has a date but no serial, so writing it fails.
    EXPECT_EQ(ASN1_CRL_RevokedCertificateWriteData(entry.get(), &out), ASN1_ERR_NULL_RECORD);  // no serial

    // Each writer and setter refuses a null record with ASN1_ERR_NULL_RECORD before looking at its
    // other arguments.
    EXPECT_EQ(ASN1_CRL_TbsCertListWriteData(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_CRL_TbsCertListSetThisUpdate(nullptr, &kThisUpdate, 1), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_CRL_CertificateListWriteData(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_PKCS10WriteData(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_PKCS10RequestWriteData(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_PKCS10SetVersion(nullptr, 0), ASN1_ERR_NULL_RECORD);
}
