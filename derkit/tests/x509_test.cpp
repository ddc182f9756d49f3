// X.509 certificates: certificates made by OpenSSL read into the parsed record, the name text
// rules, the extension getters, writing decoded records back byte for byte, and certificates
// built with derkit's setters that OpenSSL accepts.
#include "openssl_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <cstring>

using namespace derkit_test;

namespace {

constexpr int64_t kNotBefore = 1700000000;  // 2023-11-14

// The 65-octet buffer fits an uncompressed point on a 256-bit curve: one format octet plus two
// 32-octet coordinates. The vector is then cut to the length OpenSSL reports. Callers prefix "03
// 42 00" to match a BIT STRING: 0x42 = 66 is the unused-bits octet plus the 65 point octets.
Bytes encodedPoint(const EVP_PKEY *key) {
    Bytes point(65);
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                              point.size(), &len),
              1);
    point.resize(len);
    return point;
}

// Returns the whole OBJECT IDENTIFIER element (tag, length, content). The flag 1 makes OBJ_txt2obj
// accept only dotted numeric text, not short or long names.
Bytes oidDer(const char *dotted) {
    ASN1_OBJECT *obj = OBJ_txt2obj(dotted, 1);
    Bytes out = derOf(obj, i2d_ASN1_OBJECT);
    ASN1_OBJECT_free(obj);
    return out;
}

// A non-critical extension with the given DER as its value.
void addRawExtension(X509 *cert, const char *dotted, const Bytes &value) {
    // OpenSSL copies the object and the octets into the new extension, so both are released right
    // after it is built. Criticality 0 makes the extension non-critical. A failed ASSERT here
    // returns only from this helper.
    ASN1_OBJECT *obj = OBJ_txt2obj(dotted, 1);
    ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(octets, value.data(), static_cast<int>(value.size()));
    Ossl<X509_EXTENSION> ext(X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, octets));
    ASN1_OCTET_STRING_free(octets);
    ASN1_OBJECT_free(obj);
    ASSERT_TRUE(ext);
    ASSERT_EQ(X509_add_ext(cert, ext.get(), -1), 1);
}

// An SM2 certificate made by OpenSSL, with the extensions the getters are asked about.
struct Sm2Certificate {
    // The key is declared before cert, so it is built first; the constructor signs with it and
    // puts its public key into the certificate.
    Ossl<EVP_PKEY> key = newKey("SM2");
    Ossl<X509> cert;
    Bytes encoded;
    Sm2Certificate() {
        // Version 2 is X.509 v3, which is needed to carry extensions. Serial 0x1234 comes back as
        // the two octets "12 34", and the Chinese common name tests the GB2312 conversion.
        cert = newCertificate(key.get(), 2, 0x1234, kNotBefore, {{"C", "CN"}, {"O", "Org"}, {"CN", "张三"}});
        addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
        addExtension(cert.get(), NID_subject_key_identifier, "hash");
        addExtension(cert.get(), NID_netscape_comment, "hello");
        // SEQUENCE { SEQUENCE { 1.2.156.1.8888.148, OCTET STRING "T0001" } }
        addRawExtension(
            cert.get(), "1.2.156.1.8888",
            der(0x30, der(0x30, cat(oidDer("1.2.156.1.8888.148"), der(0x04, textBytes("T0001"))))));
        addRawExtension(
            cert.get(), "1.2.156.1.8889",
            der(0x30, der(0x30, cat(oidDer("1.2.156.1.8888.149"), der(0x04, textBytes("T0002"))))));
        // Signing must follow every addExtension call, because the signature covers the TBS as it
        // stands. The DER is taken only after signing.
        EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sm3()), 0);
        encoded = derOf(cert.get());
    }
};

// A certificate whose subject and issuer are the given Name DER, placed with derkit's setters so
// that names OpenSSL would refuse (malformed UTF-8, odd BMP) can be read too.
Bytes certificateNamed(const Bytes &nameDer) {
    // The static key is generated once and reused by every call, which keeps the many name cases
    // fast.
    static Ossl<EVP_PKEY> key = newKey("EC");
    Ossl<X509> cert = newCertificate(key.get(), 2, 7, kNotBefore, {{"CN", "placeholder"}});
    EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    // The certificate is first made by OpenSSL with a placeholder name, then decoded into a TBS
    // record. Next it gets the new name, is rewritten, and is set back. The TBS must be written
    // before ASN1_CertificateSetTbsCertificate, because the certificate takes encoded bytes, not
    // the record.
    Parsed p = parse(derOf(cert.get()));
    TBSCertificate *t = nullptr;
    EXPECT_EQ(ASN1_TBSCertificateDecode(p.cert->tbs, &t), 0);
    Rec<TBSCertificate> tbs(t);
    // element() tags the node by its first octet: 0x30 has bit 0x80 clear, so the tag is 0x30 &
    // 0x1F = 0x10. The same node serves as both subject and issuer.
    const AnyPtr n = element(nameDer);
    EXPECT_EQ(ASN1_TBSCertificateSetSubject(tbs.get(), n.get()), 0) << toHex(nameDer);
    EXPECT_EQ(ASN1_TBSCertificateSetIssuer(tbs.get(), n.get()), 0);
    Anybuf *written = nullptr, *whole = nullptr;
    EXPECT_EQ(ASN1_TBSCertificateWriteData(tbs.get(), &written), 0);
    AnyPtr tbsDer(written);
    EXPECT_EQ(ASN1_CertificateSetTbsCertificate(p.cert.get(), tbsDer.get()), 0);
    EXPECT_EQ(ASN1_CertificateWriteData(p.cert.get(), &whole), 0);
    AnyPtr wholeOwned(whole);
    // bytesOf copies the octets before wholeOwned frees the node when the function returns.
    return bytesOf(whole);
}

