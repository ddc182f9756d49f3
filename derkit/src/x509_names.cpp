// Names: the list functions under the names callers know them by, attribute type-and-value
// records, and single-attribute RDNs read as text or built from a dotted object identifier.
#include "name_text.h"
#include "record_common.h"

#include <cstring>
#include <string>

using namespace derkit;
using namespace derkit::rec;

namespace {

// The copy takes the bytes, tag and unused_bits, and also the source's storage field.
NodePtr copyNode(const Anybuf *a) {
    NodePtr c = newNode(viewOf(a), a->tag, a->unused_bits);
    if (c) c->storage = a->storage;
    return c;
}

// Only UTF8String, PrintableString and IA5String count as directory strings here.
bool isDirectoryString(uint8_t ident) {
    return ident == kTagUtf8String || ident == kTagPrintableString || ident == kTagIa5String;
}

}  // namespace

extern "C" {

// Names and Extensions are plain SEQUENCE OF lists, and RDNs are SET OF lists, so these functions
// just forward to the generic list functions.
int32_t ASN1_CreateName(const Anybuf *e, Anybuf **out) {
    return ASN1_CreateSequence(e, out);
}
int32_t ASN1_AddName(const Anybuf *e, Anybuf *list) {
    return ASN1_AddSequence(e, list);
}
int32_t ASN1_CreateExtensions(const Anybuf *e, Anybuf **out) {
    return ASN1_CreateSequence(e, out);
}
int32_t ASN1_AddExtensions(const Anybuf *e, Anybuf *list) {
    return ASN1_AddSequence(e, list);
}
int32_t ASN1_CreateRelativeDistinguishedName(const Anybuf *e, Anybuf **out) {
    return ASN1_CreateSet(e, out);
}
int32_t ASN1_AddRelativeDistinguishedName(const Anybuf *e, Anybuf *list) {
    return ASN1_AddSet(e, list);
}
int32_t ASN1_GetDerName(const Anybuf *list, Anybuf **out) {
    return ASN1_WriteSequence(list, out);
}
int32_t ASN1_WriteExtensions(const Anybuf *list, Anybuf **out) {
    return ASN1_WriteSequence(list, out);
}
int32_t ASN1_GetDerRelativeDistinguishedName(const Anybuf *list, Anybuf **out) {
    return ASN1_WriteSet(list, out);
}
int32_t ASN1_ReadDerName(const Anybuf *e, Anybuf **out) {
    return ASN1_ReadSequence(e, out);
}
int32_t ASN1_ReadExtensions(const Anybuf *e, Anybuf **out) {
    return ASN1_ReadSequence(e, out);
}
int32_t ASN1_ReadRelativeDistinguishedName(const Anybuf *e, Anybuf **out) {
    return ASN1_ReadSet(e, out);
}
int32_t ASN1_ReadRelativeDistinguishedNameFromByte(const unsigned char *der, uint32_t len, Anybuf **out) {
    return ASN1_WriteSetFromDERData(der, len, out);
}
// All of these free functions release through ASN1_FreeAnybuf, whatever the element's kind.
void ASN1_FreeNames(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}
void ASN1_FreeExtensions(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}
void ASN1_FreeExtension(Anybuf *e) {
    ASN1_FreeAnybuf(e);
}
void ASN1_FreeAlgorithmIdentifier(Anybuf *e) {
    ASN1_FreeAnybuf(e);
}
void ASN1_FreeRSAPublicKey(Anybuf *e) {
    ASN1_FreeAnybuf(e);
}
void ASN1_FreeSubjectPublicKeyInfo(Anybuf *e) {
    ASN1_FreeAnybuf(e);
}
void ASN1_FreeValidity(Anybuf *e) {
    ASN1_FreeAnybuf(e);
}
void ASN1_FreeRelativeDistinguishedName(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}

int32_t ASN1_SetAttributeTypeAndValue(const Anybuf *type, const Anybuf *value, AttributeTypeAndValue **out) {
    // value may be null; the record is then built with a null value field.
    if (!type || !out) return ASN1_ERR_NULL_ARG;
    NodePtr t = copyNode(type), v;
    if (value) v = copyNode(value);
    // Both copies are made before the record exists. On failure, the NodePtrs free whatever was
    // copied.
    if (!t || (value && !v)) return ASN1_ERR_RECORD_MEMORY;
    AttributeTypeAndValue *record = nullptr;
    const int32_t rc = createRecord(&record, ASN1_ERR_RECORD_MEMORY);
    if (rc != 0) return rc;
    // Ownership passes to the record only after createRecord has succeeded, so a failed create
    // leaves nothing behind.
    record->type = t.release();
    record->value = v.release();
    *out = record;
    return 0;
}

void ASN1_FreeAttributeTypeAndValue(AttributeTypeAndValue *a) {
    freeRecord(a, {&AttributeTypeAndValue::type, &AttributeTypeAndValue::value});
}

int32_t ASN1_GetDerAttributeTypeAndValue(const AttributeTypeAndValue *a, Anybuf **out) {
    // Only type is required; a null value is passed to writeSequenceOf as it stands.
    if (!a || !a->type) return ASN1_ERR_NULL_ARG;
    return writeSequenceOf({a->type, a->value}, out);
}

int32_t ASN1_DecodeDerAttributeTypeAndValue(const Anybuf *element, Anybuf **out_type, Anybuf **out_value) {
    if (!element || !out_type || !out_value) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> parts;
        int32_t rc = sequenceMembers(viewOf(element), parts);
        if (rc != 0) return rc;
        // The element must have exactly two members, an OBJECT IDENTIFIER and a value.
        if (parts.size() != 2) return kBadMembers;
        NodePtr type, value;
        rc = kept(parts[0], kTagOid, type);
        if (rc != 0) return rc;
        // A value whose tag is not one of the three directory string types is not an error: the
        // call still returns 0, with a null *out_value.
        if (isDirectoryString(parts[1].ident)) {
            value = copyOf(parts[1]);
            if (!value) return ASN1_ERR_FORM;
        }
        *out_type = type.release();
        *out_value = value.release();
        return 0;
    });
}

