/*
 * Parses and builds DER elements and the Anybuf nodes that hold them. readTlv is the single
 * bounds-checked element parser: parseExact wraps it to demand exactly one element, splitMembers
 * loops it over a content, and splitConstructed chains the two. Parsed Tlv values are views into
 * the caller's bytes, and membersToList copies each member's whole encoding into a fresh node
 * through ListBuilder. Encoders either write an element straight into a node with newElementNode
 * or build Bytes with tlv and its INTEGER and BIT STRING helpers, which throw EncodeError past 32
 * bits for guarded to turn into a status.
 */
#include "der_core.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace derkit {

int32_t readTlv(platform::ByteReader &r, Tlv &out, int32_t shortStatus) {
    // The copy of the reader lets every failure restore r, so a failed read consumes nothing.
    platform::ByteReader start = r;
    uint8_t ident = 0, first = 0;
    if (!r.readU8(ident)) return shortStatus;
    // High tag numbers occur in no structure we read; refusing them keeps every tag one octet.
    if ((ident & 0x1F) == 0x1F) {
        r = start;
        return ASN1_ERR_FORM;
    }
    if (!r.readU8(first)) {
        r = start;
        return shortStatus;
    }
    uint64_t length = first;
    // Long form: the low seven bits count the length octets, e.g. 0x82 0x01 0x00 gives count 2 and
    // length 256.
    if (first & 0x80) {
        const size_t count = first & 0x7F;
        if (count == 0 || count > 4) {  // indefinite form, or more than 32 bits
            r = start;
            return ASN1_ERR_FORM;
        }
        if (!r.readUnsignedBE(count, length)) {
            r = start;
            return shortStatus;
        }
    }
    View content;
    if (!r.readBytes(length, content)) {
        r = start;
        return shortStatus;
    }
    out.ident = ident;
    out.content = content;
    // whole spans from the identifier to the end of the content: the octets start had left minus
    // those r has left now.
    out.whole = start.rest().first(start.remaining() - r.remaining());
    return 0;
}

int32_t parseExact(View bytes, Tlv &out) {
    platform::ByteReader r(bytes);
    const int32_t rc = readTlv(r, out, ASN1_ERR_LENGTH);
    if (rc != 0) return rc;
    return r.empty() ? 0 : ASN1_ERR_LENGTH;
}

View primitiveContent(const Tlv &t, uint32_t nodeTag) {
    View c = t.content;
    // Some peers store a BIT STRING without its unused-bits octet; a multiple of four octets is
    // taken as such a value and kept whole.
    if (nodeTag == kTagBitString && c.size() % 4 != 0) c = c.subspan(1);
    // INTEGER detection uses the element's own identifier, while the BIT STRING rule above uses
    // the node's tag.
    if (tagValue(t.ident) == kTagInteger) c = withoutSignOctet(c);
    return c;
}

View withoutSignOctet(View c) {
    // Drops the 0x00 only when the next octet has its high bit set: 00 80 becomes 80, while 00 7F
    // and a lone 00 are kept.
    if (c.size() >= 2 && c[0] == 0x00 && (c[1] & 0x80)) return c.subspan(1);
    return c;
}

int32_t splitMembers(View content, std::vector<Tlv> &members) {
    platform::ByteReader r(content);
    // Cleared first, so on failure the vector holds only the members read before the bad one.
    members.clear();
    while (!r.empty()) {
        Tlv t;
        // A member running past the content is a form error here, not a length error as in
        // parseExact.
        const int32_t rc = readTlv(r, t, ASN1_ERR_FORM);
        if (rc != 0) return rc;
        members.push_back(t);
    }
    return 0;
}

int32_t splitConstructed(View bytes, uint32_t wantTag, std::vector<Tlv> &members) {
    if (bytes.empty()) return ASN1_ERR_LENGTH;
    if (wantTag != 0 && tagValue(bytes[0]) != wantTag) return ASN1_ERR_TAG;
    Tlv outer;
    const int32_t rc = parseExact(bytes, outer);
    if (rc != 0) return rc;
    return splitMembers(outer.content, members);
}

// Short form below 128, else a count octet plus the value's octets: 200 takes 2 (81 C8), 300 takes
// 3 (82 01 2C).
static size_t lengthOctetCount(uint64_t L) {
    if (L < 128) return 1;
    if (L < 256) return 2;
    if (L <= 0xFFFF) return 3;
    if (L <= 0xFFFFFF) return 4;
    return 5;
}