// Name building blocks, written by hand.
Bytes attribute(const char *dotted, uint8_t stringTag, const Bytes &value) {
    // The tag picks the string type: 0x13 PrintableString, 0x0C UTF8String, 0x1E BMPString, 0x16
    // IA5String, 0x14 T61String.
    return der(0x30, cat(oidDer(dotted), der(stringTag, value)));
}
// Attributes are joined in the order given, with no DER SET sorting, so tests control which
// attribute comes first.
Bytes rdn(std::initializer_list<Bytes> attributes) {
    Bytes content;
    for (const Bytes &a : attributes) content = cat(content, a);
    return der(0x31, content);
}
Bytes name(std::initializer_list<Bytes> rdns) {
    Bytes content;
    for (const Bytes &r : rdns) content = cat(content, r);
    return der(0x30, content);
}
Bytes utf8(std::string_view s) {
    return textBytes(s);
}
// Emits each UTF-16 code unit high octet first. For example, u"中A" gives 4E 2D 00 41.
Bytes bmp(std::u16string_view s) {
    Bytes out;
    for (char16_t c : s) out.push_back(static_cast<uint8_t>(c >> 8)), out.push_back(static_cast<uint8_t>(c));
    return out;
}
// Builds long values for the length-limit cases.
std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The given name is used as both subject and issuer, so the two texts must match. "<failed>" makes
// a failed parse also fail the caller's text comparison.
std::string subjectOf(const Bytes &nameDer) {
    Parsed p = parse(certificateNamed(nameDer));
    EXPECT_EQ(p.decodeRc, 0);
    EXPECT_EQ(p.parseRc, 0);
    if (p.parseRc != 0) return "<failed>";
    EXPECT_EQ(p.x->subject[p.x->subject_length], '\0');  // a NUL the length does not count
    EXPECT_EQ(textOf(p.x->issuer, p.x->issuer_length), textOf(p.x->subject, p.x->subject_length));
    return textOf(p.x->subject, p.x->subject_length);
}

}  // namespace

// Compares each parsed field with what OpenSSL wrote or reports for the same certificate.
TEST(X509Parse, Sm2CertificateMadeByOpenSsl) {
    Sm2Certificate made;
    Parsed p = parse(made.encoded);
    ASSERT_EQ(p.decodeRc, 0);
    ASSERT_EQ(p.parseRc, 0);
    const X509Cert &x = *p.x;

    EXPECT_EQ(textOf(x.key_algorithm, x.key_algorithm_length), "SM2");
    EXPECT_EQ(textOf(x.signature_algorithm, x.signature_algorithm_length), "SM3WithSM2Encrypt");
    EXPECT_EQ(textOf(x.tbs_signature_algorithm, x.tbs_signature_algorithm_length), "SM3WithSM2Encrypt");
    // 68 = 2 header octets (03 42) + 1 unused-bits octet + 65 point octets. public_key therefore
    // holds the whole BIT STRING element.
    ASSERT_EQ(x.public_key_length, 68u);
    EXPECT_EQ(toHex(bytesOf(x.public_key, 68)), toHex(cat(hex("03 42 00"), encodedPoint(made.key.get()))));
    // Each attribute becomes "KEY=value " with a trailing space. The UTF-8 common name is
    // rewritten in GB2312.
    EXPECT_EQ(textOf(x.subject, x.subject_length), "C=CN O=Org CN=" + gb2312("张三") + " ");
    // Offset 14 is the length of "C=CN O=Org CN=", so these four octets are the GB2312 form of the
    // two-character name.
    EXPECT_EQ(toHex(bytesOf(reinterpret_cast<const unsigned char *>(x.subject) + 14, 4)), "D5 C5 C8 FD");
    EXPECT_EQ(x.version, 2);
    EXPECT_EQ(toHex(bytesOf(x.serial_number, x.serial_number_length)), "12 34");
    EXPECT_EQ(x.not_before, kNotBefore);
    // The fixture's notAfter is 365 days, or 31,536,000 seconds, after notBefore.
    EXPECT_EQ(x.not_after, kNotBefore + 365 * 86400);

    const ASN1_BIT_STRING *sig = nullptr;
    X509_get0_signature(&sig, nullptr, made.cert.get());
    // sig->data excludes the unused-bits octet, so the parsed signature is the BIT STRING's value
    // octets only.
    EXPECT_EQ(toHex(bytesOf(x.signature, x.signature_length)), toHex(bytesOf(sig->data, u32(sig->length))));
    EXPECT_EQ(toHex(bytesOf(x.tbs, x.tbs_length)), toHex(bytesOf(p.cert->tbs)));

    // Extensions in certificate order; only basicConstraints and keyUsage carry a critical flag.
    size_t count = 0, critical = 0;
    // count advances in the loop's increment, so it counts every node, critical or not. The
    // critical field holds the whole BOOLEAN element, not just a flag.
    for (const X509CertExtension *e = x.extension_list; e; e = e->next, ++count)
        if (e->critical) {
            ++critical;
            EXPECT_EQ(toHex(e->critical), "01 01 FF");
        }
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(critical, 2u);

    unsigned char out[256];
    uint32_t len = 0;
    const X509_EXTENSION *keyUsage =
        X509_get_ext(made.cert.get(), X509_get_ext_by_NID(made.cert.get(), NID_key_usage, -1));
    const ASN1_OCTET_STRING *keyUsageValue = X509_EXTENSION_get_data(const_cast<X509_EXTENSION *>(keyUsage));
    ASSERT_EQ(X509CertGetOIDValue_2(&x, "2.5.29.15", 9, out, &len), 0);
    EXPECT_EQ(toHex(bytesOf(out, len)), toHex(bytesOf(keyUsageValue->data, u32(keyUsageValue->length))));

    const ASN1_OCTET_STRING *keyId = X509_get0_subject_key_id(made.cert.get());
    // Unlike the _2 getter, this one strips one more element. It gives the key identifier octets
    // inside the inner OCTET STRING, and for the comment extension the IA5String text "hello".
    ASSERT_EQ(X509CertGetOIDValue_sm2(&x, "2.5.29.14", 9, out, &len), 0);
    EXPECT_EQ(toHex(bytesOf(out, len)), toHex(bytesOf(keyId->data, u32(keyId->length))));
    ASSERT_EQ(X509CertGetOIDValue_sm2(&x, "2.16.840.1.113730.1.13", 22, out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), "hello");

    // This getter looks inside the raw SEQUENCE of SEQUENCE { OID, OCTET STRING } and returns the
    // OCTET STRING contents, here the five octets "T0001".
    ASSERT_EQ(X509CertGetOIDValue(&x, "1.2.156.1.8888", 14, out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), "T0001");

    // Not found: success with the output untouched.
    len = 12345;
    EXPECT_EQ(X509CertGetOIDValue_2(&x, "2.5.29.17", 9, out, &len), 0);
    EXPECT_EQ(X509CertGetOIDValue_sm2(&x, "2.5.29.17", 9, out, &len), 0);
    EXPECT_EQ(X509CertGetOIDValue(&x, "1.2.156.1.8889", 14, out, &len), 0);  // no such member
    EXPECT_EQ(len, 12345u);
    EXPECT_EQ(X509CertGetOIDValue(&x, "2.5.29.15", 9, out, &len),
              ASN1_ERR_TAG);                                          // keyUsage holds no SEQUENCE
    // "2.5.29" is a prefix of keyUsage's OID, yet nothing matches, so whole OIDs are compared.
    EXPECT_EQ(X509CertGetOIDValue_2(&x, "2.5.29", 5, out, &len), 0);  // a shorter OID is another one
    // A non-numeric arc is a format error, not a miss.
    EXPECT_EQ(X509CertGetOIDValue_2(&x, "x.5", 3, out, &len), ASN1_ERR_FORM);
    EXPECT_EQ(len, 12345u);
}

