// Primitive element writers: a value (node or bytes) in, one complete element node out; and the
// wrap forms, which take one already encoded element and keep it as it is.
#include "der_core.h"

#include <algorithm>
#include <cstdlib>

using namespace derkit;

namespace {

constexpr uint32_t kMaxTagNumber = 30;  // 31 would switch to the multi-octet identifier form

// Moves ownership of a built node into *out, or returns memoryStatus when no node was built; on
// failure *out is left untouched.
int32_t emit(NodePtr node, Anybuf **out, int32_t memoryStatus) {
    if (!node) return memoryStatus;
    *out = node.release();
    return 0;
}

// Every writer that takes a plain value ends here; a null out is refused before any node is built.
int32_t writeValue(uint8_t ident, View value, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    return emit(newElementNode(ident, nullptr, value), out, ASN1_ERR_WRITE_MEMORY);
}

int32_t writeNode(uint8_t ident, const Anybuf *value, Anybuf **out) {
    if (!value) return ASN1_ERR_NULL_ARG;
    return writeValue(ident, viewOf(value), out);
}

// A null pointer is accepted only with len 0, which gives an empty value.
int32_t writeBytes(uint8_t ident, const unsigned char *bytes, uint32_t len, Anybuf **out) {
    if (!bytes && len) return ASN1_ERR_NULL_ARG;
    return writeValue(ident, viewOf(bytes, len), out);
}

// unusedBits is cut to one octet for the leading BIT STRING octet, and is also passed whole to the
// node as its own count.
int32_t writeBits(View value, uint32_t unusedBits, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    const uint8_t prefix = static_cast<uint8_t>(unusedBits);
    return emit(newElementNode(0x03, &prefix, value, unusedBits), out, ASN1_ERR_WRITE_MEMORY);
}

int32_t writeIntegerValue(View value, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    static const uint8_t sign = 0x00;
    // A 0x00 prefix is passed when the first octet has its top bit set, so the INTEGER stays
    // non-negative: content 80 01 is written as 00 80 01. Empty values get no prefix.
    const uint8_t *prefix = (!value.empty() && (value[0] & 0x80)) ? &sign : nullptr;
    return emit(newElementNode(0x02, prefix, value), out, ASN1_ERR_WRITE_MEMORY);
}

// Wrap form: the element must be exactly one well-formed element; it is copied unchanged.
int32_t wrapElement(const unsigned char *der, uint32_t len, Anybuf **out, bool bitString) {
    if (!out || (!der && len)) return ASN1_ERR_NULL_ARG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(der, len), t);
    if (rc != 0) return rc;
    // For BIT STRING, the first content octet is the unused-bit count; empty content counts as 0.
    const uint32_t unused = (bitString && !t.content.empty()) ? t.content[0] : 0;
    // t.whole keeps the identifier, length and content as given; only a node is built around it.
    return emit(newNode(t.whole, tagValue(t.ident), unused), out, ASN1_ERR_WRITE_MEMORY);
}

}  // namespace

extern "C" {

int32_t ASN1_WriteBitString(const Anybuf *value, Anybuf **out) {
    if (!value) return ASN1_ERR_NULL_ARG;
    // The source node's unused_bits carries over into the new BIT STRING prefix.
    return writeBits(viewOf(value), value->unused_bits, out);
}
int32_t ASN1_WriteBitStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out) {
    if (!bytes && len) return ASN1_ERR_NULL_ARG;
    // Raw bytes always get 0 unused bits.
    return writeBits(viewOf(bytes, len), 0, out);
}
int32_t ASN1_WriteBitStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out) {
    return wrapElement(der, len, out, true);
}

// Each Name expands to three writers: one from a node's bytes, one from raw bytes, and one from a
// complete element. The last ignores ident and keeps the element's own tag.
#define DERKIT_STRING_WRITERS(Name, ident)                                                         \
    int32_t ASN1_Write##Name(const Anybuf *value, Anybuf **out) {                                  \
        return writeNode(ident, value, out);                                                       \
    }                                                                                              \
    int32_t ASN1_Write##Name##FromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out) {  \
        return writeBytes(ident, bytes, len, out);                                                 \
    }                                                                                              \
    int32_t ASN1_Write##Name##FromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out) { \
        return wrapElement(der, len, out, false);                                                  \
    }
DERKIT_STRING_WRITERS(BmpString, 0x1E)
DERKIT_STRING_WRITERS(CharString, 0x13)
DERKIT_STRING_WRITERS(Ia5String, 0x16)
DERKIT_STRING_WRITERS(OctetString, 0x04)
DERKIT_STRING_WRITERS(UTF8String, 0x0C)
#undef DERKIT_STRING_WRITERS

int32_t ASN1_WritePrintableString(const Anybuf *value, Anybuf **out) {
    if (!value) return ASN1_ERR_NULL_ARG;
    // A source node tagged 30 keeps identifier 0x1E; any other tag gets 0x13.
    return writeNode(value->tag == 30 ? 0x1E : 0x13, value, out);
}
int32_t ASN1_WritePrintableStringFromBytes(int32_t flag, const unsigned char *bytes, uint32_t len,
                                           Anybuf **out) {
    // A nonzero flag selects 0x13; zero selects 0x1E.
    return writeBytes(flag ? 0x13 : 0x1E, bytes, len, out);
}
int32_t ASN1_WritePrintableStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out) {
    return wrapElement(der, len, out, false);
}

