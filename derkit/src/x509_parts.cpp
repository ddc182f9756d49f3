// The small structures a certificate is made of: algorithm identifiers, subject public-key info,
// RSA public keys, validity and extensions, each built from elements and read back into them.
#include "record_common.h"
#include "x509_internal.h"

using namespace derkit;
using namespace derkit::rec;

namespace {

// Hands the node to the caller when out is given and returns 0. With a null out, the node stays
// owned by node. An empty node stores a null pointer, so an absent part reads back as null.
int32_t emit(NodePtr &node, Anybuf **out) {
    if (out) *out = node.release();
    return 0;
}

// Elements joined into one SEQUENCE; every given element must be present.
int32_t joined(std::initializer_list<const Anybuf *> parts, Anybuf **out) {
    // A single null part fails the whole call before anything is written, so callers get either a
    // complete SEQUENCE or no output.
    for (const Anybuf *p : parts)
        if (!p) return ASN1_ERR_NULL_ARG;
    return writeSequenceOf(parts, out);
}

}  // namespace

namespace derkit::x509 {

int32_t readExtension(const Tlv &extension, ExtensionParts &parts) {
    // 0x30 is the DER identifier of a SEQUENCE; any other identifier is refused before the members
    // are split.
    if (extension.ident != 0x30) return ASN1_ERR_TAG;
    std::vector<Tlv> m;
    int32_t rc = splitMembers(extension.content, m);
    if (rc != 0) return rc;
    // An extension holds an identifier and a value, with an optional criticality flag between
    // them, so only two or three members are valid.
    if (m.size() != 2 && m.size() != 3) return kBadMembers;
    rc = kept(m[0], kTagOid, parts.id);
    // With two members the criticality step is skipped and parts.critical is left as the caller
    // made it. The value is always the last member, m[1] or m[2].
    if (rc == 0 && m.size() == 3) rc = kept(m[1], kTagBoolean, parts.critical);
    if (rc == 0) rc = kept(m.back(), kTagOctetString, parts.value);
    return rc;
}

}  // namespace derkit::x509

extern "C" {

int32_t ASN1_SetAlgorithmIdentifier(int32_t kind, const Anybuf *oid, const Anybuf *param_sequence,
                                    const Anybuf *param, Anybuf **out) {
    if (!oid || !out) return ASN1_ERR_NULL_ARG;
    // An explicit parameter element wins over both kind and param_sequence.
    if (param) return writeSequenceOf({oid, param}, out);
    // kind 1 asks for an encoded NULL as the parameter. The temporary NULL element is held by
    // owned and freed once the SEQUENCE has been written.
    if (kind == 1) {
        Anybuf *null = nullptr;
        int32_t rc = ASN1_WriteNull(&null);
        if (rc != 0) return rc;
        NodePtr owned(null);
        return writeSequenceOf({oid, owned.get()}, out);
    }
    return writeSequenceOf({oid, param_sequence}, out);
}

int32_t ASN1_GetAlgorithmIdentifier(const Anybuf *element, Anybuf **out_oid, Anybuf **out_param_sequence,
                                    Anybuf **out_param_oid) {
    if (!element) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        int32_t rc = sequenceMembers(viewOf(element), m);
        if (rc != 0) return rc;
        // An AlgorithmIdentifier holds an object identifier and at most one parameter element.
        if (m.empty() || m.size() > 2) return kBadMembers;
        NodePtr oid, sequence, curve;
        rc = kept(m[0], kTagOid, oid);
        if (rc != 0) return rc;
        // A NULL parameter is treated as no parameter, so both parameter outputs come back null.
        if (m.size() == 2 && m[1].ident != kTagNull) {
            if (m[1].ident == 0x30) {
                rc = rejoined(m[1], kTagSequence, sequence);
            } else {
                // Anything else names the parameters by an object identifier (a named curve).
                curve = newElementNode(0x06, nullptr, m[1].content);
                rc = curve ? 0 : ASN1_ERR_FORM;
            }
            if (rc != 0) return rc;
        }
        // Outputs are stored only after every member was read, so a failing call hands out nothing
        // and the local nodes drop what was built. Null output pointers are accepted here, and
        // their parts are simply dropped.
        emit(oid, out_oid);
        emit(sequence, out_param_sequence);
        emit(curve, out_param_oid);
        return 0;
    });
}

