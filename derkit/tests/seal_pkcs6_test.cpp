// Seal structures and PKCS #6 extended certificates: built with the setters, read back with the
// DER primitives field by field, and seen as well-formed DER by OpenSSL.
#include "openssl_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/asn1t.h>

using namespace derkit_test;

namespace {

// kValidTo lies after kValidFrom, and all three values fit in a UTCTime.
constexpr int64_t kCreated = 1700000000, kValidFrom = 1700000000, kValidTo = 1731536000;

// Returns the writer's element and hands its ownership to the caller.
AnyPtr elementOf(int32_t rc, Anybuf **out) {
    EXPECT_EQ(rc, 0);
    return AnyPtr(*out);
}

// The members of a SEQUENCE element, as derkit's splitter gives them.
std::vector<Bytes> members(const Anybuf *sequence) {
    // The members are copied out as Bytes before owned frees the split list.
    Anybuf *list = nullptr;
    EXPECT_EQ(ASN1_ReadSequence(sequence, &list), 0);
    AnyPtr owned(list);
    std::vector<Bytes> out;
    for (const Anybuf *m = list; m; m = m->next) out.push_back(bytesOf(m));
    return out;
}

using ToBytes = int32_t (*)(const Anybuf *, unsigned char *, uint32_t *);

Bytes octets(const Bytes &encoded, ToBytes reader) {
    // The encoded length bounds the content length, so this buffer is always large enough; it is
    // then trimmed to what the reader reports.
    Bytes out(encoded.size());
    uint32_t len = 0;
    EXPECT_EQ(reader(element(encoded).get(), out.data(), &len), 0) << toHex(encoded);
    out.resize(len);
    return out;
}
std::string text(const Bytes &encoded, ToBytes reader) {
    const Bytes o = octets(encoded, reader);
    return std::string(o.begin(), o.end());
}
// Reads the INTEGER into 32 bits, which is enough for every number these tests write.
uint32_t number(const Bytes &encoded) {
    uint32_t v = 0;
    EXPECT_EQ(ASN1_ReadInteger(element(encoded).get(), &v), 0);
    return v;
}
int64_t utcTime(const Bytes &encoded) {
    int64_t v = 0;
    EXPECT_EQ(ASN1_ReadUtcTime(element(encoded).get(), &v), 0);
    return v;
}

// True when OpenSSL reads the octets as one well-formed DER SEQUENCE.
bool opensslReadsSequence(const Bytes &der) {
    const unsigned char *p = der.data();
    // The check that p reached the end makes trailing octets after the SEQUENCE count as a
    // failure.
    ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    const bool ok = seq && p == der.data() + der.size();
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return ok;
}

Bytes certificate(const char *cn) {
    Ossl<EVP_PKEY> key = newKey("SM2");
    // The certificate is signed with its own SM2 key using SM3; its DER is then placed verbatim in
    // the seal structures.
    Ossl<X509> cert = newCertificate(key.get(), 2, 1, kCreated, {{"CN", cn}});
    X509_sign(cert.get(), key.get(), EVP_sm3());
    return derOf(cert.get());
}

}  // namespace

