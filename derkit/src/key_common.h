// Shared pieces of the key, signature and ciphertext codecs: the object identifiers they name,
// member access on split structures, and copying results into the caller's buffers.
#pragma once

#include "der_core.h"

#include <cstring>

namespace derkit::keys {

inline constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
inline constexpr uint8_t kOidSm2Curve[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
inline constexpr uint8_t kOidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

inline constexpr size_t kSm2ValueBytes = 32;
inline constexpr uint8_t kUncompressedPoint = 0x04;

inline Bytes oidOf(View content) {
    return tlv(0x06, content);
}
inline Bytes nullElement() {
    return tlv(0x05, View());
}
inline Bytes explicitOf(unsigned n, View inner) {
    return tlv(static_cast<uint8_t>(0xA0 | n), inner);
}

// BIT STRING content without its unused-bits octet.
inline View bitsOf(View content) {
    return content.empty() ? content : content.subspan(1);
}

// The value a key codec takes from a member: a BIT STRING without its unused-bits octet, an
// INTEGER without its sign octet, anything else its content.
inline View valueOf(const Tlv &m) {
    const uint32_t tag = tagValue(m.ident);
    if (tag == kTagBitString) return bitsOf(m.content);
    if (tag == kTagInteger) return withoutSignOctet(m.content);
    return m.content;
}

// Members of DER that must be one SEQUENCE.
inline int32_t sequenceMembers(View der, std::vector<Tlv> &members) {
    return splitConstructed(der, kTagSequence, members);
}

// Copies v to the caller's buffer and sets its length. Decoders check every size first, so a
// length is set only when the whole decode succeeds.
inline void put(View v, unsigned char *out, uint32_t *outLen) {
    if (!v.empty()) std::memcpy(out, v.data(), v.size());
    if (outLen) *outLen = static_cast<uint32_t>(v.size());
}

// Writes a finished encoding to the caller's buffer and length.
inline int32_t deliver(const Bytes &der, unsigned char *out, uint32_t *outLen) {
    if (out && !der.empty()) std::memcpy(out, der.data(), der.size());
    *outLen = static_cast<uint32_t>(der.size());
    return 0;
}

// 04 || x || y.
inline Bytes pointOf(View x, View y) {
    Bytes p;
    p.reserve(1 + x.size() + y.size());
    p.push_back(kUncompressedPoint);
    p.insert(p.end(), x.begin(), x.end());
    p.insert(p.end(), y.begin(), y.end());
    return p;
}

// AlgorithmIdentifier SEQUENCE { id-ecPublicKey, named curve }.
inline Bytes ecAlgorithm(View curve) {
    return tlv(0x30, {viewOf(oidOf(kOidEcPublicKey)), viewOf(oidOf(curve))});
}

// PrivateKeyInfo SEQUENCE { INTEGER 0, algorithm, OCTET STRING inner key }.
inline Bytes privateKeyInfo(View algorithm, View inner) {
    return tlv(0x30, {viewOf(integerOf(0u)), algorithm, viewOf(tlv(0x04, inner))});
}

// SEQUENCE { INTEGER 1, OCTET STRING k, tail... }: the private-key structure of RFC 5915 and of
// the P1 form.
inline Bytes privateKeyStructure(View k, std::initializer_list<View> tail) {
    Bytes content = integerOf(1u);
    const Bytes octets = tlv(0x04, k);
    content.insert(content.end(), octets.begin(), octets.end());
    for (View t : tail) content.insert(content.end(), t.begin(), t.end());
    return tlv(0x30, viewOf(content));
}

// RFC 5915 ECPrivateKey with [0] named curve and [1] public point.
inline Bytes x962PrivateKey(View curve, View k, View point) {
    const Bytes params = explicitOf(0, viewOf(oidOf(curve)));
    const Bytes key = explicitOf(1, viewOf(bitStringOf(point)));
    return privateKeyStructure(k, {viewOf(params), viewOf(key)});
}

}  // namespace derkit::keys
