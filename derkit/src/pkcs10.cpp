// PKCS #10 certification requests: the request and its info record, and the subject builders a
// caller uses to make the Name of a request.
#include "record_common.h"

#include <cstring>

using namespace derkit;
using namespace derkit::rec;

namespace {

// Example: value_len 118 makes the outer SET length 118 + 9 = 127, the largest length that fits
// one octet.
constexpr uint32_t kBatchValueLimit = 119;  // keeps every length of the batch form in one octet

// attributes [0] IMPLICIT SET OF Attribute: the members checked, the tag number kept.
int32_t readAttributes(const Tlv &m, NodePtr &out) {
    // The check accepts any context-specific constructed identifier; the identifier is kept on the
    // node, so the element writes back with its own tag number.
    if ((m.ident & 0xE0) != 0xA0) return ASN1_ERR_TAG;
    std::vector<Tlv> members;
    // The members are split only to check the content; the vector is then dropped.
    const int32_t rc = splitMembers(m.content, members);
    if (rc != 0) return rc;
    out = newElementNode(m.ident, nullptr, m.content);
    return out ? 0 : ASN1_ERR_FORM;
}

int32_t decodeInfo(View der, CertificationRequestInfo &info) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    // The fourth member, attributes, is optional.
    if (m.size() != 3 && m.size() != 4) return kBadMembers;
    if (m[0].ident != kTagInteger) return ASN1_ERR_TAG;
    Anybuf *version = nullptr;
    // The version is re-encoded from its low 32 bits rather than kept. It is stored before the
    // other members are checked, but on a later failure decodeRecord frees the whole record.
    rc = ASN1_WriteInteger(integerValue(m[0]), &version);
    if (rc != 0) return rc;
    store(info.version, NodePtr(version));
    NodePtr subject, spki, attributes;
    rc = rejoined(m[1], kTagSequence, subject);
    if (rc == 0) rc = rejoined(m[2], kTagSequence, spki);
    if (rc == 0 && m.size() == 4) rc = readAttributes(m[3], attributes);
    if (rc != 0) return rc;
    store(info.subject, std::move(subject));
    store(info.subject_pk_info, std::move(spki));
    // With three members this stores null, so the attributes are left out on write.
    store(info.attributes, std::move(attributes));
    return 0;
}

// SET { SEQUENCE { OID 2.5.4.x, string } }.
Bytes attributeSet(const unsigned char *type, uint8_t stringTag, View value) {
    // type is taken as exactly three OID content octets.
    const Bytes oid = tlv(0x06, View(type, 3));
    // Built inside out: the string element, then a SEQUENCE of the OID and the string, then the
    // SET around it.
    return tlv(0x31, viewOf(tlv(0x30, {viewOf(oid), viewOf(tlv(stringTag, value))})));
}