TEST(Seal, EveryStructureBuildsAndReadsBack) {
    Anybuf *out = nullptr;
    const Bytes certA = certificate("seal signer"), certB = certificate("seal owner");

    SES_Header *h = nullptr;
    ASSERT_EQ(ASN1_CreateSES_Header(&h), 0);
    Rec<SES_Header> header(h);
    ASSERT_EQ(ASN1_SES_HeaderSetID(header.get(), reinterpret_cast<const unsigned char *>("ES"), 2), 0);
    ASSERT_EQ(ASN1_SES_HeaderSetVersion(header.get(), 4), 0);
    ASSERT_EQ(ASN1_SES_HeaderSetVid(header.get(), reinterpret_cast<const unsigned char *>("vendor-1"), 8), 0);
    const AnyPtr headerDer = elementOf(ASN1_SES_HeaderWriteSequence(header.get(), &out), &out);
    std::vector<Bytes> m = members(headerDer.get());
    ASSERT_EQ(m.size(), 3u);
    // The ID is written as an IA5String (tag 0x16), and so is vid.
    EXPECT_EQ(m[0][0], 0x16);
    EXPECT_EQ(text(m[0], ASN1_ReadIa5StringToBytes), "ES");
    EXPECT_EQ(number(m[1]), 4u);
    EXPECT_EQ(text(m[2], ASN1_ReadIa5StringToBytes), "vendor-1");

    Anybuf *certs = nullptr;
    ASSERT_EQ(ASN1_CreateCertList(certA.data(), u32(certA.size()), &certs), 0);
    AnyPtr certList(certs);
    ASSERT_EQ(ASN1_AddCertList(certB.data(), u32(certB.size()), certs), 0);
    // Ten octets of a certificate are not a whole certificate, so the list refuses them and still
    // holds two entries.
    EXPECT_NE(ASN1_AddCertList(certB.data(), 10, certs), 0);  // only certificates enter the list
    SES_ESProperty *p = nullptr;
    ASSERT_EQ(ASN1_CreateSES_ESProperty(&p), 0);
    Rec<SES_ESProperty> property(p);
    const std::string sealName = "合同专用章";
    ASSERT_EQ(ASN1_SES_ESPropertySetType(property.get(), 1), 0);
    ASSERT_EQ(
        ASN1_SES_ESPropertySetname(property.get(), reinterpret_cast<const unsigned char *>(sealName.data()),
                                   u32(sealName.size())),
        0);
    ASSERT_EQ(ASN1_SES_ESPropertySetCertList(property.get(), certs), 0);
    ASSERT_EQ(ASN1_SES_ESPropertySetcreatetime(property.get(), &kCreated), 0);
    ASSERT_EQ(ASN1_SES_ESPropertySetvalidtime(property.get(), &kValidFrom, &kValidTo), 0);
    // The property writes six members: type, name, certificate list, creation time, and the start
    // and end of validity.
    const AnyPtr propertyDer = elementOf(ASN1_SES_ESPropertyWriteSequence(property.get(), &out), &out);
    m = members(propertyDer.get());
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(number(m[0]), 1u);
    // The seal name is written as a UTF8String (0x0C), so the Chinese text comes back octet for
    // octet.
    EXPECT_EQ(m[1][0], 0x0C);
    EXPECT_EQ(text(m[1], ASN1_ReadUTF8StringToBytes), sealName);
    // The certificate-list member is itself a SEQUENCE whose members are the certificates, in the
    // order they were added.
    const AnyPtr listElement = element(m[2]);
    const std::vector<Bytes> listed = members(listElement.get());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], certA);
    EXPECT_EQ(listed[1], certB);
    EXPECT_EQ(utcTime(m[3]), kCreated);
    EXPECT_EQ(utcTime(m[4]), kValidFrom);
    EXPECT_EQ(utcTime(m[5]), kValidTo);

    SES_ESPictrueInfo *pi = nullptr;
    ASSERT_EQ(ASN1_CreateSES_ESPictrueInfo(&pi), 0);
    Rec<SES_ESPictrueInfo> picture(pi);
    // With 308 octets of data, the OCTET STRING needs a long-form length.
    const Bytes png = cat(hex("89 50 4E 47 0D 0A 1A 0A"), Bytes(300, 0xEE));
    ASSERT_EQ(ASN1_SES_ESPictrueInfoSettype(picture.get(), reinterpret_cast<const unsigned char *>("PNG"), 3),
              0);
    ASSERT_EQ(ASN1_SES_ESPictrueInfoSetData(picture.get(), png.data(), u32(png.size())), 0);
    // 40000 needs three INTEGER content octets, while 200 needs two because its top bit is set.
    ASSERT_EQ(ASN1_SES_ESPictrueInfoSetSize(picture.get(), 200, 40000), 0);
    const AnyPtr pictureDer = elementOf(ASN1_SES_ESPictrueInfoWriteSequence(picture.get(), &out), &out);
    m = members(pictureDer.get());
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(text(m[0], ASN1_ReadIa5StringToBytes), "PNG");
    EXPECT_EQ(m[1][0], 0x04);
    EXPECT_EQ(octets(m[1], ASN1_ReadOctetStringToBytes), png);
    EXPECT_EQ(number(m[2]), 200u);
    EXPECT_EQ(number(m[3]), 40000u);

    SES_SignInfo *si = nullptr;
    ASSERT_EQ(ASN1_CreateSES_SignInfo(&si), 0);
    Rec<SES_SignInfo> signInfo(si);
    const Bytes sm3WithSm2 = hex("2A 81 1C CF 55 01 83 75");
    // A 72-octet placeholder signature: the header 30 44 02 20 followed by 68 octets of 0x42.
    const Bytes signature = cat(hex("30 44 02 20"), Bytes(64 + 4, 0x42));
    ASSERT_EQ(ASN1_SES_SignInfoSetCert(signInfo.get(), certA.data(), u32(certA.size())), 0);
    ASSERT_EQ(ASN1_SES_SignInfoSetSignAlg(signInfo.get(), sm3WithSm2.data(), u32(sm3WithSm2.size())), 0);
    ASSERT_EQ(ASN1_SES_SignInfoSetSignData(signInfo.get(), signature.data(), u32(signature.size())), 0);
    const AnyPtr signInfoDer = elementOf(ASN1_SES_SignInfoWriteSequence(signInfo.get(), &out), &out);
    m = members(signInfoDer.get());
    ASSERT_EQ(m.size(), 3u);
    // The signer certificate is wrapped in an OCTET STRING rather than embedded as a SEQUENCE.
    EXPECT_EQ(octets(m[0], ASN1_ReadOctetStringToBytes), certA);
    EXPECT_EQ(octets(m[1], ASN1_ReadObjectIdToBytes), sm3WithSm2);
    // 0x49 = 73 octets: the unused-bits octet plus the 72 signature octets.
    EXPECT_EQ(toHex(Bytes(m[2].begin(), m[2].begin() + 3)), "03 49 00");  // unused-bits octet 0
    EXPECT_EQ(Bytes(m[2].begin() + 3, m[2].end()), signature);

    Anybuf *extDatas = nullptr;
    for (int critical : {1, 0}) {
        ExtData *e = nullptr;
        ASSERT_EQ(ASN1_CreateExtData(&e), 0);
        Rec<ExtData> ext(e);
        // The dotted text is encoded as a DER OID, and its content octets are checked below.
        ASSERT_EQ(ASN1_ExtDataSetExtnID(ext.get(), "1.2.156.10197.6.1.4.2.1"), 0);
        ASSERT_EQ(ASN1_ExtDataSetCritical(ext.get(), critical), 0);
        ASSERT_EQ(ASN1_ExtDataSetextnValue(ext.get(), hex("0A 0B").data(), 2), 0);
        const AnyPtr extDer = elementOf(ASN1_ExtDataWriteSequence(ext.get(), &out), &out);
        m = members(extDer.get());
        ASSERT_EQ(m.size(), 3u);
        EXPECT_EQ(toHex(m[0]), toHex(cat(hex("06 0A"), hex("2A 81 1C CF 55 06 01 04 02 01"))));
        EXPECT_EQ(toHex(m[1]), critical ? "01 01 01" : "01 01 00");
        // The extension value is wrapped in an OCTET STRING.
        EXPECT_EQ(toHex(m[2]), "04 02 0A 0B");
        // The first ExtData starts the list and the second is appended, so the written SEQUENCE
        // has two members.
        if (!extDatas) {
            ASSERT_EQ(ASN1_CreateExtDatas(extDer.get(), &extDatas), 0);
        } else {
            ASSERT_EQ(ASN1_AddExtDatas(extDer.get(), extDatas), 0);
        }
    }
    const AnyPtr extDatasDer = elementOf(ASN1_WriteExtDatastoSequence(extDatas, &out), &out);
    // The list is freed as soon as it has been written, because extDatasDer holds its own
    // encoding.
    ASN1_FreeExtDatas(extDatas);
    EXPECT_EQ(members(extDatasDer.get()).size(), 2u);

    SESeal *s = nullptr;
    ASSERT_EQ(ASN1_CreateSESeal(&s), 0);
    Rec<SESeal> seal(s);
    ASSERT_EQ(ASN1_SESealSetHeader(seal.get(), headerDer.get()), 0);
    ASSERT_EQ(ASN1_SESealSetesID(seal.get(), reinterpret_cast<const unsigned char *>("11010800000001"), 14),
              0);
    ASSERT_EQ(ASN1_SESealSetProperty(seal.get(), propertyDer.get()), 0);
    ASSERT_EQ(ASN1_SESealSetPicture(seal.get(), pictureDer.get()), 0);
    ASSERT_EQ(ASN1_SESealSetextDatas(seal.get(), extDatasDer.get()), 0);
    const AnyPtr sealDer = elementOf(ASN1_SESealWriteSequence(seal.get(), &out), &out);
    m = members(sealDer.get());
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], bytesOf(headerDer.get()));
    EXPECT_EQ(text(m[1], ASN1_ReadIa5StringToBytes), "11010800000001");
    EXPECT_EQ(m[2], bytesOf(propertyDer.get()));
    EXPECT_EQ(m[3], bytesOf(pictureDer.get()));
    Anybuf *inner = nullptr;
    uint32_t tag = 0;
    // extDatas is the only member wrapped in an explicit [0] tag; the read step strips the A0 and
    // returns the inner SEQUENCE.
    ASSERT_EQ(ASN1_ReadExplicit(element(m[4]).get(), &inner, &tag), 0);
    AnyPtr innerOwned(inner);
    EXPECT_EQ(tag, 0xA0u);
    EXPECT_EQ(bytesOf(inner), bytesOf(extDatasDer.get()));
    // OpenSSL's generic reader checks that the outer seal and the sign info are well-formed DER;
    // it does not interpret the fields.
    EXPECT_TRUE(opensslReadsSequence(bytesOf(sealDer.get())));
    EXPECT_TRUE(opensslReadsSequence(bytesOf(signInfoDer.get())));
}

