// Primitive element readers (one element node in, its content out) and the dotted-text form of
// object identifiers.
#include "der_core.h"

#include <cstdlib>
#include <cstring>

using namespace derkit;

namespace {

// The node's stored tag, not the element's identifier, decides whether the BIT STRING unused-bits
// octet is dropped.
int32_t readContent(const Anybuf *element, Tlv &t, View &content) {
    if (!element) return ASN1_ERR_NULL_ARG;
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    content = primitiveContent(t, element->tag);
    return 0;
}

int32_t readToNode(const Anybuf *element, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    Tlv t;
    View content;
    const int32_t rc = readContent(element, t, content);
    if (rc != 0) return rc;
    // Unused bits are copied from the source node only for a BIT STRING node; the new node's tag
    // comes from the identifier.
    const uint32_t unused = element->tag == kTagBitString ? element->unused_bits : 0;
    NodePtr node = newNode(content, tagValue(t.ident), unused);
    if (!node) return ASN1_ERR_FORM;
    *out = node.release();
    return 0;
}

int32_t copyOut(View content, unsigned char *out_bytes, uint32_t *out_len) {
    // out_bytes receives content.size() octets and may be null only when the content is empty;
    // out_len is set in both cases.
    if (!out_len || (!out_bytes && !content.empty())) return ASN1_ERR_NULL_ARG;
    if (!content.empty()) std::memcpy(out_bytes, content.data(), content.size());
    *out_len = static_cast<uint32_t>(content.size());
    return 0;
}

int32_t readToBytes(const Anybuf *element, unsigned char *out_bytes, uint32_t *out_len) {
    Tlv t;
    View content;
    const int32_t rc = readContent(element, t, content);
    if (rc != 0) return rc;
    return copyOut(content, out_bytes, out_len);
}

}  // namespace

extern "C" {

// The type in a reader's name is not checked against the identifier: they all read alike.
int32_t ASN1_ReadBitString(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadBmpString(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadCharString(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadEnumerated(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadIa5String(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadIntegerArray(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadOctetString(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadPrintableString(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}
int32_t ASN1_ReadUTF8String(const Anybuf *e, Anybuf **out) {
    return readToNode(e, out);
}

int32_t ASN1_ReadBitStringToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}
int32_t ASN1_ReadCharStringToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}
int32_t ASN1_ReadIa5StringToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}
int32_t ASN1_ReadIntegerArrayToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}
int32_t ASN1_ReadOctetStringToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}
int32_t ASN1_ReadPrintableStringToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}
int32_t ASN1_ReadUTF8StringToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}

int32_t ASN1_ReadBmpStringToBytes(const Anybuf *element, unsigned char *out_text, uint32_t *out_len) {
    Tlv t;
    View content;
    const int32_t rc = readContent(element, t, content);
    if (rc != 0) return rc;
    // The outputs are checked only after the element parsed; a null out_text is accepted when the
    // content holds no whole code unit.
    if (!out_len || (!out_text && content.size() >= 2)) return ASN1_ERR_NULL_ARG;
    uint32_t n = 0;
    platform::ByteReader r(content);
    uint16_t unit = 0;
    while (r.readU16BE(unit)) {  // an odd last octet is no code unit and is ignored
        // A unit with a zero high octet gives one output octet, e.g. 0x0041 gives 0x41.
        if ((unit >> 8) == 0) {
            out_text[n++] = static_cast<unsigned char>(unit);
            continue;
        }
        // Any other unit gives the two octets unitoc returns for it, high octet first, so the
        // output never exceeds the content's length.
        const uint32_t gb = unitoc(unit);
        out_text[n++] = static_cast<unsigned char>(gb >> 8);
        out_text[n++] = static_cast<unsigned char>(gb);
    }
    *out_len = n;
    return 0;
}

int32_t ASN1_ReadObjectId(const Anybuf *element, ObjectId **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    Tlv t;
    View content;
    const int32_t rc = readContent(element, t, content);
    if (rc != 0) return rc;
    // Memory failures here report ASN1_ERR_CONVERT; the bytes block is at least one octet, so it
    // is not null on success.
    auto *oid = static_cast<ObjectId *>(std::calloc(1, sizeof(ObjectId)));
    if (!oid) return ASN1_ERR_CONVERT;
    oid->bytes = static_cast<unsigned char *>(std::malloc(content.empty() ? 1 : content.size()));
    if (!oid->bytes) {
        std::free(oid);
        return ASN1_ERR_CONVERT;
    }
    if (!content.empty()) std::memcpy(oid->bytes, content.data(), content.size());
    // storage 2 matches the copied block that newNode's nodes carry, and the tag comes from the
    // identifier.
    oid->kind = 6;
    oid->length = static_cast<uint32_t>(content.size());
    oid->storage = 2;
    oid->tag = tagValue(t.ident);
    *out = oid;
    return 0;
}

int32_t ASN1_ReadObjectIdToBytes(const Anybuf *e, unsigned char *b, uint32_t *n) {
    return readToBytes(e, b, n);
}

int32_t ASN1_ReadInteger(const Anybuf *element, uint32_t *out_int) {
    if (!element || !out_int) return ASN1_ERR_NULL_ARG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    // For example, content 00 FF gives 255, and 01 02 03 04 05 yields 0x02030405.
    uint32_t v = 0;
    // A leading sign octet adds nothing; longer contents keep their low 32 bits.
    for (uint8_t b : t.content) v = (v << 8) | b;
    *out_int = v;
    return 0;
}

int32_t ASN1_ReadBoolean(const Anybuf *element, unsigned char *out_octet) {
    if (!element || !out_octet) return ASN1_ERR_NULL_ARG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    // Only the first content octet is read and passed back unchanged; later octets are ignored.
    if (t.content.empty()) return ASN1_ERR_LENGTH;
    *out_octet = t.content[0];
    return 0;
}

int32_t ASN1_ReadExplicit(const Anybuf *element, Anybuf **out_inner, uint32_t *out_tag) {
    if (!element || !out_inner || !out_tag) return ASN1_ERR_NULL_ARG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    // The content is normally one inner element, so the node carries that element's tag.
    NodePtr node = newNode(t.content, t.content.empty() ? 0 : tagValue(t.content[0]));
    // On success out_tag receives the whole identifier octet, e.g. 0xA0 for [0], not just the tag
    // number.
    if (!node) return ASN1_ERR_FORM;
    *out_inner = node.release();
    *out_tag = t.ident;
    return 0;
}

int32_t ASN1_ReadExplicitToBytes(const Anybuf *element, unsigned char *out_bytes, uint32_t *out_len,
                                 uint32_t *out_tag) {
    if (!element || !out_tag) return ASN1_ERR_NULL_ARG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    const int32_t copied = copyOut(t.content, out_bytes, out_len);
    // The tag is reported only when the copy succeeded.
    if (copied == 0) *out_tag = t.ident;
    return copied;
}

int32_t ASN1_ReadImplicit(const Anybuf *element, Anybuf **out, uint32_t *out_number) {
    if (!element || !out || !out_number) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_NO_MEMORY, [&] {
        Tlv t;
        int32_t rc = parseExact(viewOf(element), t);
        if (rc != 0) return rc;
        // The number is the low five bits, so 0xA3 and 0x83 both give 3.
        const uint32_t number = t.ident & 0x1F;
        // With the constructed bit (0x20) the content is split into a list of member copies
        // instead of one node.
        if (t.ident & 0x20) {
            std::vector<Tlv> members;
            rc = splitMembers(t.content, members);
            if (rc == 0) rc = membersToList(members, out);
        } else {
            // Odd numbers tag the implicit BIT STRINGs of our structures: drop the unused bits.
            View c = t.content;
            // For example, 0x81 drops its first content octet while 0x82 keeps all of them; an
            // empty content stays empty.
            if ((number & 1) && !c.empty()) c = c.subspan(1);
            // This node's tag is the whole identifier octet, unlike readToNode, which uses
            // tagValue.
            NodePtr node = newNode(c, t.ident);
            if (!node) return ASN1_ERR_FORM;
            *out = node.release();
        }
        // out_number is written only when the list or node was built.
        if (rc == 0) *out_number = number;
        return rc;
    });
}