// X509CertGetSubject builds a list of attributes in certificate order. The OID holds content
// octets only, with no tag or length, and the value keeps the certificate's own octets.
TEST(X509Parse, SubjectAttributesKeepTheirOctets) {
    Sm2Certificate made;
    Parsed p = parse(made.encoded);
    ASSERT_EQ(p.parseRc, 0);
    ASSERT_EQ(X509CertGetSubject(p.x.get()), 0);
    const struct {
        const char *oid, *value;
    } expected[] = {{"55 04 06", "CN"}, {"55 04 0A", "Org"}, {"55 04 03", "张三"}};  // UTF-8 as it is
    const X509CertAttribute *a = p.x->subject_attributes;
    for (const auto &e : expected) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(toHex(bytesOf(a->oid, a->oid_length)), norm(e.oid));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(a->value), a->value_length), e.value);
        a = a->next;
    }
    EXPECT_EQ(a, nullptr);

    // A BMPString value comes back in GB2312; a second call appends again.
    Parsed b = parse(certificateNamed(name({rdn({attribute("2.5.4.3", 0x1E, bmp(u"中A"))})})));
    ASSERT_EQ(b.parseRc, 0);
    ASSERT_EQ(X509CertGetSubject(b.x.get()), 0);
    ASSERT_EQ(X509CertGetSubject(b.x.get()), 0);
    ASSERT_NE(b.x->subject_attributes, nullptr);
    EXPECT_EQ(toHex(bytesOf(b.x->subject_attributes->value, b.x->subject_attributes->value_length)),
              "D6 D0 41");
    ASSERT_NE(b.x->subject_attributes->next, nullptr);
    EXPECT_EQ(b.x->subject_attributes->next->next, nullptr);
}

TEST(X509Parse, NameTextRules) {
    const std::string zhong = gb2312("中文");
    // The cut case holds "A" plus 200 characters, 401 octets after conversion. At most 256 are
    // kept: 1 + 2×127 = 255 fits, while 128 characters would make 257. So 127 characters survive.
    const std::string longChinese = repeat("中", 200);  // 400 octets in GB2312
    const struct {
        const char *what;
        Bytes name;
        std::string text;
    } cases[] = {
        {"printable strings",
         name({rdn({attribute("2.5.4.6", 0x13, utf8("CN"))}), rdn({attribute("2.5.4.10", 0x13, utf8("Org"))}),
               rdn({attribute("2.5.4.3", 0x13, utf8("Name"))})}),
         "C=CN O=Org CN=Name "},
        {"first attribute of an RDN only",
         name({rdn({attribute("2.5.4.3", 0x0C, utf8("A")), attribute("2.5.4.10", 0x0C, utf8("B"))})}),
         "CN=A "},
        {"UTF-8 Chinese to GB2312", name({rdn({attribute("2.5.4.3", 0x0C, utf8("中文"))})}),
         "CN=" + zhong + " "},
        {"BMP to GB2312", name({rdn({attribute("2.5.4.11", 0x1E, bmp(u"中文x"))})}), "OU=" + zhong + "x "},
        {"Latin letters GB2312 holds", name({rdn({attribute("2.5.4.7", 0x0C, utf8("Tanúsítvány"))})}),
         "L=" + gb2312("Tanúsítvány") + " "},
        {"a character GB2312 lacks skips the value",
         name({rdn({attribute("2.5.4.3", 0x0C, utf8("Főtanúsítvány"))}),
               rdn({attribute("2.5.4.6", 0x13, utf8("HU"))})}),
         "CN= C=HU "},
        {"malformed UTF-8 skips the value", name({rdn({attribute("2.5.4.3", 0x0C, hex("41 C3"))})}), "CN= "},
        {"odd BMP skips the value", name({rdn({attribute("2.5.4.3", 0x1E, hex("00 41 00"))})}), "CN= "},
        {"a NUL skips the value", name({rdn({attribute("2.5.4.3", 0x16, hex("61 00 62"))})}), "CN= "},
        {"other string types give no value", name({rdn({attribute("2.5.4.3", 0x14, utf8("T61"))})}), "CN= "},
        {"prefixes",
         name({rdn({attribute("2.5.4.8", 0x0C, utf8("BJ"))}), rdn({attribute("2.5.4.20", 0x13, utf8("110"))}),
               rdn({attribute("1.2.840.113549.1.9.1", 0x16, utf8("a@b.cn"))}),
               rdn({attribute("2.5.4.5", 0x13, utf8("S1"))})}),
         "ST=BJ Tel=110 email=a@b.cn S1 "},
        {"a value is cut at 256 octets between characters",
         name({rdn({attribute("2.5.4.3", 0x0C, utf8("A" + longChinese))})}),
         "CN=A" + gb2312(repeat("中", 127)) + " "},
    };
    // Each case goes through a full certificate write and parse, not a bare name decoder.
    for (const auto &c : cases) EXPECT_EQ(subjectOf(c.name), c.text) << c.what;

    // The whole text stops at 2047 octets, the NUL making 2048: ten RDNs of 203 octets, then
    // "L=" and seven characters, as an eighth would pass 2047.
    std::string whole;
    Bytes content;
    // Each RDN adds "L=" + 200 GB2312 octets + " " = 203 octets of text. Ten of them make 2030.
    // Then "L=" brings it to 2032, and seven characters end at 2046.
    for (int i = 0; i < 20; ++i) {
        content = cat(content, rdn({attribute("2.5.4.7", 0x0C, utf8(repeat("中", 100)))}));
        whole += "L=" + gb2312(repeat("中", 100)) + " ";
    }
    const std::string text = subjectOf(der(0x30, content));
    EXPECT_EQ(text.size(), 2046u);  // 2047 would split a character
    // A prefix of the full 4060-octet expectation: no trailing space or marker follows a cut
    // value.
    EXPECT_EQ(text, whole.substr(0, 2046));
}