int32_t ASN1_WriteEnumerated(const Anybuf *value, Anybuf **out) {
    return writeNode(0x0A, value, out);
}

int32_t ASN1_WriteIntegerArray(const Anybuf *value, Anybuf **out) {
    if (!value) return ASN1_ERR_NULL_ARG;
    return writeIntegerValue(viewOf(value), out);
}
int32_t ASN1_WriteIntegerArrayFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out) {
    if (!bytes && len) return ASN1_ERR_NULL_ARG;
    return writeIntegerValue(viewOf(bytes, len), out);
}
int32_t ASN1_WriteIntegerArrayFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out) {
    return wrapElement(der, len, out, false);
}

int32_t ASN1_WriteObjectId(const ObjectId *oid, Anybuf **out) {
    if (!oid) return ASN1_ERR_NULL_ARG;
    return writeBytes(0x06, oid->bytes, oid->length, out);
}
// The first argument is ignored, and bytes are taken as ready OID content.
int32_t ASN1_WriteObjectIdFromData(int32_t, const unsigned char *bytes, uint32_t len, Anybuf **out) {
    return writeBytes(0x06, bytes, len, out);
}
int32_t ASN1_WriteObjectIdFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out) {
    return wrapElement(der, len, out, false);
}

int32_t ASN1_WriteExplicit(const Anybuf *node, uint32_t n, Anybuf **out) {
    if (!node) return ASN1_ERR_NULL_ARG;
    // 0xA0 | n builds a context-specific constructed [n] whose content is the node's bytes; e.g. n
    // = 3 gives 0xA3.
    if (n > kMaxTagNumber) return ASN1_ERR_FORM;
    return writeNode(static_cast<uint8_t>(0xA0 | n), node, out);
}
int32_t ASN1_WriteExplicitFromData(uint32_t n, const unsigned char *bytes, uint32_t len, Anybuf **out) {
    if (n > kMaxTagNumber) return ASN1_ERR_FORM;
    return writeBytes(static_cast<uint8_t>(0xA0 | n), bytes, len, out);
}
// No tag number is taken here; the given element keeps its own identifier.
int32_t ASN1_WriteExplicitFromDERData(const unsigned char *der, uint32_t len, Anybuf **out) {
    return wrapElement(der, len, out, false);
}

int32_t Asn1LowIntToChar(uint32_t value, unsigned char **out_bytes, uint32_t **out_len) {
    if (!out_bytes || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_WRITE_MEMORY, [&] {
        const Bytes element = integerOf(value);  // 02 L content, L at most 5
        // Drops the identifier and the one-octet length. With L at most 5 the length always fits
        // in one octet, so n equals L.
        const size_t n = element.size() - 2;
        auto *bytes = static_cast<unsigned char *>(std::malloc(n));
        auto *count = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
        // If either allocation fails, both are freed, since free ignores null. On success the
        // caller owns both buffers and releases them with free.
        if (!bytes || !count) {
            std::free(bytes);
            std::free(count);
            return ASN1_ERR_WRITE_MEMORY;
        }
        std::copy(element.begin() + 2, element.end(), bytes);
        *count = static_cast<uint32_t>(n);
        *out_bytes = bytes;
        *out_len = count;
        return 0;
    });
}

int32_t ASN1_WriteInteger(uint32_t value, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_WRITE_MEMORY, [&] {
        Bytes element = integerOf(value);
        // Unlike the other writers, a failed node build here reports ASN1_ERR_NODE_MEMORY.
        return emit(newNode(viewOf(element), kTagInteger), out, ASN1_ERR_NODE_MEMORY);
    });
}

int32_t ASN1_WriteBoolean(const unsigned char *value, Anybuf **out) {
    if (!value) return ASN1_ERR_NULL_ARG;
    // Exactly one octet is read and written as given; nonzero is not mapped to 0xFF.
    return writeValue(0x01, View(value, 1), out);
}

int32_t ASN1_WriteNull(Anybuf **out) {
    // Empty content gives the element 05 00.
    return writeValue(0x05, View(), out);
}

int32_t ASN1_WriteImplicit(const Anybuf *element, uint32_t n, Anybuf **out) {
    if (!element || !out) return ASN1_ERR_NULL_ARG;
    if (n > kMaxTagNumber) return ASN1_ERR_FORM;
    Tlv t;
    // The source must be exactly one complete element; otherwise parseExact's status is returned.
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    // Only SEQUENCE and SET sources keep the constructed bit; others become primitive [n]. E.g. n
    // = 2 gives 0xA2 for a SEQUENCE and 0x82 for an OCTET STRING.
    const bool constructed = element->tag == kTagSequence || element->tag == kTagSet;
    const uint8_t ident = static_cast<uint8_t>((constructed ? 0xA0 : 0x80) | n);
    // INTEGER content loses its sign octet before re-tagging, so content 00 80 under n = 0 becomes
    // 80 01 80.
    const View content = tagValue(t.ident) == kTagInteger ? withoutSignOctet(t.content) : t.content;
    return emit(newElementNode(ident, nullptr, content), out, ASN1_ERR_WRITE_MEMORY);
}

}  // extern "C"