// Dotted decimal text ("1.2.156.10197.1.301", '.' or ' ' between arcs) to content octets.
int32_t ASN1_OBJECT_a2d(unsigned char *out_bytes, uint32_t *out_len, const char *text, uint32_t text_len) {
    // Every failure returns 0 and leaves out_len untouched; success returns the octet count also
    // stored in out_len.
    if (!out_bytes || !out_len || !text || text_len < 2) return 0;
    // The first arc must be 0, 1 or 2, followed directly by a separator.
    if (text[0] < '0' || text[0] > '2' || (text[1] != '.' && text[1] != ' ')) return 0;
    const uint64_t first = static_cast<uint64_t>(text[0] - '0');
    uint32_t n = 0;
    size_t i = 2;
    bool firstPair = true;
    for (;;) {
        if (i >= text_len || text[i] < '0' || text[i] > '9') return 0;  // empty arc
        uint64_t arc = 0;
        while (i < text_len && text[i] >= '0' && text[i] <= '9') {
            arc = arc * 10 + static_cast<uint64_t>(text[i] - '0');
            // Each arc is limited to 32 bits, which the ten 7-bit groups below hold with room to
            // spare.
            if (arc > 0xFFFFFFFFu) return 0;
            ++i;
        }
        uint64_t sub = arc;
        if (firstPair) {
            // Under a first arc of 0 or 1 the second arc must be below 40; under 2 any 32-bit
            // value is allowed.
            if (first < 2 && arc >= 40) return 0;
            // For example, "1.2" gives 1*40+2 = 42, written as one octet 0x2A.
            sub = first * 40 + arc;
            firstPair = false;
        }
        uint8_t groups[10];
        int g = 0;
        do {
            groups[g++] = static_cast<uint8_t>(sub & 0x7F);
            sub >>= 7;
        } while (sub);
        // Groups go out most significant first with 0x80 on all but the last: 840 splits into 6
        // and 72 and is written 86 48.
        while (g > 0) {
            --g;
            out_bytes[n++] = static_cast<unsigned char>(groups[g] | (g ? 0x80 : 0));
        }
        if (i == text_len) break;
        // A trailing separator leads back to the empty-arc check and fails.
        if (text[i] != '.' && text[i] != ' ') return 0;
        ++i;
    }
    *out_len = n;
    return static_cast<int32_t>(n);
}

}  // extern "C"
