// Electronic-seal structures (GM/T 0031): header, property with its certificate list, picture,
// signature information, extension data and the seal, each built field by field and written as
// one SEQUENCE.
#include "record_common.h"

#include <cstring>

using namespace derkit;
using namespace derkit::rec;

namespace {

// Error returned by every setter and writer when a record or argument pointer is null.
constexpr int32_t kNull = ASN1_ERR_NULL_RECORD;

// Shared by the time setters: builds the time element first and replaces the field only on
// success, so a failed build keeps the old value.
template <class R>
int32_t setTime(R *record, Anybuf *R::*field, const int64_t *value) {
    NodePtr node;
    const int32_t rc = timeElement(*value, true, node);
    if (rc == 0) store(record->*field, std::move(node));
    return rc;
}

// A certificate decoded as a certificate and written again, so only certificates enter a list.
int32_t certificateElement(const unsigned char *der, uint32_t len, NodePtr &out) {
    // A null pointer is refused only with a non-zero length; a null pointer with length 0 is
    // handed to the certificate decoder.
    if (!der && len) return kNull;
    Certificate *raw = nullptr;
    int32_t rc = ASN1_CertificateDecode(der, len, &raw);
    if (rc != 0) return rc;
    Anybuf *element = nullptr;
    // Re-encoding from the decoded certificate means the list holds the writer's encoding, not the
    // caller's bytes.
    rc = ASN1_CertificateWriteData(raw, &element);
    // The decoded form is freed whether or not the write succeeded; out takes whatever element the
    // writer produced.
    ASN1_FreeCertificate(raw);
    out.reset(element);
    return rc;
}

}  // namespace

