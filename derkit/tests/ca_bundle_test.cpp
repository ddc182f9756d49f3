// Certificates nobody here wrote: every certificate of this machine's CA bundle (the
// ca-certificates package) read by derkit and by OpenSSL, field by field. The expected name text
// is built from the entries OpenSSL lists, with the C library's iconv for GB2312.
#include "openssl_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <iconv.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

using namespace derkit_test;

namespace {

// Text converted by the C library's iconv (GB2312 here means EUC-CN); nothing when a character
// does not convert.
std::optional<std::string> iconvText(const char *to, const char *from, std::string_view text) {
    // iconv_open reports failure with (iconv_t)-1, for example when the C library lacks one of the
    // two encodings.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output octets per input octet plus eight covers these conversions; a 10-octet input
    // gets a 48-octet buffer.
    std::string in(text), out(text.size() * 4 + 8, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // A conversion error, or input left unread, means some character had no form in the target
    // encoding.
    if (rc == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    // ol counts the unused output octets, so subtracting it leaves exactly what iconv wrote.
    out.resize(out.size() - ol);
    return out;
}

constexpr char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

std::vector<Ossl<X509>> loadBundle() {
    std::vector<Ossl<X509>> certs;
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(kBundle, "r"), BIO_free);
    // An unreadable bundle yields an empty list, which the test's count check then rejects.
    if (!file) return certs;
    while (X509 *x = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) certs.emplace_back(x);
    return certs;
}

std::string prefixFor(int nid) {
    switch (nid) {
        case NID_organizationName:
            return "O=";
        case NID_organizationalUnitName:
            return "OU=";
        case NID_commonName:
            return "CN=";
        case NID_countryName:
            return "C=";
        case NID_stateOrProvinceName:
            return "ST=";
        case NID_localityName:
            return "L=";
        case NID_telephoneNumber:
            return "Tel=";
        case NID_pkcs9_emailAddress:
            return "email=";
        // Attributes without a prefix still contribute their value text to the name.
        default:
            return "";
    }
}

// A value as the name text holds it: UTF8String and BMPString in GB2312, PrintableString and
// IA5String as they are, nothing for a value that does not convert or holds a NUL, cut at 256
// octets between characters.
std::string valueText(const ASN1_STRING *s) {
    const std::string raw(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    std::optional<std::string> text;
    // Only GB2312 text converted from UTF-8 or BMPString can hold double-octet characters; the
    // other types count one octet per character.
    bool doubleByte = true;
    switch (ASN1_STRING_type(s)) {
        case V_ASN1_UTF8STRING:
            text = iconvText("GB2312", "UTF-8", raw);
            break;
        case V_ASN1_BMPSTRING:
            text = iconvText("GB2312", "UTF-16BE", raw);
            break;
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
            text = raw;
            doubleByte = false;
            break;
        // Value types other than these four add nothing to the name text.
        default:
            return "";
    }
    if (!text || text->find('\0') != std::string::npos) return "";
    if (text->size() > 256) {
        size_t at = 0;
        while (at < text->size()) {
            // A GB2312 lead octet is 0x80 or above and takes its trail octet with it. Example: 255
            // ASCII octets followed by a Chinese character are cut at 255, because the pair would
            // end at 257.
            const size_t w = doubleByte && static_cast<uint8_t>((*text)[at]) >= 0x80 ? 2 : 1;
            if (at + w > 256) break;
            at += w;
        }
        text->resize(at);
    }
    return *text;
}

// For each RDN its first entry: prefix, value, space.
std::string nameText(const X509_NAME *name) {
    std::string text;
    // X509_NAME_ENTRY_set gives the RDN index, which all entries of one multi-valued RDN share, so
    // only the first entry of each index is used.
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        if (X509_NAME_ENTRY_set(e) == lastSet) continue;
        lastSet = X509_NAME_ENTRY_set(e);
        text += prefixFor(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
        text += valueText(X509_NAME_ENTRY_get_data(e));
        // Every RDN, the last one included, is followed by a space, e.g. "C=CN O=Example ".
        text += ' ';
    }
    return text;
}

std::string signatureName(int nid) {
    switch (nid) {
        case NID_SM2_with_SM3:
            // These are the names derkit is expected to report; for unlisted algorithms the
            // expected text is empty.
            return "SM3WithSM2Encrypt";
        case NID_sha1WithRSAEncryption:
            return "SHA1WithRSA";
        case NID_sha256WithRSAEncryption:
            return "SHA256WithRSA";
        default:
            return "";
    }
}

std::string keyName(const X509 *x) {
    ASN1_OBJECT *alg = nullptr;
    X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x));
    switch (OBJ_obj2nid(alg)) {
        // An elliptic-curve key is expected to be reported as SM2.
        case NID_X9_62_id_ecPublicKey:
            return "SM2";
        case NID_rsaEncryption:
            return "RSA";
        default:
            return "";
    }
}

int64_t timeOf(const ASN1_TIME *t) {
    std::tm tm{};
    // ASN1_TIME_to_tm returns 1 on success. The broken-down time is then turned into epoch seconds
    // to compare with derkit's fields.
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    return secondsSinceEpoch(tm);
}

Bytes publicKeyElement(const X509 *x) {
    const ASN1_BIT_STRING *bits = X509_get0_pubkey_bitstr(x);
    // OpenSSL keeps the unused-bit count in the low three flag bits only when
    // ASN1_STRING_FLAG_BITS_LEFT is set; otherwise zero is used. That octet is prefixed to the
    // data to rebuild the whole BIT STRING element.
    const uint8_t unused = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? (bits->flags & 0x07) : 0;
    return der(0x03, cat(Bytes{unused}, Bytes(bits->data, bits->data + bits->length)));
}

void checkAgainstOpenSsl(const X509 *cert) {
    const Bytes certDer = derOf(cert);
    Parsed p = parse(certDer);
    // Decoding must succeed for every certificate in the bundle, even for those the record parser
    // refuses.
    ASSERT_EQ(p.decodeRc, 0);
    // X509_get_version is zero-based, so 2 means version 3.
    if (X509_get_version(cert) != 2) {
        EXPECT_NE(p.parseRc, 0) << "only version 3 certificates parse";
        return;
    }
    ASSERT_EQ(p.parseRc, 0);
    const X509Cert &x = *p.x;
    EXPECT_EQ(x.version, 2);

    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
    // This type check excludes negative serials, which OpenSSL types as V_ASN1_NEG_INTEGER.
    ASSERT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);
    EXPECT_EQ(toHex(bytesOf(x.serial_number, x.serial_number_length)),
              toHex(bytesOf(ASN1_STRING_get0_data(serial), u32(ASN1_STRING_length(serial)))));
    EXPECT_EQ(x.not_before, timeOf(X509_get0_notBefore(cert)));
    EXPECT_EQ(x.not_after, timeOf(X509_get0_notAfter(cert)));