int32_t ASN1_DecodeDerRelativeDistinguishedNameOne(const Anybuf *rdn, unsigned char *out_text,
                                                   uint32_t *out_text_len, unsigned char *out_oid,
                                                   uint32_t *out_oid_len) {
    if (!rdn || !out_text || !out_text_len || !out_oid || !out_oid_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        Tlv set, oid, value;
        // The rdn buffer must hold the SET element, which is then parsed as a whole.
        int32_t rc = parseExact(viewOf(rdn), set);
        if (rc != 0) return rc;
        bool empty = false;
        rc = names::firstAttribute(set, oid, value, empty);
        if (rc != 0) return rc;
        // An RDN with no attribute is refused with kBadMembers.
        if (empty) return kBadMembers;
        const std::string text = names::rdnValueText(value);
        // The text is copied without a terminating NUL, and its length goes to out_text_len. The
        // out_text buffer must already be large enough.
        std::memcpy(out_text, text.data(), text.size());
        *out_text_len = static_cast<uint32_t>(text.size());
        // Only the OID's content octets are copied, without the tag and length bytes.
        if (!oid.content.empty()) std::memcpy(out_oid, oid.content.data(), oid.content.size());
        *out_oid_len = static_cast<uint32_t>(oid.content.size());
        return 0;
    });
}

int32_t ASN1_GetDerRelativeDistinguishedNameOne(const Anybuf *value, int32_t, const char *oid_text,
                                                uint32_t oid_text_len, Anybuf **out) {
    if (!value || !oid_text || !out) return ASN1_ERR_NULL_ARG;
    // Only UTF8String, PrintableString and IA5String values are accepted. The value element is
    // then embedded with its own tag.
    if (value->tag != kTagUtf8String && value->tag != kTagPrintableString && value->tag != kTagIa5String)
        return ASN1_ERR_TAG;
    return guarded(ASN1_ERR_FORM, [&] {
        Bytes oid;
        // The dotted text becomes OID content octets; text that does not convert fails with
        // ASN1_ERR_FORM.
        if (!oidContentOf(oid_text, oid_text_len, oid)) return ASN1_ERR_FORM;
        // The result nests as SET { SEQUENCE { OBJECT IDENTIFIER, value } }, a single-attribute
        // RDN, and it replaces nothing in the caller's data.
        const Bytes set = tlv(0x31, viewOf(tlv(0x30, {viewOf(tlv(0x06, viewOf(oid))), viewOf(value)})));
        NodePtr node = nodeOf(set);
        if (!node) return ASN1_ERR_FORM;
        *out = node.release();
        return 0;
    });
}

}  // extern "C"