TEST(Seal, StatusesOfNullRecordsAndBadArguments) {
    Anybuf *out = nullptr;
    const int64_t t = kCreated;
    EXPECT_EQ(ASN1_SES_HeaderSetID(nullptr, nullptr, 0), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_SES_HeaderWriteSequence(nullptr, &out), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_SES_ESPropertySetcreatetime(nullptr, &t), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_SES_ESPictrueInfoSetSize(nullptr, 1, 1), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_SES_SignInfoSetSignData(nullptr, nullptr, 0), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_ExtDataSetCritical(nullptr, 1), ASN1_ERR_NULL_RECORD);
    EXPECT_EQ(ASN1_SESealWriteSequence(nullptr, &out), ASN1_ERR_NULL_RECORD);
    // With no list to hold them, the certificate-list constructor also reports
    // ASN1_ERR_NULL_RECORD.
    EXPECT_EQ(ASN1_CreateCertList(nullptr, 0, nullptr), ASN1_ERR_NULL_RECORD);

    ExtData *e = nullptr;
    ASSERT_EQ(ASN1_CreateExtData(&e), 0);
    Rec<ExtData> ext(e);
    // When the first arc is 0 or 1, the second must be below 40, so 1.40.1 is refused with
    // ASN1_ERR_FORM.
    EXPECT_EQ(ASN1_ExtDataSetExtnID(ext.get(), "1.40.1"), ASN1_ERR_FORM);
    // 80 + 999 = 1079 = 8 × 128 + 55, which in base 128 is 0x88 0x37, followed by 0x03 for the
    // last arc.
    ASSERT_EQ(ASN1_ExtDataSetExtnID(ext.get(), "2.999.3"), 0);  // 40*2+999 takes two octets
    EXPECT_EQ(toHex(ext->extn_id), "06 03 88 37 03");
    const AnyPtr empty =
        elementOf(ASN1_ExtDataWriteSequence(ext.get(), &out), &out);  // unset fields left out
    // Only the OID is written: its 5 octets make the SEQUENCE length 05.
    EXPECT_EQ(toHex(empty.get()), "30 05 06 03 88 37 03");

    SES_ESProperty *p = nullptr;
    ASSERT_EQ(ASN1_CreateSES_ESProperty(&p), 0);
    Rec<SES_ESProperty> property(p);
    const int64_t tooLate = 4102444800;  // 2100-01-01: no UTCTime can hold it
    EXPECT_EQ(ASN1_SES_ESPropertySetvalidtime(property.get(), &t, &tooLate), ASN1_ERR_TIME_NEGATIVE);
    // The start time is rejected together with the end time, so valid_start stays null.
    EXPECT_EQ(property->valid_start, nullptr);  // neither time is stored
    SESeal *s = nullptr;
    ASSERT_EQ(ASN1_CreateSESeal(&s), 0);
    Rec<SESeal> seal(s);
    // The header must be a SEQUENCE, so an OCTET STRING is refused by its tag.
    EXPECT_EQ(ASN1_SESealSetHeader(seal.get(), element(hex("04 01 00")).get()), ASN1_ERR_TAG);
    // The length 03 claims three content octets but only two follow, so the element is refused
    // with ASN1_ERR_LENGTH.
    EXPECT_EQ(ASN1_SESealSetextDatas(seal.get(), element(hex("30 03 02 01")).get()), ASN1_ERR_LENGTH);
}