int32_t ASN1_SetSubjectPublicKeyInfo(const Anybuf *algorithm, const Anybuf *key, Anybuf **out) {
    if (!algorithm || !key || !out) return ASN1_ERR_NULL_ARG;
    Anybuf *bits = nullptr;
    // The key octets become the content of a BIT STRING before being joined with the algorithm
    // element.
    const int32_t rc = ASN1_WriteBitString(key, &bits);
    if (rc != 0) return rc;
    NodePtr owned(bits);
    return writeSequenceOf({algorithm, owned.get()}, out);
}

int32_t ASN1_GetSubjectPublicKeyInfo(const Anybuf *element, Anybuf **out_algorithm, Anybuf **out_bit_string) {
    if (!element || !out_algorithm || !out_bit_string) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        int32_t rc = sequenceMembers(viewOf(element), m);
        if (rc != 0) return rc;
        // Exactly two members are accepted: the algorithm SEQUENCE, then the BIT STRING.
        if (m.size() != 2) return kBadMembers;
        NodePtr algorithm, bits;
        rc = rejoined(m[0], kTagSequence, algorithm);
        if (rc == 0) rc = keptBitString(m[1], bits);
        if (rc != 0) return rc;
        emit(algorithm, out_algorithm);
        return emit(bits, out_bit_string);
    });
}

int32_t ASN1_SetRSAPublicKey(const Anybuf *modulus, const Anybuf *exponent, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    return joined({modulus, exponent}, out);
}

int32_t ASN1_GetRSAPublicKey(const Anybuf *element, Anybuf **out_modulus, Anybuf **out_exponent) {
    if (!element || !out_modulus || !out_exponent) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        int32_t rc = sequenceMembers(viewOf(element), m);
        if (rc != 0) return rc;
        // The modulus is taken from the first member and the exponent from the last, so any
        // members between them are not read.
        if (m.empty()) return kBadMembers;
        NodePtr n, e;
        rc = kept(m.front(), kTagInteger, n);
        if (rc == 0) rc = kept(m.back(), kTagInteger, e);
        if (rc != 0) return rc;
        emit(n, out_modulus);
        return emit(e, out_exponent);
    });
}

int32_t ASN1_SetValidity(const Anybuf *not_before, const Anybuf *not_after, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    return joined({not_before, not_after}, out);
}

int32_t ASN1_GetValidity(const Anybuf *element, int64_t *out_not_before, int64_t *out_not_after) {
    if (!element || !out_not_before || !out_not_after) return ASN1_ERR_NULL_ARG;
    // The two times are written through the caller's pointers by x509::readValidity.
    return guarded(ASN1_ERR_FORM,
                   [&] { return x509::readValidity(viewOf(element), *out_not_before, *out_not_after); });
}

int32_t ASN1_SetExtension(const Anybuf *oid, const Anybuf *critical, const Anybuf *value, Anybuf **out) {
    if (!oid || !value || !out) return ASN1_ERR_NULL_ARG;
    // Unlike oid and value, critical may be null here.
    return writeSequenceOf({oid, critical, value}, out);
}

int32_t ASN1_GetExtension(const Anybuf *element, Anybuf **out_oid, Anybuf **out_critical,
                          Anybuf **out_value) {
    if (!element) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        Tlv t;
        // The element must parse as one TLV; readExtension then checks its identifier and members.
        int32_t rc = parseExact(viewOf(element), t);
        if (rc != 0) return rc;
        x509::ExtensionParts parts;
        rc = x509::readExtension(t, parts);
        if (rc != 0) return rc;
        emit(parts.id, out_oid);
        emit(parts.critical, out_critical);
        return emit(parts.value, out_value);
    });
}

int32_t ASN1_GetExtensionOne(int32_t, const unsigned char *oid, uint32_t oid_len, int32_t critical,
                             const unsigned char *value, uint32_t value_len, Anybuf **out) {
    // A null data pointer is accepted only with a zero length, which gives an empty OID or OCTET
    // STRING content.
    if (!out || (!oid && oid_len) || (!value && value_len)) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        // kTrue is a complete DER BOOLEAN TRUE element. A zero critical uses an empty view, so the
        // flag is left out entirely.
        static const uint8_t kTrue[] = {0x01, 0x01, 0xFF};
        const Bytes id = tlv(0x06, viewOf(oid, oid_len));
        const Bytes octets = tlv(0x04, viewOf(value, value_len));
        const View flag = critical ? View(kTrue) : View();
        // Example: a 3-octet OID, critical set and a 2-octet value give members of 5, 3 and 4
        // octets, so the result starts 30 0C and is followed by them.
        NodePtr node = nodeOf(tlv(0x30, {viewOf(id), flag, viewOf(octets)}));
        if (!node) return ASN1_ERR_FORM;
        *out = node.release();
        return 0;
    });
}

}  // extern "C"