View textOf(const char *s) {
    // The length comes from strlen, so the terminating NUL is not included.
    return View(reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

}  // namespace

extern "C" {

int32_t ASN1_CreatePKCS10Request(CertificationRequest **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}

void ASN1_FreePKCS10Request(CertificationRequest *r) {
    freeRecord(r, {&CertificationRequest::certification_request_info,
                   &CertificationRequest::signature_algorithm, &CertificationRequest::signature});
}

int32_t ASN1_CreatePKCS10(CertificationRequestInfo **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}

void ASN1_FreePKCS10(CertificationRequestInfo *i) {
    freeRecord(i, {&CertificationRequestInfo::version, &CertificationRequestInfo::subject,
                   &CertificationRequestInfo::subject_pk_info, &CertificationRequestInfo::attributes});
}

int32_t ASN1_PKCS10RequestDecode(const unsigned char *der, uint32_t der_len, CertificationRequest **out) {
    // der may be null only when der_len is zero.
    if (!out || (!der && der_len)) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<CertificationRequest, ASN1_FreePKCS10Request>(
        viewOf(der, der_len), out, ASN1_CreatePKCS10Request, [](View v, CertificationRequest &r) {
            return decodeSigned(v, r.certification_request_info, r.signature_algorithm, r.signature);
        });
}

int32_t ASN1_PKCS10Decode(const Anybuf *element, CertificationRequestInfo **out) {
    if (!element || !out) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<CertificationRequestInfo, ASN1_FreePKCS10>(viewOf(element), out, ASN1_CreatePKCS10,
                                                                   decodeInfo);
}

int32_t ASN1_PKCS10RequestWriteData(const CertificationRequest *r, Anybuf **out) {
    if (!r || !out) return ASN1_ERR_NULL_RECORD;
    // Null fields are omitted, so an unset member vanishes from the output rather than failing.
    return writeSequenceOf({r->certification_request_info, r->signature_algorithm, r->signature}, out);
}

int32_t ASN1_PKCS10WriteData(const CertificationRequestInfo *i, Anybuf **out) {
    if (!i || !out) return ASN1_ERR_NULL_RECORD;
    return writeSequenceOf({i->version, i->subject, i->subject_pk_info, i->attributes}, out);
}

int32_t ASN1_PKCS10SetVersion(CertificationRequestInfo *i, int32_t version) {
    // A negative version is cast to unsigned; for example, -1 is written as 4294967295.
    return setInteger(i, &CertificationRequestInfo::version, static_cast<uint32_t>(version),
                      ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS10SetSubject(CertificationRequestInfo *i, const Anybuf *name) {
    return setRejoined(i, &CertificationRequestInfo::subject, name, kTagSequence, ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS10SetSubjectPublicKeyInfo(CertificationRequestInfo *i, const Anybuf *spki) {
    return setRejoined(i, &CertificationRequestInfo::subject_pk_info, spki, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}

// The argument must be a universal SET. It is rejoined and then re-tagged implicit [0], the form
// readAttributes accepts on decode.
int32_t ASN1_PKCS10SetAttributes(CertificationRequestInfo *i, const Anybuf *set) {
    if (!i || !set) return ASN1_ERR_NULL_RECORD;
    NodePtr joined;
    int32_t rc = rejoinedArgument(set, kTagSet, joined);
    if (rc != 0) return rc;
    Anybuf *tagged = nullptr;
    rc = ASN1_WriteImplicit(joined.get(), 0, &tagged);
    // The field changes only on success; joined is freed when it goes out of scope.
    if (rc == 0) store(i->attributes, NodePtr(tagged));
    return rc;
}

int32_t ASN1_PKCS10RequestSetCertificationRequestInfo(CertificationRequest *r, const Anybuf *info) {
    return setRejoined(r, &CertificationRequest::certification_request_info, info, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS10RequestSetAlgorithmIdentifier(CertificationRequest *r, const Anybuf *algorithm) {
    return setRejoined(r, &CertificationRequest::signature_algorithm, algorithm, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_PKCS10RequestSetSignature(CertificationRequest *r, const Anybuf *bits) {
    // Any single well-formed element is accepted as the signature.
    return setWrapped(r, &CertificationRequest::signature, bits, ASN1_ERR_NULL_RECORD);
}

int32_t ASN1_PKCS10RawDataToSet(const unsigned char *type, const unsigned char *value, uint32_t string_tag,
                                uint32_t value_len, Anybuf **out) {
    if (!type || !out || (!value && value_len)) return ASN1_ERR_NULL_ARG;
    // Only PrintableString and UTF8String are accepted; any other tag returns ASN1_ERR_NULL_ARG.
    if (string_tag != kTagPrintableString && string_tag != kTagUtf8String) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        NodePtr node = nodeOf(attributeSet(type, static_cast<uint8_t>(string_tag), viewOf(value, value_len)));
        if (!node) return ASN1_ERR_FORM;
        *out = node.release();
        return 0;
    });
}

int32_t ASN1_PKCS10CreateSubject(const char *c, const char *st, const char *l, const char *o, const char *ou,
                                 const char *cn, unsigned char *out, uint32_t *out_len) {
    // Country and common name are required; null optional parts are skipped.
    if (!c || !cn || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        static const unsigned char kC[] = {0x55, 0x04, 0x06}, kSt[] = {0x55, 0x04, 0x08},
                                   kL[] = {0x55, 0x04, 0x07}, kO[] = {0x55, 0x04, 0x0A},
                                   kOu[] = {0x55, 0x04, 0x0B}, kCn[] = {0x55, 0x04, 0x03};
        const struct {
            const unsigned char *type;
            const char *value;
            uint8_t tag;
        } parts[] = {{kC, c, 0x13}, {kSt, st, 0x0C}, {kL, l, 0x0C},
                     {kO, o, 0x0C}, {kOu, ou, 0x0C}, {kCn, cn, 0x0C}};
        Bytes content;
        for (const auto &p : parts) {
            if (!p.value) continue;
            const Bytes set = attributeSet(p.type, p.tag, textOf(p.value));
            content.insert(content.end(), set.begin(), set.end());
        }
        const Bytes name = tlv(0x30, viewOf(content));
        // out must have room for the whole Name; *out_len is set only after the copy.
        std::memcpy(out, name.data(), name.size());
        *out_len = static_cast<uint32_t>(name.size());
        return 0;
    });
}

// Builds the same shape as attributeSet by hand, with one-octet lengths. Example: value_len 5
// gives SET length 14, SEQUENCE length 12 and *out_len 16 (an 11-octet header plus 5).
int32_t ASN1_PKCS10BatchRawDataToSet(const unsigned char *type, const unsigned char *value,
                                     uint32_t string_tag, uint32_t value_len, unsigned char *out,
                                     uint32_t *out_len) {
    if (!type || !out || !out_len || (!value && value_len)) return ASN1_ERR_NULL_ARG;
    if (value_len >= kBatchValueLimit) return ASN1_ERR_FORM;
    // string_tag is written as its low octet.
    const unsigned char header[] = {0x31,
                                    static_cast<unsigned char>(value_len + 9),
                                    0x30,
                                    static_cast<unsigned char>(value_len + 7),
                                    0x06,
                                    0x03,
                                    type[0],
                                    type[1],
                                    type[2],
                                    static_cast<unsigned char>(string_tag),
                                    static_cast<unsigned char>(value_len)};
    std::memcpy(out, header, sizeof header);
    // The copy is skipped for an empty value, so a null value with zero length is never read.
    if (value_len) std::memcpy(out + sizeof header, value, value_len);
    *out_len = value_len + static_cast<uint32_t>(sizeof header);
    return 0;
}

// Wraps caller content, such as concatenated outputs of ASN1_PKCS10BatchRawDataToSet, in a
// SEQUENCE without parsing it. The result goes into the existing out->bytes, which must be large
// enough, and out->length is set.
int32_t ASN1_PKCS10BatchSubject(const unsigned char *content, uint32_t len, Anybuf *out) {
    if (!out || !out->bytes || (!content && len)) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes name = tlv(0x30, viewOf(content, len));
        std::memcpy(out->bytes, name.data(), name.size());
        out->length = static_cast<uint32_t>(name.size());
        return 0;
    });
}

}  // extern "C"