extern "C" {

// Each Create function allocates an empty record through createRecord; fields are then filled by
// the matching setters and the result emitted by the WriteSequence function.
int32_t ASN1_CreateSES_Header(SES_Header **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CreateSES_ESProperty(SES_ESProperty **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CreateSES_ESPictrueInfo(SES_ESPictrueInfo **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CreateSES_SignInfo(SES_SignInfo **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CreateExtData(ExtData **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CreateSESeal(SESeal **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}

// freeRecord is given every element field of the record, so fields set through the setters are
// released with it.
void ASN1_FreeSES_Header(SES_Header *h) {
    freeRecord(h, {&SES_Header::id, &SES_Header::version, &SES_Header::vid});
}
void ASN1_FreeSES_ESProperty(SES_ESProperty *p) {
    freeRecord(p, {&SES_ESProperty::type, &SES_ESProperty::name, &SES_ESProperty::cert_list,
                   &SES_ESProperty::create_date, &SES_ESProperty::valid_start, &SES_ESProperty::valid_end});
}
void ASN1_FreeSES_ESPictrueInfo(SES_ESPictrueInfo *p) {
    freeRecord(p, {&SES_ESPictrueInfo::type, &SES_ESPictrueInfo::data, &SES_ESPictrueInfo::width,
                   &SES_ESPictrueInfo::height});
}
void ASN1_FreeSES_SignInfo(SES_SignInfo *s) {
    freeRecord(s, {&SES_SignInfo::cert, &SES_SignInfo::signature_algorithm, &SES_SignInfo::sign_data});
}
void ASN1_FreeExtData(ExtData *e) {
    freeRecord(e, {&ExtData::extn_id, &ExtData::critical, &ExtData::extn_value});
}
void ASN1_FreeSESeal(SESeal *s) {
    freeRecord(s, {&SESeal::header, &SESeal::es_id, &SESeal::property, &SESeal::picture, &SESeal::ext_datas});
}

// Header id, vid, seal es_id and picture type are stored as IA5String (tag 0x16) from the caller's
// octets.
int32_t ASN1_SES_HeaderSetID(SES_Header *h, const unsigned char *id, uint32_t len) {
    return setPrimitive(h, &SES_Header::id, 0x16, id, len, kNull);
}
// The signed version is passed to setInteger through its unsigned 32-bit form.
int32_t ASN1_SES_HeaderSetVersion(SES_Header *h, int32_t version) {
    return setInteger(h, &SES_Header::version, static_cast<uint32_t>(version), kNull);
}
int32_t ASN1_SES_HeaderSetVid(SES_Header *h, const unsigned char *vid, uint32_t len) {
    return setPrimitive(h, &SES_Header::vid, 0x16, vid, len, kNull);
}

int32_t ASN1_SES_ESPropertySetType(SES_ESProperty *p, int32_t type) {
    return setInteger(p, &SES_ESProperty::type, static_cast<uint32_t>(type), kNull);
}
// The name is stored as UTF8String (tag 0x0C).
int32_t ASN1_SES_ESPropertySetname(SES_ESProperty *p, const unsigned char *name, uint32_t len) {
    return setPrimitive(p, &SES_ESProperty::name, 0x0C, name, len, kNull);
}
// cert_list is a list made by ASN1_CreateCertList and ASN1_AddCertList; it is written as one
// SEQUENCE and replaces any earlier list.
int32_t ASN1_SES_ESPropertySetCertList(SES_ESProperty *p, const Anybuf *cert_list) {
    if (!p || !cert_list) return kNull;
    Anybuf *sequence = nullptr;
    const int32_t rc = ASN1_WriteSequence(cert_list, &sequence);
    if (rc == 0) store(p->cert_list, NodePtr(sequence));
    return rc;
}
int32_t ASN1_SES_ESPropertySetcreatetime(SES_ESProperty *p, const int64_t *time_value) {
    if (!p || !time_value) return kNull;
    return setTime(p, &SES_ESProperty::create_date, time_value);
}
// Both times are built before either is stored, so if the end time fails, the old start and end
// stay as a pair.
int32_t ASN1_SES_ESPropertySetvalidtime(SES_ESProperty *p, const int64_t *start, const int64_t *end) {
    if (!p || !start || !end) return kNull;
    NodePtr from, to;
    int32_t rc = timeElement(*start, true, from);
    if (rc == 0) rc = timeElement(*end, true, to);
    if (rc != 0) return rc;
    store(p->valid_start, std::move(from));
    store(p->valid_end, std::move(to));
    return 0;
}

int32_t ASN1_SES_ESPictrueInfoSettype(SES_ESPictrueInfo *p, const unsigned char *type, uint32_t len) {
    return setPrimitive(p, &SES_ESPictrueInfo::type, 0x16, type, len, kNull);
}
int32_t ASN1_SES_ESPictrueInfoSetData(SES_ESPictrueInfo *p, const unsigned char *data, uint32_t len) {
    return setPrimitive(p, &SES_ESPictrueInfo::data, 0x04, data, len, kNull);
}
// Each integer is owned by a NodePtr at once, so the width is released if the height fails; the
// fields change only when both succeed.
int32_t ASN1_SES_ESPictrueInfoSetSize(SES_ESPictrueInfo *p, uint32_t width, uint32_t height) {
    if (!p) return kNull;
    Anybuf *w = nullptr, *h = nullptr;
    int32_t rc = ASN1_WriteInteger(width, &w);
    NodePtr ownedWidth(w);
    if (rc == 0) rc = ASN1_WriteInteger(height, &h);
    NodePtr ownedHeight(h);
    if (rc != 0) return rc;
    store(p->width, std::move(ownedWidth));
    store(p->height, std::move(ownedHeight));
    return 0;
}

// The certificate is stored as an OCTET STRING of the given octets, unlike certificate lists,
// whose entries are decoded and rewritten.
int32_t ASN1_SES_SignInfoSetCert(SES_SignInfo *s, const unsigned char *cert, uint32_t len) {
    return setPrimitive(s, &SES_SignInfo::cert, 0x04, cert, len, kNull);
}
// The algorithm is given as OID content octets, not dotted text; ASN1_ExtDataSetExtnID is the one
// that takes text.
int32_t ASN1_SES_SignInfoSetSignAlg(SES_SignInfo *s, const unsigned char *oid, uint32_t len) {
    return setPrimitive(s, &SES_SignInfo::signature_algorithm, 0x06, oid, len, kNull);
}
int32_t ASN1_SES_SignInfoSetSignData(SES_SignInfo *s, const unsigned char *data, uint32_t len) {
    // The signature is stored as a BIT STRING whose first content octet, 0, says no bits are
    // unused; the data follows unchanged.
    if (!s || (!data && len)) return kNull;
    static const uint8_t kNoUnusedBits = 0;
    NodePtr node = newElementNode(0x03, &kNoUnusedBits, viewOf(data, len));
    if (!node) return ASN1_ERR_FORM;
    store(s->sign_data, std::move(node));
    return 0;
}

// Converts dotted OID text, read up to its terminating NUL, into content octets; text the
// converter rejects gives ASN1_ERR_FORM.
int32_t ASN1_ExtDataSetExtnID(ExtData *e, const char *oid_text) {
    if (!e || !oid_text) return kNull;
    return guarded(ASN1_ERR_FORM, [&] {
        Bytes oid;
        if (!oidContentOf(oid_text, static_cast<uint32_t>(std::strlen(oid_text)), oid)) return ASN1_ERR_FORM;
        return setPrimitive(e, &ExtData::extn_id, 0x06, oid.data(), static_cast<uint32_t>(oid.size()), kNull);
    });
}
int32_t ASN1_ExtDataSetCritical(ExtData *e, int32_t critical) {
    // Only the low octet is kept: 1 gives 0x01, 0xFF gives 0xFF, and 0x100 gives 0x00.
    const unsigned char octet = static_cast<unsigned char>(critical & 0xFF);
    return setPrimitive(e, &ExtData::critical, 0x01, &octet, 1, kNull);
}
// The extension value is taken as already encoded octets and wrapped in an OCTET STRING.
int32_t ASN1_ExtDataSetextnValue(ExtData *e, const unsigned char *value, uint32_t len) {
    return setPrimitive(e, &ExtData::extn_value, 0x04, value, len, kNull);
}

// Header, property and picture take an Anybuf and store it through setRejoined with the SEQUENCE
// tag.
int32_t ASN1_SESealSetHeader(SESeal *s, const Anybuf *header) {
    return setRejoined(s, &SESeal::header, header, kTagSequence, kNull);
}
int32_t ASN1_SESealSetesID(SESeal *s, const unsigned char *id, uint32_t len) {
    return setPrimitive(s, &SESeal::es_id, 0x16, id, len, kNull);
}
int32_t ASN1_SESealSetProperty(SESeal *s, const Anybuf *property) {
    return setRejoined(s, &SESeal::property, property, kTagSequence, kNull);
}
int32_t ASN1_SESealSetPicture(SESeal *s, const Anybuf *picture) {
    return setRejoined(s, &SESeal::picture, picture, kTagSequence, kNull);
}
// The extension list is turned into a SEQUENCE and then wrapped in explicit context tag [0]; the
// field changes only when both steps succeed.
int32_t ASN1_SESealSetextDatas(SESeal *s, const Anybuf *ext_datas) {
    if (!s || !ext_datas) return kNull;
    NodePtr sequence;
    int32_t rc = rejoinedArgument(ext_datas, kTagSequence, sequence);
    if (rc != 0) return rc;
    Anybuf *tagged = nullptr;
    // The intermediate SEQUENCE stays owned by its NodePtr and is released when this function
    // returns.
    rc = ASN1_WriteExplicit(sequence.get(), 0, &tagged);
    if (rc == 0) store(s->ext_datas, NodePtr(tagged));
    return rc;
}

// Each WriteSequence emits the record's fields in the order listed here, which fixes the member
// order of the SEQUENCE.
int32_t ASN1_SES_HeaderWriteSequence(const SES_Header *h, Anybuf **out) {
    if (!h || !out) return kNull;
    return writeSequenceOf({h->id, h->version, h->vid}, out);
}
int32_t ASN1_SES_ESPropertyWriteSequence(const SES_ESProperty *p, Anybuf **out) {
    if (!p || !out) return kNull;
    return writeSequenceOf({p->type, p->name, p->cert_list, p->create_date, p->valid_start, p->valid_end},
                           out);
}
int32_t ASN1_SES_ESPictrueInfoWriteSequence(const SES_ESPictrueInfo *p, Anybuf **out) {
    if (!p || !out) return kNull;
    return writeSequenceOf({p->type, p->data, p->width, p->height}, out);
}
int32_t ASN1_SES_SignInfoWriteSequence(const SES_SignInfo *s, Anybuf **out) {
    if (!s || !out) return kNull;
    return writeSequenceOf({s->cert, s->signature_algorithm, s->sign_data}, out);
}
int32_t ASN1_ExtDataWriteSequence(const ExtData *e, Anybuf **out) {
    if (!e || !out) return kNull;
    return writeSequenceOf({e->extn_id, e->critical, e->extn_value}, out);
}
// Expects header, property and picture to hold their encoded SEQUENCEs, set through the SESeal
// setters, before the seal is written.
int32_t ASN1_SESealWriteSequence(const SESeal *s, Anybuf **out) {
    if (!s || !out) return kNull;
    return writeSequenceOf({s->header, s->es_id, s->property, s->picture, s->ext_datas}, out);
}

// Starts a list holding one decoded-and-rewritten certificate; ASN1_AddCertList appends more in
// the same way.
int32_t ASN1_CreateCertList(const unsigned char *der, uint32_t len, Anybuf **out_list) {
    if (!out_list) return kNull;
    NodePtr element;
    const int32_t rc = certificateElement(der, len, element);
    return rc != 0 ? rc : ASN1_CreateSequence(element.get(), out_list);
}
int32_t ASN1_AddCertList(const unsigned char *der, uint32_t len, Anybuf *list) {
    if (!list) return kNull;
    NodePtr element;
    const int32_t rc = certificateElement(der, len, element);
    return rc != 0 ? rc : ASN1_AddSequence(element.get(), list);
}
void ASN1_FreeCertList(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}

// ExtData lists follow the same pattern: create with one element, add more, write as a SEQUENCE,
// free with ASN1_FreeExtDatas.
int32_t ASN1_CreateExtDatas(const Anybuf *ext_data, Anybuf **out_list) {
    if (!ext_data || !out_list) return kNull;
    return ASN1_CreateSequence(ext_data, out_list);
}
int32_t ASN1_AddExtDatas(const Anybuf *ext_data, Anybuf *list) {
    if (!ext_data || !list) return kNull;
    return ASN1_AddSequence(ext_data, list);
}
int32_t ASN1_WriteExtDatastoSequence(const Anybuf *list, Anybuf **out) {
    if (!out) return kNull;
    return ASN1_WriteSequence(list, out);
}
void ASN1_FreeExtDatas(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}

}  // extern "C"