static void writeLength(uint8_t *p, uint64_t L) {
    const size_t n = lengthOctetCount(L);
    if (n == 1) {
        p[0] = static_cast<uint8_t>(L);
        return;
    }
    p[0] = static_cast<uint8_t>(0x80 | (n - 1));
    // The length octets go out big-endian after the count octet.
    for (size_t i = 1; i < n; ++i) p[i] = static_cast<uint8_t>(L >> (8 * (n - 1 - i)));
}

// A node with an uninitialised block of size octets (storage 2). Null when memory runs out.
static NodePtr allocNode(size_t size, uint32_t tag, uint32_t unusedBits) {
    NodePtr node(static_cast<Anybuf *>(std::calloc(1, sizeof(Anybuf))));
    if (!node) return nullptr;
    // Always a real block, so a node never carries a null bytes pointer.
    node->bytes = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    // On this return the NodePtr frees the zeroed node; ASN1_FreeAnybuf skips its null bytes
    // pointer.
    if (!node->bytes) return nullptr;
    node->length = static_cast<uint32_t>(size);
    node->unused_bits = unusedBits;
    node->storage = 2;
    node->tag = tag;
    return node;
}

NodePtr newNode(View bytes, uint32_t tag, uint32_t unusedBits) {
    NodePtr node = allocNode(bytes.size(), tag, unusedBits);
    if (node && !bytes.empty()) std::memcpy(node->bytes, bytes.data(), bytes.size());
    return node;
}

NodePtr newElementNode(uint8_t ident, const uint8_t *prefix, View content, uint32_t unusedBits) {
    // A prefix octet counts in the length: three content octets with a prefix give length 4 and a
    // total of 6.
    const uint64_t contentLength = content.size() + (prefix ? 1 : 0);
    const uint64_t total = 1 + lengthOctetCount(contentLength) + contentLength;
    if (total > std::numeric_limits<uint32_t>::max()) return nullptr;
    NodePtr node = allocNode(total, tagValue(ident), unusedBits);
    if (!node) return nullptr;
    uint8_t *p = node->bytes;
    *p++ = ident;
    writeLength(p, contentLength);
    p += lengthOctetCount(contentLength);
    if (prefix) *p++ = *prefix;
    if (!content.empty()) std::memcpy(p, content.data(), content.size());
    return node;
}

bool ListBuilder::append(NodePtr node) {
    if (!node) return false;
    // The list takes ownership of the node; a null node leaves the list untouched and reports
    // false.
    Anybuf *n = node.release();
    n->next = nullptr;
    n->prev = tail_;
    if (tail_)
        tail_->next = n;
    else
        head_ = n;
    tail_ = n;
    return true;
}

int32_t membersToList(const std::vector<Tlv> &members, Anybuf **outList) {
    ListBuilder list;
    // Returning on the first failed copy lets ListBuilder's destructor free the nodes already
    // added.
    for (const Tlv &m : members)
        if (!list.append(newNode(m.whole, tagValue(m.ident)))) return ASN1_ERR_NO_MEMORY;
    *outList = list.release();
    return 0;
}

static void appendLength(Bytes &out, uint64_t L) {
    // Lengths beyond 32 bits throw instead of returning, leaving the caller's guarded to map them
    // to a status.
    if (L > std::numeric_limits<uint32_t>::max()) throw EncodeError();
    uint8_t buf[5];
    writeLength(buf, L);
    out.insert(out.end(), buf, buf + lengthOctetCount(L));
}

Bytes tlv(uint8_t ident, std::initializer_list<View> parts) {
    uint64_t L = 0;
    for (View p : parts) L += p.size();
    Bytes out;
    out.reserve(1 + lengthOctetCount(L) + L);
    out.push_back(ident);
    appendLength(out, L);
    for (View p : parts) out.insert(out.end(), p.begin(), p.end());
    if (out.size() > std::numeric_limits<uint32_t>::max()) throw EncodeError();
    return out;
}

Bytes tlv(uint8_t ident, View content) {
    return tlv(ident, {content});
}

Bytes integerOf(View v) {
    static const uint8_t zero = 0;
    // A leading 0x00 keeps a high-bit first octet positive: 80 becomes 02 02 00 80.
    if (!v.empty() && (v[0] & 0x80)) return tlv(0x02, {View(&zero, 1), v});
    return tlv(0x02, v);
}

Bytes integerOf(uint32_t value) {
    uint8_t be[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // Leading zeros are stripped before the sign rule: 0 becomes 02 01 00 and 255 becomes 02 02 00
    // FF.
    return integerOf(minimalUnsigned(View(be, 4)));
}

Bytes bitStringOf(View v) {
    static const uint8_t unused = 0;
    return tlv(0x03, {View(&unused, 1), v});
}

View minimalUnsigned(View v) {
    size_t i = 0;
    while (i + 1 < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
}

}  // namespace derkit