TEST(X509Parse, SerialVersionAndFailures) {
    Ossl<EVP_PKEY> key = newKey("EC");
    {
        Ossl<X509> cert = newCertificate(key.get(), 2, 0, kNotBefore, {{"CN", "s"}});
        Ossl<ASN1_INTEGER> serial(ASN1_INTEGER_new());
        // These octets are stored as the INTEGER's magnitude. Because the top bit is set, OpenSSL
        // encodes them as 02 03 00 80 01, adding a zero octet.
        const Bytes value = hex("80 01");
        ASN1_STRING_set(serial.get(), value.data(), 2);
        X509_set_serialNumber(cert.get(), serial.get());
        X509_sign(cert.get(), key.get(), EVP_sha256());
        Parsed p = parse(derOf(cert.get()));
        ASSERT_EQ(p.parseRc, 0);
        EXPECT_EQ(toHex(bytesOf(p.x->serial_number, p.x->serial_number_length)),
                  "80 01");                               // sign octet dropped
        EXPECT_EQ(textOf(p.x->key_algorithm, 3), "SM2");  // any id-ecPublicKey key
        // The signature algorithm is ECDSA with SHA-256, which gets an empty name.
        EXPECT_EQ(p.x->signature_algorithm_length, 0u);   // ECDSA is not in the table

        // Without extensions the extension getters have nothing to search.
        unsigned char out[8];
        uint32_t len = 0;
        // With no extensions, the three getters give two different statuses: ASN1_ERR_NULL_ARG
        // from _2 and _sm2, and -1 from X509CertGetOIDValue.
        EXPECT_EQ(X509CertGetOIDValue_2(p.x.get(), "2.5.29.15", 9, out, &len), ASN1_ERR_NULL_ARG);
        EXPECT_EQ(X509CertGetOIDValue_sm2(p.x.get(), "2.5.29.15", 9, out, &len), ASN1_ERR_NULL_ARG);
        EXPECT_EQ(X509CertGetOIDValue(p.x.get(), "2.5.29.15", 9, out, &len), -1);
    }
    {
        // A version 1 certificate decodes but does not parse.
        Ossl<X509> cert = newCertificate(key.get(), 0, 1, kNotBefore, {{"CN", "v1"}});
        X509_sign(cert.get(), key.get(), EVP_sha256());
        Parsed p = parse(derOf(cert.get()));
        EXPECT_EQ(p.decodeRc, 0);
        EXPECT_NE(p.parseRc, 0);
        EXPECT_EQ(p.x, nullptr);
    }
    {
        // A serial number beyond 128 octets is refused rather than kept.
        Ossl<X509> cert = newCertificate(key.get(), 2, 1, kNotBefore, {{"CN", "long"}});
        Ossl<ASN1_INTEGER> serial(ASN1_INTEGER_new());
        // 129 octets is one more than the 128 the parser keeps.
        const Bytes value(129, 0x11);
        ASN1_STRING_set(serial.get(), value.data(), 129);
        X509_set_serialNumber(cert.get(), serial.get());
        X509_sign(cert.get(), key.get(), EVP_sha256());
        EXPECT_EQ(parse(derOf(cert.get())).parseRc, ASN1_ERR_FORM);
    }
    // Truncations of a real certificate fail cleanly at every length.
    const Bytes good = Sm2Certificate().encoded;
    // Stepping by 7 from 0 tries the empty input and many prefixes, all shorter than the whole
    // certificate. Each one must fail in decoding.
    for (size_t n = 0; n < good.size(); n += 7)
        EXPECT_NE(parse(Bytes(good.begin(), good.begin() + n)).decodeRc, 0);

    EXPECT_EQ(ASN1_ParseX509Cert(nullptr, nullptr), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(X509CertGetDate(nullptr), ASN1_ERR_NULL_ARG);
    // X509CertCreate(nullptr) still returns a new record. With nothing parsed into it, the date
    // and subject getters have no source and return ASN1_ERR_NULL_ARG.
    Rec<X509Cert> empty(X509CertCreate(nullptr));
    EXPECT_EQ(X509CertGetDate(empty.get()), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(X509CertGetSubject(empty.get()), ASN1_ERR_NULL_ARG);
    X509Cert *stored = nullptr;
    // Given a pointer, the record is also stored there. The returned and stored pointers are the
    // same object, freed once.
    X509Cert *returned = X509CertCreate(&stored);
    EXPECT_EQ(returned, stored);
    X509CertFree(returned);
    // Freeing null must be accepted.
    X509CertFree(nullptr);
}

TEST(X509Records, DecodedRecordsWriteBackByteForByte) {
    Sm2Certificate made;
    Parsed p = parse(made.encoded);
    ASSERT_EQ(p.parseRc, 0);
    Anybuf *written = nullptr;
    // Writing the decoded record must reproduce OpenSSL's DER exactly, with no re-encoding of
    // fields.
    ASSERT_EQ(ASN1_CertificateWriteData(p.cert.get(), &written), 0);
    AnyPtr whole(written);
    EXPECT_EQ(toHex(whole.get()), toHex(made.encoded));

    TBSCertificate *t = nullptr;
    ASSERT_EQ(ASN1_TBSCertificateDecode(p.cert->tbs, &t), 0);
    Rec<TBSCertificate> tbs(t);
    EXPECT_EQ(tbs->has_extensions, 1);
    EXPECT_EQ(tbs->extensions->bytes[0], 0x30);  // a SEQUENCE around the Extensions SEQUENCE
    EXPECT_EQ(tbs->version_number, 0);           // set by the setter only
    ASSERT_EQ(ASN1_TBSCertificateWriteData(tbs.get(), &written), 0);
    AnyPtr tbsAgain(written);
    EXPECT_EQ(toHex(tbsAgain.get()), toHex(p.cert->tbs));

    // Unique identifiers of either number, and a 72-octet signature BIT STRING, stay as they are.
    const Bytes issuerId = hex("03 03 04 AB C0"), subjectId = hex("03 02 00 5A");
    ASSERT_EQ(ASN1_TBSCertificateSetIssuerUniqueID(tbs.get(), element(issuerId).get()), 0);
    ASSERT_EQ(ASN1_TBSCertificateSetSubjectUniqueID(tbs.get(), element(subjectId).get()), 0);
    EXPECT_EQ(toHex(tbs->issuer_unique_id), "81 03 04 AB C0");
    EXPECT_EQ(toHex(tbs->subject_unique_id), "82 02 00 5A");
    ASSERT_EQ(ASN1_TBSCertificateWriteData(tbs.get(), &written), 0);
    AnyPtr withIds(written);
    // Decoding the written TBS must recognise both identifiers, and writing it again must give the
    // same bytes.
    ASSERT_EQ(ASN1_TBSCertificateDecode(withIds.get(), &t), 0);
    Rec<TBSCertificate> again(t);
    EXPECT_EQ(again->has_issuer_unique_id + again->has_subject_unique_id, 2);
    ASSERT_EQ(ASN1_TBSCertificateWriteData(again.get(), &written), 0);
    AnyPtr withIdsAgain(written);
    EXPECT_EQ(toHex(withIdsAgain.get()), toHex(withIds.get()));

    // 03 48 declares 72 content octets: the unused-bits octet 00, then 30 45, then 69 octets. That
    // is 1 + 2 + 69 = 72. The parsed signature drops the first octet, leaving 71.
    const Bytes signature = cat(hex("03 48 00 30 45"), Bytes(69, 0x5C));
    // The TBS with the identifiers replaces the certificate's old TBS before the new signature is
    // set and the whole is written.
    ASSERT_EQ(ASN1_CertificateSetTbsCertificate(p.cert.get(), withIds.get()), 0);
    ASSERT_EQ(ASN1_CertificateSetSignatureValue(p.cert.get(), element(signature).get()), 0);
    ASSERT_EQ(ASN1_CertificateWriteData(p.cert.get(), &written), 0);
    AnyPtr rebuilt(written);
    Parsed q = parse(bytesOf(rebuilt.get()));
    ASSERT_EQ(q.parseRc, 0);
    EXPECT_EQ(toHex(q.cert->signature_value), toHex(signature));
    EXPECT_EQ(q.x->signature_length, 71u);
    EXPECT_EQ(q.x->signature[0], 0x30);
}

TEST(X509Records, CertificateBuiltWithSettersVerifiesInOpenSsl) {
    Ossl<EVP_PKEY> key = newKey("SM2");
    Ossl<X509_NAME> subject(X509_NAME_new());
    // Self-signed: the same Name DER becomes both issuer and subject below.
    addEntries(subject.get(), {{"C", "CN"}, {"O", "测试机构"}, {"CN", "builder"}});
    const Bytes nameDer = derOf(subject.get());

    TBSCertificate *raw = nullptr;
    ASSERT_EQ(ASN1_CreateTBSCertificate(&raw), 0);
    Rec<TBSCertificate> tbs(raw);
    // The version is wrapped as [0] EXPLICIT around INTEGER 2.
    ASSERT_EQ(ASN1_TBSCertificateSetVersion(tbs.get(), 2), 0);
    EXPECT_EQ(toHex(tbs->version), "A0 03 02 01 02");
    // The first octet 0x9A has its top bit set, so the setter adds a 00 to keep the INTEGER
    // positive.
    ASSERT_EQ(ASN1_TBSCertificateSetSerialNumber(tbs.get(), hex("9A 01").data(), 2), 0);
    EXPECT_EQ(toHex(tbs->serial_number), "02 03 00 9A 01");

    // Content octets only. ASN1_WriteObjectIdFromData adds tag 6 and the length; 8 is the octet
    // count.
    const Bytes sm3WithSm2 = hex("2A 81 1C CF 55 01 83 75");
    Anybuf *oid = nullptr, *algorithm = nullptr;
    ASSERT_EQ(ASN1_WriteObjectIdFromData(6, sm3WithSm2.data(), 8, &oid), 0);
    AnyPtr oidOwned(oid);
    ASSERT_EQ(ASN1_SetAlgorithmIdentifier(0, oid, nullptr, nullptr, &algorithm), 0);
    AnyPtr algorithmOwned(algorithm);
    ASSERT_EQ(ASN1_TBSCertificateSetSignatureAlg(tbs.get(), algorithm), 0);
    ASSERT_EQ(ASN1_TBSCertificateSetIssuer(tbs.get(), element(nameDer).get()), 0);
    ASSERT_EQ(ASN1_TBSCertificateSetSubject(tbs.get(), element(nameDer).get()), 0);

    // UTCTime covers years only up to 2049, so a 2050 date must be written as GeneralizedTime.
    const int64_t from = kNotBefore, to = 2556057600;  // 2050-12-31: GeneralizedTime
    Anybuf *nb = nullptr, *na = nullptr, *validity = nullptr;
    ASSERT_EQ(ASN1_WriteUtcTime(&from, &nb), 0);
    ASSERT_EQ(ASN1_WriteGeneralizedTime(&to, &na), 0);
    AnyPtr nbOwned(nb), naOwned(na);
    ASSERT_EQ(ASN1_SetValidity(nb, na, &validity), 0);
    AnyPtr validityOwned(validity);
    ASSERT_EQ(ASN1_TBSCertificateSetValidity(tbs.get(), validity), 0);
    ASSERT_EQ(
        ASN1_TBSCertificateSetSubjectPublicKeyInfo(tbs.get(), element(publicKeyInfoOf(key.get())).get()), 0);

    Anybuf *basic = nullptr, *usage = nullptr, *list = nullptr, *extensions = nullptr;
    // Arguments are the tag, the OID content octets and their count, the critical flag, and the
    // value content octets and their count. Here the value is a SEQUENCE holding BOOLEAN TRUE.
    ASSERT_EQ(ASN1_GetExtensionOne(6, hex("55 1D 13").data(), 3, 1, hex("30 03 01 01 FF").data(), 5, &basic),
              0);
    ASSERT_EQ(ASN1_GetExtensionOne(6, hex("55 1D 0F").data(), 3, 0, hex("03 02 01 06").data(), 4, &usage), 0);
    AnyPtr basicOwned(basic), usageOwned(usage);
    ASSERT_EQ(ASN1_CreateExtensions(basic, &list), 0);
    AnyPtr listOwned(list);
    ASSERT_EQ(ASN1_AddExtensions(usage, list), 0);
    ASSERT_EQ(ASN1_WriteExtensions(list, &extensions), 0);
    AnyPtr extensionsOwned(extensions);
    ASSERT_EQ(ASN1_TBSCertificateSetExtensions(tbs.get(), extensions), 0);

    Anybuf *tbsDer = nullptr;
    // The signature must cover exactly these TBS bytes, so the TBS is written before signing and
    // the same node is set into the certificate.
    ASSERT_EQ(ASN1_TBSCertificateWriteData(tbs.get(), &tbsDer), 0);
    AnyPtr tbsOwned(tbsDer);
    const Bytes signature = sm2Sign(key.get(), bytesOf(tbsDer));
    ASSERT_FALSE(signature.empty());
    Anybuf *bits = nullptr;
    // The raw signature octets become a BIT STRING with a zero unused-bits octet.
    ASSERT_EQ(ASN1_WriteBitStringFromBytes(signature.data(), u32(signature.size()), &bits), 0);
    AnyPtr bitsOwned(bits);

    Certificate *c = nullptr;
    ASSERT_EQ(ASN1_CreateCertificate(&c), 0);
    Rec<Certificate> cert(c);
    ASSERT_EQ(ASN1_CertificateSetTbsCertificate(cert.get(), tbsDer), 0);
    ASSERT_EQ(ASN1_CertificateSetSignatureAlgorithm(cert.get(), algorithm), 0);
    ASSERT_EQ(ASN1_CertificateSetSignatureValue(cert.get(), bits), 0);
    Anybuf *whole = nullptr;
    ASSERT_EQ(ASN1_CertificateWriteData(cert.get(), &whole), 0);
    AnyPtr wholeOwned(whole);

    Ossl<X509> parsed = x509From(bytesOf(whole));
    ASSERT_TRUE(parsed);
    // OpenSSL's SM2 verification uses a distinguishing ID, and "1234567812345678" is the SM2
    // default. set0 hands ownership of id to the certificate, so it is not freed here.
    ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char *>("1234567812345678"), 16);
    X509_set0_distinguishing_id(parsed.get(), id);
    EXPECT_EQ(X509_verify(parsed.get(), key.get()), 1);
    EXPECT_EQ(X509_get_version(parsed.get()), 2);
    EXPECT_EQ(X509_get_ext_by_NID(parsed.get(), NID_basic_constraints, -1), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(parsed.get()), subject.get()), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(parsed.get()), static_cast<time_t>(to)), 0);

    // derkit's own parser must read the built certificate and agree on the dates and the GB2312
    // subject.
    Parsed back = parse(bytesOf(whole));
    ASSERT_EQ(back.parseRc, 0);
    EXPECT_EQ(back.x->not_after, to);
    EXPECT_EQ(textOf(back.x->subject, back.x->subject_length),
              "C=CN O=" + gb2312("测试机构") + " CN=builder ");
}