TEST(Pkcs6, ExtendedCertificateBuildsDecodesAndWritesBack) {
    const Bytes cert = certificate("extended");
    // A one-attribute SET (tag 31), which is the only form the attributes setter accepts.
    const Bytes attributes = hex("31 0F 30 0D 06 03 55 04 03 31 06 0C 04 6E 61 6D 65");
    Anybuf *out = nullptr;

    ExtendedCertificateInfo *i = nullptr;
    ASSERT_EQ(ASN1_PKCS6_CreateExtendedCertificateInfo(&i), 0);
    Rec<ExtendedCertificateInfo> info(i);
    ASSERT_EQ(ASN1_PKCS6_SetCertificateInfoVersion(info.get(), 0), 0);
    ASSERT_EQ(ASN1_PKCS6_SetCertificateInfoX509(info.get(), element(cert).get()), 0);
    ASSERT_EQ(ASN1_PKCS6_SetCertificateInfoAttributes(info.get(), element(attributes).get()), 0);
    // A SEQUENCE is refused with ASN1_ERR_TAG, and the SET set just before it is kept.
    EXPECT_EQ(ASN1_PKCS6_SetCertificateInfoAttributes(info.get(), element(hex("30 00")).get()), ASN1_ERR_TAG);
    const AnyPtr infoDer = elementOf(ASN1_PKCS6_CertificateInfoWriteData(info.get(), &out), &out);
    // The info is a SEQUENCE of version INTEGER 0, the certificate exactly as given, and then the
    // attributes.
    EXPECT_EQ(toHex(infoDer.get()), toHex(der(0x30, cat(cat(hex("02 01 00"), cert), attributes))));

    ExtendedCertificate *c = nullptr;
    ASSERT_EQ(ASN1_PKCS6_CreateExtendedCertificate(&c), 0);
    Rec<ExtendedCertificate> extended(c);
    const AnyPtr algorithm = element(hex("30 0A 06 08 2A 81 1C CF 55 01 83 75"));
    // A BIT STRING with 0 unused bits and four content octets, used as a placeholder signature.
    const AnyPtr bits = element(hex("03 05 00 30 02 05 00"));
    ASSERT_EQ(ASN1_PKCS6_SetCertificateCertificateInfo(extended.get(), infoDer.get()), 0);
    ASSERT_EQ(ASN1_PKCS6_SetCertificateSignatureAlgorithmIdentifier(extended.get(), algorithm.get()), 0);
    ASSERT_EQ(ASN1_PKCS6_SetCertificateSignature(extended.get(), bits.get()), 0);
    const AnyPtr whole = elementOf(ASN1_PKCS6_CertificateWriteData(extended.get(), &out), &out);
    EXPECT_TRUE(opensslReadsSequence(bytesOf(whole.get())));

    ExtendedCertificate *d = nullptr;
    // Decoding starts from the raw octets of the written certificate, not from an element.
    ASSERT_EQ(ASN1_PKCS6_CertificateDecode(whole->bytes, whole->length, &d), 0);
    Rec<ExtendedCertificate> decoded(d);
    const AnyPtr again = elementOf(ASN1_PKCS6_CertificateWriteData(decoded.get(), &out), &out);
    // Rewriting the decoded record must give the same octets, which shows that each member was
    // kept verbatim.
    EXPECT_EQ(bytesOf(again.get()), bytesOf(whole.get()));
    ExtendedCertificateInfo *di = nullptr;
    ASSERT_EQ(ASN1_PKCS6_CertificateInfoDecode(decoded->extended_certificate_info, &di), 0);
    Rec<ExtendedCertificateInfo> decodedInfo(di);
    EXPECT_EQ(decodedInfo->version_number, 0);
    EXPECT_EQ(bytesOf(decodedInfo->certificate), cert);
    EXPECT_EQ(bytesOf(decodedInfo->attributes), attributes);
    const AnyPtr infoAgain = elementOf(ASN1_PKCS6_CertificateInfoWriteData(decodedInfo.get(), &out), &out);
    EXPECT_EQ(bytesOf(infoAgain.get()), bytesOf(infoDer.get()));

    // The certificate inside reads as the same certificate.
    Parsed p = parse(bytesOf(decodedInfo->certificate));
    ASSERT_EQ(p.parseRc, 0);
    EXPECT_EQ(textOf(p.x->subject, p.x->subject_length), "CN=extended ");
}