    EXPECT_EQ(textOf(x.key_algorithm, x.key_algorithm_length), keyName(cert));
    EXPECT_EQ(toHex(bytesOf(x.public_key, x.public_key_length)), toHex(publicKeyElement(cert)));
    EXPECT_EQ(textOf(x.signature_algorithm, x.signature_algorithm_length),
              signatureName(X509_get_signature_nid(cert)));
    EXPECT_EQ(textOf(x.tbs_signature_algorithm, x.tbs_signature_algorithm_length),
              signatureName(OBJ_obj2nid(X509_get0_tbs_sigalg(cert)->algorithm)));
    const ASN1_BIT_STRING *sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert);
    EXPECT_EQ(toHex(bytesOf(x.signature, x.signature_length)), toHex(bytesOf(sig->data, u32(sig->length))));

    EXPECT_EQ(textOf(x.subject, x.subject_length), nameText(X509_get_subject_name(cert)));
    // The subject text must also be NUL-terminated one octet past its length.
    EXPECT_EQ(x.subject[x.subject_length], '\0');
    EXPECT_EQ(textOf(x.issuer, x.issuer_length), nameText(X509_get_issuer_name(cert)));

    size_t extensions = 0;
    for (const X509CertExtension *e = x.extension_list; e; e = e->next) ++extensions;
    // The extensions form a singly linked list whose length must match OpenSSL's count.
    EXPECT_EQ(extensions, static_cast<size_t>(X509_get_ext_count(cert)));

    // What was decoded writes back to the same octets.
    Anybuf *written = nullptr;
    ASSERT_EQ(ASN1_CertificateWriteData(p.cert.get(), &written), 0);
    AnyPtr whole(written);
    EXPECT_EQ(bytesOf(whole.get()), certDer);
    // The TBS part is written again from the parsed record and compared with the octets the
    // decoder kept.
    ASSERT_EQ(ASN1_TBSCertificateWriteData(x.tbs_record, &written), 0);
    AnyPtr tbs(written);
    EXPECT_EQ(bytesOf(tbs.get()), bytesOf(p.cert->tbs));
}

}  // namespace

TEST(CaBundle, EveryCertificateAgreesWithOpenSsl) {
    ASSERT_TRUE(std::filesystem::exists(kBundle))
        << kBundle << " is missing: scripts/bootstrap installs ca-certificates";
    const std::vector<Ossl<X509>> certs = loadBundle();
    // A bundle this small points to the wrong file or a broken load.
    ASSERT_GE(certs.size(), 50u);
    size_t version3 = 0;
    for (const Ossl<X509> &cert : certs) {
        char line[512];
        // The subject line, cut to the 512-octet buffer, labels every failure for this
        // certificate.
        X509_NAME_oneline(X509_get_subject_name(cert.get()), line, sizeof line);
        SCOPED_TRACE(line);
        checkAgainstOpenSsl(cert.get());
        version3 += X509_get_version(cert.get()) == 2;
    }
    std::printf("checked %zu certificates, %zu of version 3\n", certs.size(), version3);
}