TEST(X509Records, SetterAndWriterStatuses) {
    Anybuf *out = nullptr;
    const AnyPtr seq = element(hex("30 03 02 01 01"));
    const AnyPtr set = element(hex("31 00"));
    // Certificate setters and writers report a null record as ASN1_ERR_NULL_RECORD, while the TBS
    // setters below report ASN1_ERR_NULL_ARG.
    EXPECT_EQ(ASN1_CertificateWriteData(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_TBSCertificateWriteData(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_CertificateSetTbsCertificate(nullptr, seq.get()), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_CertificateSetSignatureAlgorithm(nullptr, seq.get()), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_CertificateSetSignatureValue(nullptr, seq.get()), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_TBSCertificateSetVersion(nullptr, 2), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(ASN1_TBSCertificateSetSerialNumber(nullptr, nullptr, 0), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(ASN1_TBSCertificateSetIssuer(nullptr, seq.get()), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(ASN1_SetAttributeTypeAndValue(nullptr, seq.get(), nullptr), ASN1_ERR_NULL_ARG);

    Certificate *c = nullptr;
    ASSERT_EQ(ASN1_CreateCertificate(&c), 0);
    Rec<Certificate> cert(c);
    EXPECT_EQ(ASN1_CertificateWriteData(cert.get(), &out), ASN1_ERR_NULL_RECORD);  // fields missing
    // A SET is not a TBSCertificate, so the tag check rejects it.
    EXPECT_EQ(ASN1_CertificateSetTbsCertificate(cert.get(), set.get()), ASN1_ERR_TAG);
    // The header declares 4 content octets, but only 2 follow.
    EXPECT_EQ(ASN1_CertificateSetTbsCertificate(cert.get(), element(hex("30 04 02 01")).get()),
              ASN1_ERR_LENGTH);
    // The inner INTEGER claims 5 octets within a 3-octet SEQUENCE.
    EXPECT_EQ(ASN1_CertificateSetTbsCertificate(cert.get(), element(hex("30 03 02 05 01")).get()),
              ASN1_ERR_FORM);
    ASSERT_EQ(ASN1_CertificateSetTbsCertificate(cert.get(), seq.get()), 0);
    // Setting twice keeps only the second value.
    ASSERT_EQ(ASN1_CertificateSetTbsCertificate(cert.get(), seq.get()), 0);  // replaced, not leaked
    EXPECT_EQ(toHex(cert->tbs), "30 03 02 01 01");
}

// Covers every combination of kind, SEQUENCE parameters and OID parameter.
TEST(X509Parts, AlgorithmIdentifiers) {
    const AnyPtr oid = element(hex("06 08 2A 81 1C CF 55 01 83 75"));
    const AnyPtr curve = element(hex("06 08 2A 81 1C CF 55 01 82 2D"));
    const AnyPtr params = element(hex("30 03 02 01 01"));
    const struct {
        int32_t kind;
        const Anybuf *sequence, *param;
        const char *der;
    } sets[] = {
        {1, nullptr, nullptr, "30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00"},
        {0, nullptr, nullptr, "30 0A 06 08 2A 81 1C CF 55 01 83 75"},
        {0, params.get(), nullptr, "30 0F 06 08 2A 81 1C CF 55 01 83 75 30 03 02 01 01"},
        {1, params.get(), curve.get(), "30 14 06 08 2A 81 1C CF 55 01 83 75 06 08 2A 81 1C CF 55 01 82 2D"},
    };
    // Kind 1 with no parameters appends NULL (05 00). A given SEQUENCE is appended, and a given
    // OID parameter takes precedence: the fourth set drops both the SEQUENCE and the NULL (0x14 =
    // 20 = 10 + 10).
    for (const auto &s : sets) {
        Anybuf *out = nullptr;
        ASSERT_EQ(ASN1_SetAlgorithmIdentifier(s.kind, oid.get(), s.sequence, s.param, &out), 0);
        AnyPtr owned(out);
        EXPECT_EQ(toHex(out), norm(s.der));

        Anybuf *o = nullptr, *seq = nullptr, *p = nullptr;
        ASSERT_EQ(ASN1_GetAlgorithmIdentifier(out, &o, &seq, &p), 0);
        AnyPtr ownedO(o), ownedSeq(seq), ownedP(p);
        EXPECT_EQ(toHex(o), toHex(oid.get()));
        // On decoding, a SEQUENCE parameter comes back in seq and an OID parameter in p; the other
        // stays null.
        EXPECT_EQ(seq ? toHex(seq) : "", s.sequence && !s.param ? toHex(params.get()) : "");
        EXPECT_EQ(p ? toHex(p) : "", s.param ? toHex(curve.get()) : "");
    }
    Anybuf *o = nullptr;
    // The first member is an INTEGER, not an OID, so the result is a tag error. In both failures o
    // stays null.
    EXPECT_EQ(ASN1_GetAlgorithmIdentifier(element(hex("30 03 02 01 01")).get(), &o, nullptr, nullptr),
              ASN1_ERR_TAG);
    EXPECT_EQ(ASN1_GetAlgorithmIdentifier(element(hex("31 00")).get(), &o, nullptr, nullptr), ASN1_ERR_TAG);
    EXPECT_EQ(o, nullptr);
}

TEST(X509Parts, KeysValidityAndExtensionsAgreeWithOpenSsl) {
    // SubjectPublicKeyInfo of an SM2 key, as OpenSSL writes it.
    Ossl<EVP_PKEY> key = newKey("SM2");
    const Bytes spki = publicKeyInfoOf(key.get());
    const AnyPtr algorithm = element(hex("30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D"));
    const Bytes point = encodedPoint(key.get());
    Anybuf *value = nullptr, *built = nullptr;
    // The node holds only the point octets with tag 3. Because the result equals OpenSSL's SPKI,
    // the setter must add the BIT STRING header and the zero unused-bits octet.
    ASSERT_EQ(ASN1_CreateAnybuf(point.data(), u32(point.size()), 3, &value), 0);
    AnyPtr valueOwned(value);
    ASSERT_EQ(ASN1_SetSubjectPublicKeyInfo(algorithm.get(), value, &built), 0);
    AnyPtr builtOwned(built);
    EXPECT_EQ(toHex(built), toHex(spki));
    Anybuf *alg = nullptr, *bits = nullptr;
    ASSERT_EQ(ASN1_GetSubjectPublicKeyInfo(element(spki).get(), &alg, &bits), 0);
    AnyPtr algOwned(alg), bitsOwned(bits);
    EXPECT_EQ(toHex(alg), toHex(algorithm.get()));
    EXPECT_EQ(toHex(bits), toHex(cat(hex("03 42 00"), point)));

    // RSAPublicKey: modulus and exponent out, the same SEQUENCE back.
    Ossl<EVP_PKEY> rsa = newKey("RSA");
    // For an RSA key, i2d_PublicKey writes the bare RSAPublicKey SEQUENCE, not a
    // SubjectPublicKeyInfo.
    const Bytes rsaKey = derOf(rsa.get(), i2d_PublicKey);
    Anybuf *n = nullptr, *e = nullptr, *joined = nullptr;
    ASSERT_EQ(ASN1_GetRSAPublicKey(element(rsaKey).get(), &n, &e), 0);
    AnyPtr nOwned(n), eOwned(e);
    // The exponent is 65537 (01 00 01) as a complete INTEGER element.
    EXPECT_EQ(toHex(e), "02 03 01 00 01");
    // The modulus element is 4 + 257 octets: tag 02, the long-form length 82 01 01, a 00 sign
    // octet and 256 modulus octets.
    EXPECT_EQ(n->length, 4u + 257u);
    ASSERT_EQ(ASN1_SetRSAPublicKey(n, e, &joined), 0);
    AnyPtr joinedOwned(joined);
    EXPECT_EQ(toHex(joined), toHex(rsaKey));

    // Validity of a UTCTime and a GeneralizedTime.
    int64_t nb = 0, na = 0;
    // 0x20 = 32 = 15 octets of UTCTime element + 17 octets of GeneralizedTime element.
    ASSERT_EQ(
        ASN1_GetValidity(
            element(hex("30 20 17 0D 3233313131343232313332305A 18 0F 32303530313233313030303030305A")).get(),
            &nb, &na),
        0);
    EXPECT_EQ(nb, kNotBefore);
    EXPECT_EQ(na, 2556057600);
    // A Validity holding only notBefore is a format error.
    EXPECT_EQ(ASN1_GetValidity(element(hex("30 0F 17 0D 3233313131343232313332305A")).get(), &nb, &na),
              ASN1_ERR_FORM);

    // Extensions with and without the critical flag, as OpenSSL encodes them.
    Ossl<X509> cert = newCertificate(key.get(), 2, 1, kNotBefore, {{"CN", "e"}});
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "keyCertSign");
    // Index 0 is the critical basicConstraints and index 1 the non-critical keyUsage. crit comes
    // back null when the flag is absent.
    for (int i = 0; i < 2; ++i) {
        const Bytes ext = derOf(X509_get_ext(cert.get(), i), i2d_X509_EXTENSION);
        Anybuf *id = nullptr, *crit = nullptr, *val = nullptr, *again = nullptr, *one = nullptr;
        ASSERT_EQ(ASN1_GetExtension(element(ext).get(), &id, &crit, &val), 0);
        AnyPtr idOwned(id), critOwned(crit), valOwned(val);
        EXPECT_EQ(crit != nullptr, i == 0);
        // Splitting and joining again must give OpenSSL's exact extension DER.
        ASSERT_EQ(ASN1_SetExtension(id, crit, val, &again), 0);
        AnyPtr againOwned(again);
        EXPECT_EQ(toHex(again), toHex(ext));
        {
            // Skipping 2 octets drops the tag and a short-form length. This holds because both the
            // OID and the value are under 128 octets.
            const Bytes oidContent(id->bytes + 2, id->bytes + id->length);
            const Bytes valueContent(val->bytes + 2, val->bytes + val->length);
            ASSERT_EQ(ASN1_GetExtensionOne(6, oidContent.data(), u32(oidContent.size()), i == 0,
                                           valueContent.data(), u32(valueContent.size()), &one),
                      0);
            AnyPtr oneOwned(one);
            EXPECT_EQ(toHex(one), toHex(ext));
        }
    }
}

TEST(X509Parts, AttributesAndSingleRdns) {
    const AnyPtr type = element(hex("06 03 55 04 03"));
    // 0x0C is UTF8String, and 6 is two Chinese characters of three UTF-8 octets each.
    const AnyPtr value = element(cat(hex("0C 06"), textBytes("中文")));
    AttributeTypeAndValue *raw = nullptr;
    ASSERT_EQ(ASN1_SetAttributeTypeAndValue(type.get(), value.get(), &raw), 0);
    Rec<AttributeTypeAndValue> atv(raw);
    Anybuf *encoded = nullptr;
    ASSERT_EQ(ASN1_GetDerAttributeTypeAndValue(atv.get(), &encoded), 0);
    AnyPtr encodedOwned(encoded);
    EXPECT_EQ(toHex(encoded), toHex(der(0x30, cat(bytesOf(type.get()), bytesOf(value.get())))));

    Anybuf *t = nullptr, *v = nullptr;
    ASSERT_EQ(ASN1_DecodeDerAttributeTypeAndValue(encoded, &t, &v), 0);
    AnyPtr tOwned(t), vOwned(v);
    EXPECT_EQ(toHex(t), toHex(type.get()));
    EXPECT_EQ(toHex(v), toHex(value.get()));
    // A BMPString value still yields the type, but no value.
    ASSERT_EQ(
        ASN1_DecodeDerAttributeTypeAndValue(element(hex("30 09 06 03 55 04 03 1E 02 4E 2D")).get(), &t, &v),
        0);
    AnyPtr bmpType(t);
    EXPECT_EQ(v, nullptr);  // not one of the three string types

    // SET { SEQUENCE { 2.5.4.3, value } }, as OpenSSL encodes the same RDN.
    Anybuf *set = nullptr;
    ASSERT_EQ(ASN1_GetDerRelativeDistinguishedNameOne(value.get(), 0, "2.5.4.3", 7, &set), 0);
    AnyPtr setOwned(set);
    Ossl<X509_NAME> n(X509_NAME_new());
    addEntries(n.get(), {{"CN", "中文"}});
    const Bytes nameDer = derOf(n.get());
    EXPECT_EQ(toHex(set), toHex(Bytes(nameDer.begin() + 2, nameDer.end())));
    // An OCTET STRING value is refused by tag.
    EXPECT_EQ(ASN1_GetDerRelativeDistinguishedNameOne(element(hex("04 01 00")).get(), 0, "2.5.4.3", 7, &set),
              ASN1_ERR_TAG);
    // "9.1" cannot be encoded, because an OID's first arc must be 0, 1 or 2.
    EXPECT_EQ(ASN1_GetDerRelativeDistinguishedNameOne(value.get(), 0, "9.1", 3, &set), ASN1_ERR_FORM);

    unsigned char text[X509_NAME_VALUE_MAX], oid[16];
    uint32_t textLen = 0, oidLen = 0;
    // Gives the value as GB2312 text and the OID as content octets, with no tag or length.
    ASSERT_EQ(ASN1_DecodeDerRelativeDistinguishedNameOne(set, text, &textLen, oid, &oidLen), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), textLen), gb2312("中文"));
    EXPECT_EQ(toHex(bytesOf(oid, oidLen)), "55 04 03");
    // An empty SET has no attribute to decode.
    EXPECT_EQ(
        ASN1_DecodeDerRelativeDistinguishedNameOne(element(hex("31 00")).get(), text, &textLen, oid, &oidLen),
        ASN1_ERR_FORM);

    // The list functions under their certificate names.
    Anybuf *names = nullptr, *joined = nullptr, *split = nullptr;
    // The list starts with set, and the same set is added again, so joining and splitting must
    // give two nodes.
    ASSERT_EQ(ASN1_CreateName(set, &names), 0);
    AnyPtr namesOwned(names);
    ASSERT_EQ(ASN1_AddName(set, names), 0);
    ASSERT_EQ(ASN1_GetDerName(names, &joined), 0);
    AnyPtr joinedOwned(joined);
    ASSERT_EQ(ASN1_ReadDerName(joined, &split), 0);
    EXPECT_EQ(listLength(split), 2u);
    // Each list is freed with the function that matches the call that built it.
    ASN1_FreeNames(split);
    ASSERT_EQ(ASN1_ReadRelativeDistinguishedNameFromByte(set->bytes, set->length, &split), 0);
    EXPECT_EQ(listLength(split), 1u);
    ASN1_FreeRelativeDistinguishedName(split);
}
