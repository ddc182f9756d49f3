// Certificate and TBSCertificate records: decoding, writing back and the builder setters.
#include "record_common.h"
#include "x509_internal.h"

using namespace derkit;
using namespace derkit::rec;

namespace {

constexpr size_t kTbsFixedMembers = 7;  // version to subjectPublicKeyInfo

// [0] EXPLICIT { INTEGER }.
int32_t readVersion(const Tlv &m, NodePtr &out) {
    // The wrapper must be exactly the constructed [0] identifier, and parseExact must find its
    // content to be a single element, which must then be an INTEGER.
    if (m.ident != 0xA0) return ASN1_ERR_TAG;
    Tlv inner;
    const int32_t rc = parseExact(m.content, inner);
    if (rc != 0) return rc;
    if (inner.ident != kTagInteger) return ASN1_ERR_TAG;
    // copyOf is given the whole [0] wrapper m, not the inner INTEGER, so the record holds the
    // version with its explicit tag, ready to be written back as it was.
    out = copyOf(m);
    return out ? 0 : ASN1_ERR_FORM;
}

// issuerUniqueID [1] / subjectUniqueID [2]: an implicitly tagged BIT STRING, kept as it is.
int32_t readUniqueId(const Tlv &m, NodePtr &out) {
    // Implicit tagging keeps the BIT STRING primitive, so an identifier with the constructed bit
    // (0x20) set is refused. The tag number itself is not checked here, because readOptional has
    // already chosen it.
    if (m.ident & 0x20) return ASN1_ERR_TAG;
    // The first content octet of a BIT STRING counts the unused bits in its last octet and must be
    // 0 to 7. Empty content has no such octet and is refused too.
    if (m.content.empty() || m.content[0] > 7) return ASN1_ERR_FORM;
    out = copyOf(m);
    return out ? 0 : ASN1_ERR_FORM;
}

// extensions [3] EXPLICIT Extensions, held as a SEQUENCE around the Extensions SEQUENCE.
int32_t readExtensions(const Tlv &m, NodePtr &out) {
    // Only the constructed context tag [3] is taken. The explicit wrapper must hold exactly one
    // element, and that element must be a SEQUENCE.
    if (m.ident != 0xA3) return ASN1_ERR_TAG;
    Tlv inner;
    int32_t rc = parseExact(m.content, inner);
    if (rc != 0) return rc;
    NodePtr check;
    // rejoined is called only to check that the inner element is a SEQUENCE; the node it builds in
    // check is discarded when the function returns.
    rc = rejoined(inner, kTagSequence, check);
    if (rc != 0) return rc;
    // The field is held as a 0x30 element whose content is the whole encoded Extensions SEQUENCE,
    // not in the [3] form that ASN1_TBSCertificateSetExtensions stores. extensionsElement and
    // heldExtensions read both forms, because each looks only at the wrapper's content.
    out = newElementNode(0x30, nullptr, m.content);
    return out ? 0 : ASN1_ERR_FORM;
}

// The trailing optional members, classified by tag number; other members are passed over.
int32_t readOptional(const Tlv &m, TBSCertificate &t) {
    // Only context-specific members (class bits 0x80) are read. Universal, application and private
    // members return 0 and are passed over.
    if ((m.ident & 0xC0) != 0x80) return 0;
    NodePtr node;
    int32_t rc;
    // The low five bits give the tag number. For example, 0x81 is [1] (issuer unique ID) and 0xA3
    // is [3] (extensions); numbers other than 1 to 3 fall to default. A repeated tag replaces the
    // earlier value through store.
    switch (m.ident & 0x1F) {
        case 1:
            rc = readUniqueId(m, node);
            if (rc != 0) return rc;
            store(t.issuer_unique_id, std::move(node));
            t.has_issuer_unique_id = 1;
            return 0;
        case 2:
            rc = readUniqueId(m, node);
            if (rc != 0) return rc;
            store(t.subject_unique_id, std::move(node));
            t.has_subject_unique_id = 1;
            return 0;
        case 3:
            rc = readExtensions(m, node);
            if (rc != 0) return rc;
            store(t.extensions, std::move(node));
            t.has_extensions = 1;
            return 0;
        default:
            return 0;
    }
}

// The extensions field as [3] EXPLICIT, whichever of its two held forms it is in.
int32_t extensionsElement(const Anybuf *held, NodePtr &out) {
    Tlv t;
    // The held field is parsed whatever its outer tag, so both the 0x30 form from decoding and the
    // [3] form from the setter come through here.
    const int32_t rc = parseArgument(held, t);
    if (rc != 0) return rc;
    // Only the content is reused. It is wrapped again under 0xA3, so the written TBSCertificate
    // always carries the explicit [3] tag.
    out = newElementNode(0xA3, nullptr, t.content);
    return out ? 0 : ASN1_ERR_FORM;
}

}  // namespace

