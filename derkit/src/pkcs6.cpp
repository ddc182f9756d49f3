// PKCS #6 extended certificates: a certificate with attributes, signed as a whole.
#include "record_common.h"

using namespace derkit;
using namespace derkit::rec;

namespace {

int32_t decodeInfo(View der, ExtendedCertificateInfo &info) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    // Exactly three members are required; unlike in a PKCS #10 info record, the attributes are not
    // optional.
    if (m.size() != 3) return kBadMembers;
    if (m[0].ident != kTagInteger) return ASN1_ERR_TAG;
    NodePtr certificate, attributes;
    rc = rejoined(m[1], kTagSequence, certificate);
    // Attributes must be a universal SET here, not an implicit [0].
    if (rc == 0) rc = rejoined(m[2], kTagSet, attributes);
    if (rc != 0) return rc;
    // Taken from the low 32 bits with no sign extension: content 00 01 gives 1, and longer content
    // keeps only its last four octets. It is set only after every member has checked out.
    info.version_number = static_cast<int32_t>(integerValue(m[0]));
    store(info.certificate, std::move(certificate));
    store(info.attributes, std::move(attributes));
    return 0;
}

}  // namespace

extern "C" {

// Zeroed, so every element field starts null.
int32_t ASN1_PKCS6_CreateExtendedCertificate(ExtendedCertificate **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_PKCS6_CreateExtendedCertificateInfo(ExtendedCertificateInfo **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}

void ASN1_PKCS6_FreeExtendedCertificate(ExtendedCertificate *c) {
    freeRecord(c, {&ExtendedCertificate::extended_certificate_info, &ExtendedCertificate::signature_algorithm,
                   &ExtendedCertificate::signature});
}
// version_number is a plain integer, not an element, so only two fields are freed.
void ASN1_PKCS6_FreeExtendedCertificateInfo(ExtendedCertificateInfo *i) {
    freeRecord(i, {&ExtendedCertificateInfo::certificate, &ExtendedCertificateInfo::attributes});
}

// der may be null only when der_len is zero; the record reaches *out only if decoding succeeds.
int32_t ASN1_PKCS6_CertificateDecode(const unsigned char *der, uint32_t der_len, ExtendedCertificate **out) {
    if (!out || (!der && der_len)) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<ExtendedCertificate, ASN1_PKCS6_FreeExtendedCertificate>(
        viewOf(der, der_len), out, ASN1_PKCS6_CreateExtendedCertificate, [](View v, ExtendedCertificate &c) {
            return decodeSigned(v, c.extended_certificate_info, c.signature_algorithm, c.signature);
        });
}

int32_t ASN1_PKCS6_CertificateInfoDecode(const Anybuf *element, ExtendedCertificateInfo **out) {
    if (!element || !out) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<ExtendedCertificateInfo, ASN1_PKCS6_FreeExtendedCertificateInfo>(
        viewOf(element), out, ASN1_PKCS6_CreateExtendedCertificateInfo, decodeInfo);
}

int32_t ASN1_PKCS6_CertificateWriteData(const ExtendedCertificate *c, Anybuf **out) {
    if (!c || !out) return ASN1_ERR_NULL_RECORD;
    return writeSequenceOf({c->extended_certificate_info, c->signature_algorithm, c->signature}, out);
}

int32_t ASN1_PKCS6_CertificateInfoWriteData(const ExtendedCertificateInfo *i, Anybuf **out) {
    if (!i || !out) return ASN1_ERR_NULL_RECORD;
    Anybuf *version = nullptr;
    // The version is encoded afresh on each write from version_number, again as an unsigned 32-bit
    // value.
    const int32_t rc = ASN1_WriteInteger(static_cast<uint32_t>(i->version_number), &version);
    if (rc != 0) return rc;
    NodePtr owned(version);
    // writeSequenceOf copies the octets, so the owned version node can be freed on return; null
    // certificate or attributes are omitted.
    return writeSequenceOf({owned.get(), i->certificate, i->attributes}, out);
}

int32_t ASN1_PKCS6_SetCertificateInfoVersion(ExtendedCertificateInfo *i, int32_t version) {
    if (!i) return ASN1_ERR_NULL_RECORD;
    // Nothing is encoded here; the value is used only at write time.
    i->version_number = version;
    return 0;
}
int32_t ASN1_PKCS6_SetCertificateInfoX509(ExtendedCertificateInfo *i, const Anybuf *certificate) {
    return setRejoined(i, &ExtendedCertificateInfo::certificate, certificate, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}
// Kept as a plain SET, with no implicit re-tagging.
int32_t ASN1_PKCS6_SetCertificateInfoAttributes(ExtendedCertificateInfo *i, const Anybuf *set) {
    return setRejoined(i, &ExtendedCertificateInfo::attributes, set, kTagSet, ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS6_SetCertificateCertificateInfo(ExtendedCertificate *c, const Anybuf *info) {
    return setRejoined(c, &ExtendedCertificate::extended_certificate_info, info, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS6_SetCertificateSignatureAlgorithmIdentifier(ExtendedCertificate *c,
                                                              const Anybuf *algorithm) {
    return setRejoined(c, &ExtendedCertificate::signature_algorithm, algorithm, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS6_SetCertificateSignature(ExtendedCertificate *c, const Anybuf *bits) {
    // Any single well-formed element is accepted as the signature.
    return setWrapped(c, &ExtendedCertificate::signature, bits, ASN1_ERR_NULL_RECORD);
}

}  // extern "C"
