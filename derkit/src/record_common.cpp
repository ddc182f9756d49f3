/*
 * Implements the member checks and builders behind the record codecs. A decoder splits a SEQUENCE
 * with sequenceMembers and passes each member through rejoined, kept, keptBitString or
 * rewrittenTime, each of which returns a new node for the caller to store. Setters parse the
 * caller's node with parseArgument before applying the same checks. writeSequenceOf concatenates
 * the stored elements into a new SEQUENCE, so a decoded record written back reproduces its kept
 * members' octets.
 */
#include "record_common.h"

namespace derkit::rec {

int32_t sequenceMembers(View der, std::vector<Tlv> &members) {
    // An empty view skips the tag check and goes straight to splitConstructed.
    if (!der.empty() && der[0] != 0x30) return ASN1_ERR_TAG;
    return splitConstructed(der, kTagSequence, members);
}

NodePtr copyOf(const Tlv &t) {
    // The unused-bits count is read from the first content octet only for a BIT STRING; other
    // types record 0.
    const uint32_t unused = tagValue(t.ident) == kTagBitString && !t.content.empty() ? t.content[0] : 0;
    return newNode(t.whole, tagValue(t.ident), unused);
}

NodePtr nodeOf(const Bytes &der) {
    // An empty encoding gets tag 0.
    return newNode(viewOf(der), der.empty() ? 0 : tagValue(der[0]));
}

int32_t rejoined(const Tlv &t, uint32_t tag, NodePtr &out) {
    // Any tag other than kTagSet is treated as SEQUENCE (0x30).
    const uint8_t ident = tag == kTagSet ? 0x31 : 0x30;
    if (t.ident != ident) return ASN1_ERR_TAG;
    std::vector<Tlv> members;
    const int32_t rc = splitMembers(t.content, members);
    if (rc != 0) return rc;
    // The members fill the content exactly, so joining them again gives the same content.
    out = newElementNode(ident, nullptr, t.content);
    return out ? 0 : ASN1_ERR_FORM;
}

int32_t kept(const Tlv &t, uint32_t tag, NodePtr &out) {
    if (t.ident != tag) return ASN1_ERR_TAG;  // universal class, primitive
    out = copyOf(t);
    return out ? 0 : ASN1_ERR_FORM;
}

int32_t keptBitString(const Tlv &t, NodePtr &out) {
    if (t.ident != 0x03) return ASN1_ERR_TAG;
    // The unused-bits octet must be present and between 0 and 7.
    if (t.content.empty() || t.content[0] > 7) return ASN1_ERR_FORM;
    out = copyOf(t);
    return out ? 0 : ASN1_ERR_FORM;
}

int32_t readTimeValue(const Tlv &t, int64_t &value) {
    if (t.ident != 0x17 && t.ident != 0x18) return ASN1_ERR_TAG;
    NodePtr read = copyOf(t);
    if (!read) return ASN1_ERR_FORM;
    return t.ident == 0x17 ? ASN1_ReadUtcTime(read.get(), &value)
                           : ASN1_ReadGeneralizedTime(read.get(), &value);
}

int32_t rewrittenTime(const Tlv &t, NodePtr &out) {
    int64_t value = 0;
    const int32_t rc = readTimeValue(t, value);
    // The element is re-encoded from the parsed value instead of being copied.
    return rc != 0 ? rc : timeElement(value, t.ident == 0x17, out);
}

View bitStringValue(const Tlv &t) {
    return t.content.empty() ? t.content : t.content.subspan(1);
}

uint32_t integerValue(const Tlv &t) {
    uint32_t v = 0;
    // Example: content 01 00 00 00 01 gives 1, because the first octet shifts out; FF gives 255.
    for (uint8_t b : t.content) v = (v << 8) | b;
    return v;
}

bool oidContentOf(const char *text, uint32_t len, Bytes &content) {
    if (!text) return false;
    // Example: len 7 reserves 5 × (3 + 2) = 25 octets.
    content.assign(5 * (size_t{len} / 2 + 2), 0);  // at most five octets per arc
    uint32_t n = 0;
    // A non-positive result means failure; n receives the number of octets written and trims the
    // buffer.
    if (ASN1_OBJECT_a2d(content.data(), &n, text, len) <= 0) return false;
    content.resize(n);
    return true;
}

int32_t decodeSigned(View der, Anybuf *&body, Anybuf *&algorithm, Anybuf *&signature) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    if (m.size() != 3) return kBadMembers;
    NodePtr b, a, s;
    // All three members are checked before any store, so the fields are replaced together or not
    // at all.
    rc = rejoined(m[0], kTagSequence, b);
    if (rc == 0) rc = rejoined(m[1], kTagSequence, a);
    if (rc == 0) rc = keptBitString(m[2], s);
    if (rc != 0) return rc;
    store(body, std::move(b));
    store(algorithm, std::move(a));
    store(signature, std::move(s));
    return 0;
}

int32_t parseArgument(const Anybuf *arg, Tlv &t) {
    // arg itself must be non-null; its bytes may be null only with zero length.
    if (!arg->bytes && arg->length) return ASN1_ERR_NULL_ARG;
    return parseExact(viewOf(arg), t);
}

int32_t writeSequenceOf(std::initializer_list<const Anybuf *> fields, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        Bytes content;
        for (const Anybuf *f : fields) {
            if (!f) continue;
            const View v = viewOf(f);
            content.insert(content.end(), v.begin(), v.end());
        }
        NodePtr node = newElementNode(0x30, nullptr, viewOf(content));
        if (!node) return ASN1_ERR_FORM;
        *out = node.release();
        return 0;
    });
}

int32_t timeElement(int64_t value, bool utc, NodePtr &out) {
    Anybuf *node = nullptr;
    const int32_t rc = utc ? ASN1_WriteUtcTime(&value, &node) : ASN1_WriteGeneralizedTime(&value, &node);
    // out takes whatever node the writer produced, even when rc reports a failure.
    out.reset(node);
    return rc;
}

int32_t rejoinedArgument(const Anybuf *arg, uint32_t tag, NodePtr &out) {
    return guarded(ASN1_ERR_FORM, [&] {
        Tlv t;
        const int32_t rc = parseArgument(arg, t);
        return rc != 0 ? rc : rejoined(t, tag, out);
    });
}

int32_t wrappedArgument(const Anybuf *arg, NodePtr &out) {
    Tlv t;
    const int32_t rc = parseArgument(arg, t);
    if (rc != 0) return rc;
    // No tag check: any single element is accepted.
    out = copyOf(t);
    return out ? 0 : ASN1_ERR_FORM;
}

}  // namespace derkit::rec