namespace derkit::x509 {

int32_t readValidity(View validity, int64_t &notBefore, int64_t &notAfter) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(validity, m);
    if (rc != 0) return rc;
    // Validity must have exactly two members, notBefore then notAfter.
    if (m.size() != 2) return kBadMembers;
    int64_t times[2] = {0, 0};
    for (size_t i = 0; i < 2; ++i) {
        NodePtr node = copyOf(m[i]);
        if (!node) return ASN1_ERR_FORM;
        // Only identifier 0x17 goes to the UTCTime reader; every other tag is handed to the
        // GeneralizedTime reader, which does its own checking. For example, members [UTCTime,
        // GeneralizedTime] fill times[0] and times[1] through different readers.
        rc = m[i].ident == 0x17 ? ASN1_ReadUtcTime(node.get(), &times[i])
                                : ASN1_ReadGeneralizedTime(node.get(), &times[i]);
        if (rc != 0) return rc;
    }
    // Both outputs are written only after both times have been read, so on any failure the
    // caller's notBefore and notAfter keep their earlier values.
    notBefore = times[0];
    notAfter = times[1];
    return 0;
}

int32_t decodeCertificate(View der, Certificate &c) {
    // decodeSigned splits the outer SEQUENCE into its three members and stores them in the tbs,
    // signature_algorithm and signature_value fields.
    return decodeSigned(der, c.tbs, c.signature_algorithm, c.signature_value);
}

int32_t decodeTbsCertificate(View der, TBSCertificate &t) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    // A version 1 certificate has no [0] version and fails here.
    if (m.empty()) return kBadMembers;
    // The version is read before the member count is checked, so a TBSCertificate whose first
    // member is not [0] fails with a tag error, not kBadMembers.
    NodePtr version;
    rc = readVersion(m[0], version);
    if (rc != 0) return rc;
    // At least seven members are needed: m[0] is the version, m[1] the serial and m[2] to m[6] the
    // five SEQUENCE fields. Any further members are optional.
    if (m.size() < kTbsFixedMembers) return kBadMembers;
    store(t.version, std::move(version));
    NodePtr serial;
    // The serial must carry the INTEGER tag; the node is kept with its full encoding.
    rc = kept(m[1], kTagInteger, serial);
    if (rc != 0) return rc;
    store(t.serial_number, std::move(serial));
    // The order of these member pointers must match the member order: m[2+i] lands in
    // sequences[i]. For example, i = 1 reads m[3] into issuer.
    Anybuf *TBSCertificate::*const sequences[] = {&TBSCertificate::signature, &TBSCertificate::issuer,
                                                  &TBSCertificate::validity, &TBSCertificate::subject,
                                                  &TBSCertificate::subject_public_key_info};
    for (size_t i = 0; i < std::size(sequences); ++i) {
        NodePtr node;
        rc = rejoined(m[2 + i], kTagSequence, node);
        if (rc != 0) return rc;
        store(t.*sequences[i], std::move(node));
    }
    // Optional members start at index 7. With exactly seven members this loop does not run, and
    // the has_ flags keep whatever values the record had.
    for (size_t i = kTbsFixedMembers; i < m.size(); ++i) {
        rc = readOptional(m[i], t);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace derkit::x509

extern "C" {

int32_t ASN1_CreateCertificate(Certificate **out) {
    // The record comes from createRecord, with ASN1_ERR_RECORD_MEMORY as the code for a failed
    // allocation.
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}

void ASN1_FreeCertificate(Certificate *c) {
    // Each of the three element fields is released, and then the record itself.
    freeRecord(c, {&Certificate::tbs, &Certificate::signature_algorithm, &Certificate::signature_value});
}

int32_t ASN1_CreateTBSCertificate(TBSCertificate **out) {
    // The TBS record uses ASN1_ERR_NO_MEMORY as its allocation-failure code.
    return createRecord(out, ASN1_ERR_NO_MEMORY);
}

void ASN1_FreeTBSCertificate(TBSCertificate *t) {
    // The ten element fields are listed here; the has_ flags and version_number need no release.
    freeRecord(t, {&TBSCertificate::version, &TBSCertificate::serial_number, &TBSCertificate::signature,
                   &TBSCertificate::issuer, &TBSCertificate::validity, &TBSCertificate::subject,
                   &TBSCertificate::subject_public_key_info, &TBSCertificate::issuer_unique_id,
                   &TBSCertificate::subject_unique_id, &TBSCertificate::extensions});
}

int32_t ASN1_CertificateDecode(const unsigned char *der, uint32_t der_len, Certificate **out) {
    // A null der is accepted only with a zero length, which then decodes an empty view.
    if (!out || (!der && der_len)) return ASN1_ERR_NULL_ARG;
    // decodeRecord is given the free function, so a record left partly filled by a failed decode
    // can be released through ASN1_FreeCertificate.
    return decodeRecord<Certificate, ASN1_FreeCertificate>(viewOf(der, der_len), out, ASN1_CreateCertificate,
                                                           x509::decodeCertificate);
}

int32_t ASN1_CertificateWriteData(const Certificate *c, Anybuf **out) {
    // All three members are required; a record missing any of them cannot be written.
    if (!c || !out || !c->tbs || !c->signature_algorithm || !c->signature_value) return ASN1_ERR_NULL_RECORD;
    return writeSequenceOf({c->tbs, c->signature_algorithm, c->signature_value}, out);
}

int32_t ASN1_CertificateSetTbsCertificate(Certificate *c, const Anybuf *tbs) {
    // The new value must be a SEQUENCE. These Certificate setters report ASN1_ERR_NULL_RECORD for
    // their null cases, while the TBS setters below use ASN1_ERR_NULL_ARG.
    return setRejoined(c, &Certificate::tbs, tbs, kTagSequence, ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_CertificateSetSignatureAlgorithm(Certificate *c, const Anybuf *algorithm) {
    return setRejoined(c, &Certificate::signature_algorithm, algorithm, kTagSequence, ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_CertificateSetSignatureValue(Certificate *c, const Anybuf *signature) {
    // The signature value goes through setWrapped, not setRejoined, so no SEQUENCE tag is required
    // for it.
    return setWrapped(c, &Certificate::signature_value, signature, ASN1_ERR_NULL_RECORD);
}

int32_t ASN1_TBSCertificateDecode(const Anybuf *element, TBSCertificate **out) {
    if (!element || !out) return ASN1_ERR_NULL_ARG;
    return decodeRecord<TBSCertificate, ASN1_FreeTBSCertificate>(
        viewOf(element), out, ASN1_CreateTBSCertificate, x509::decodeTbsCertificate);
}

int32_t ASN1_TBSCertificateWriteData(const TBSCertificate *t, Anybuf **out) {
    // Every field except version is required. A null version is passed to writeSequenceOf as it
    // stands.
    if (!t || !out || !t->serial_number || !t->signature || !t->issuer || !t->validity || !t->subject ||
        !t->subject_public_key_info)
        return ASN1_ERR_NULL_RECORD;
    // A unique ID or the extensions is written only when its flag is exactly 1. A set flag whose
    // field is null is refused just below.
    const bool issuerId = t->has_issuer_unique_id == 1, subjectId = t->has_subject_unique_id == 1;
    const bool extensions = t->has_extensions == 1;
    if ((issuerId && !t->issuer_unique_id) || (subjectId && !t->subject_unique_id) ||
        (extensions && !t->extensions))
        return ASN1_ERR_NULL_RECORD;
    NodePtr tagged;
    // The extensions are converted to the [3] EXPLICIT form first; tagged owns that node until
    // writeSequenceOf has finished with it.
    if (extensions) {
        const int32_t rc = extensionsElement(t->extensions, tagged);
        if (rc != 0) return rc;
    }
    // The optional members whose flags are off are passed as nullptr, in their schema positions
    // after subjectPublicKeyInfo.
    return writeSequenceOf({t->version, t->serial_number, t->signature, t->issuer, t->validity, t->subject,
                            t->subject_public_key_info, issuerId ? t->issuer_unique_id : nullptr,
                            subjectId ? t->subject_unique_id : nullptr, tagged.get()},
                           out);
}

int32_t ASN1_TBSCertificateSetVersion(TBSCertificate *t, int32_t version) {
    if (!t) return ASN1_ERR_NULL_ARG;
    // version_number is updated only after the [0] element has been built and stored, so both stay
    // in step if building fails.
    return guarded(ASN1_ERR_FORM, [&] {
        // The signed version is cast to uint32_t before encoding. For example, version 2 becomes
        // an INTEGER of value 2 inside the 0xA0 wrapper.
        NodePtr node = nodeOf(tlv(0xA0, viewOf(integerOf(static_cast<uint32_t>(version)))));
        if (!node) return ASN1_ERR_FORM;
        store(t->version, std::move(node));
        t->version_number = version;
        return 0;
    });
}

int32_t ASN1_TBSCertificateSetSerialNumber(TBSCertificate *t, const unsigned char *serial, uint32_t len) {
    if (!t || !serial) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        // The caller's octets are encoded as an INTEGER through integerOf and replace any earlier
        // serial.
        NodePtr node = nodeOf(integerOf(viewOf(serial, len)));
        if (!node) return ASN1_ERR_FORM;
        store(t->serial_number, std::move(node));
        return 0;
    });
}

int32_t ASN1_TBSCertificateSetSignatureAlg(TBSCertificate *t, const Anybuf *a) {
    return setRejoined(t, &TBSCertificate::signature, a, kTagSequence, ASN1_ERR_NULL_ARG);
}
int32_t ASN1_TBSCertificateSetIssuer(TBSCertificate *t, const Anybuf *name) {
    return setRejoined(t, &TBSCertificate::issuer, name, kTagSequence, ASN1_ERR_NULL_ARG);
}
int32_t ASN1_TBSCertificateSetValidity(TBSCertificate *t, const Anybuf *validity) {
    return setRejoined(t, &TBSCertificate::validity, validity, kTagSequence, ASN1_ERR_NULL_ARG);
}
int32_t ASN1_TBSCertificateSetSubject(TBSCertificate *t, const Anybuf *name) {
    return setRejoined(t, &TBSCertificate::subject, name, kTagSequence, ASN1_ERR_NULL_ARG);
}
int32_t ASN1_TBSCertificateSetSubjectPublicKeyInfo(TBSCertificate *t, const Anybuf *spki) {
    return setRejoined(t, &TBSCertificate::subject_public_key_info, spki, kTagSequence, ASN1_ERR_NULL_ARG);
}

// The caller's BIT STRING is retagged as implicit [1]. The flag must be set as well, or
// ASN1_TBSCertificateWriteData leaves the member out.
int32_t ASN1_TBSCertificateSetIssuerUniqueID(TBSCertificate *t, const Anybuf *bits) {
    if (!t || !bits) return ASN1_ERR_NULL_ARG;
    Anybuf *node = nullptr;
    const int32_t rc = ASN1_WriteImplicit(bits, 1, &node);
    if (rc != 0) return rc;
    store(t->issuer_unique_id, NodePtr(node));
    t->has_issuer_unique_id = 1;
    return 0;
}

int32_t ASN1_TBSCertificateSetSubjectUniqueID(TBSCertificate *t, const Anybuf *bits) {
    if (!t || !bits) return ASN1_ERR_NULL_ARG;
    Anybuf *node = nullptr;
    // The same as the issuer ID, with implicit tag [2].
    const int32_t rc = ASN1_WriteImplicit(bits, 2, &node);
    if (rc != 0) return rc;
    store(t->subject_unique_id, NodePtr(node));
    t->has_subject_unique_id = 1;
    return 0;
}

int32_t ASN1_TBSCertificateSetExtensions(TBSCertificate *t, const Anybuf *extensions) {
    if (!t || !extensions) return ASN1_ERR_NULL_ARG;
    Anybuf *node = nullptr;
    // This stores the explicit [3] form, unlike decoding, which stores the field under a 0x30
    // wrapper. Both forms have the same content.
    const int32_t rc = ASN1_WriteExplicit(extensions, 3, &node);
    if (rc != 0) return rc;
    store(t->extensions, NodePtr(node));
    t->has_extensions = 1;
    return 0;
}

}  // extern "C"
