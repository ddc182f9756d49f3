// SM2 public keys, private keys, signatures, ciphertexts and enveloped keys in their DER forms.
#include <algorithm>

#include "key_common.h"

using namespace derkit;
using namespace derkit::keys;

namespace {

// Caps the point built from x and y, counting the single leading octet that PubkeyDecode skips.
constexpr size_t kPointLimit = 256;  // working buffer of the public-key encoders

int32_t encodePoint(const unsigned char *x, uint32_t x_len, const unsigned char *y, uint32_t y_len,
                    unsigned char *out, uint32_t *out_len, bool withAlgorithm) {
    if (!x || !y || !out || !out_len) return ASN1_ERR_NULL_ARG;
    // The sum is taken in 64 bits so two large 32-bit lengths cannot wrap; in 32 bits, 0xFFFFFFFF
    // + 2 would wrap to 1.
    if (uint64_t{x_len} + y_len + 1 > kPointLimit) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes key = bitStringOf(viewOf(pointOf(viewOf(x, x_len), viewOf(y, y_len))));
        // Without an algorithm the output is the bare BIT STRING; with one it is a
        // SubjectPublicKeyInfo naming the SM2 curve.
        if (!withAlgorithm) return deliver(key, out, out_len);
        return deliver(tlv(0x30, {viewOf(ecAlgorithm(View(kOidSm2Curve))), viewOf(key)}), out, out_len);
    });
}

// An INTEGER that holds a coordinate: at least one content octet, non-negative, no redundant
// leading octet.
bool isMinimalUnsigned(View content) {
    // Examples: 7F and 00 80 pass; 80 is negative, and 00 7F carries a redundant zero.
    if (content.empty() || (content[0] & 0x80) != 0) return false;
    return content.size() == 1 || content[0] != 0x00 || (content[1] & 0x80) != 0;
}

// A member exactly as DER writes it: the tag it must have, a minimal length form and, for an
// INTEGER, a minimal content.
bool isDerMember(const Tlv &m, uint8_t tag) {
    if (m.ident != tag) return false;
    if (tag == 0x02 && !isMinimalUnsigned(m.content)) return false;
    // Re-encoding the content and comparing with the original rejects a long length form. For
    // example, 32 octets with length 81 20 fail, because DER writes 20.
    const Bytes again = tlv(tag, m.content);
    return again.size() == m.whole.size() && std::equal(again.begin(), again.end(), m.whole.begin());
}

}  // namespace

extern "C" {

int32_t ASN1_SM2_PubkeyEncode(const unsigned char *x, uint32_t x_len, const unsigned char *y, uint32_t y_len,
                              unsigned char *out, uint32_t *out_len) {
    return encodePoint(x, x_len, y, y_len, out, out_len, false);
}

int32_t ASN1_SM2_P8PubkeyEncode(const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                uint32_t y_len, unsigned char *out, uint32_t *out_len) {
    return encodePoint(x, x_len, y, y_len, out, out_len, true);
}

int32_t ASN1_SM2_PubkeyDecode(unsigned char *x_out, uint32_t *x_len_out, unsigned char *y_out,
                              uint32_t *y_len_out, const unsigned char *der, uint32_t der_len) {
    if (!x_out || !x_len_out || !y_out || !y_len_out || !der) return ASN1_ERR_NULL_ARG;
    Tlv t;
    // The input must be exactly one TLV; bitsOf then drops the unused-bits octet of its content.
    const int32_t rc = parseExact(viewOf(der, der_len), t);
    if (rc != 0) return rc;
    const View point = bitsOf(t.content);
    if (point.empty()) return ASN1_ERR_FORM;
    // The first octet of the point is skipped and the rest is split in two equal halves. For 65
    // octets, half is 32, so x is octets 1..32 and y is 33..64; with an even size the final octet
    // is ignored.
    const size_t half = (point.size() - 1) / 2;
    if (half > kSm2ValueBytes) return ASN1_ERR_FORM;
    put(point.subspan(1, half), x_out, x_len_out);
    put(point.subspan(1 + half, half), y_out, y_len_out);
    return 0;
}

int32_t ASN1_SM2_PrikeyEncode(const unsigned char *k, uint32_t k_len, unsigned char *out, uint32_t *out_len) {
    if (!k || !out || !out_len) return ASN1_ERR_NULL_ARG;
    // A bare INTEGER of k, with no key structure around it.
    return guarded(ASN1_ERR_FORM, [&] { return deliver(integerOf(viewOf(k, k_len)), out, out_len); });
}

int32_t ASN1_SM2_PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, const unsigned char *der,
                              uint32_t der_len) {
    if (!k_out || !k_len_out || !der) return ASN1_ERR_NULL_ARG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(der, der_len), t);
    if (rc != 0) return rc;
    // A leading sign octet is removed, so a 33-octet content starting with 00 still fits the value
    // limit.
    const View k = withoutSignOctet(t.content);
    if (k.size() > kSm2ValueBytes) return ASN1_ERR_SCALAR_LONG;
    put(k, k_out, k_len_out);
    return 0;
}

int32_t ASN1_SM2_P1PrikeyEncode(const unsigned char *k, uint32_t k_len, unsigned char *out,
                                uint32_t *out_len) {
    if (!k || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes params = explicitOf(0, viewOf(nullElement()));
        // The private key structure gets explicit [0] parameters holding NULL.
        return deliver(privateKeyStructure(viewOf(k, k_len), {viewOf(params)}), out, out_len);
    });
}

int32_t ASN1_SM2_X962PrikeyEncode(const unsigned char *k, uint32_t k_len, const unsigned char *pub,
                                  uint32_t pub_len, unsigned char *out, uint32_t *out_len) {
    if (!k || !pub || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        return deliver(x962PrivateKey(View(kOidSm2Curve), viewOf(k, k_len), viewOf(pub, pub_len)), out,
                       out_len);
    });
}

int32_t ASN1_SM2_P8PrikeyEncode(const unsigned char *k, uint32_t k_len, unsigned char *out,
                                uint32_t *out_len) {
    if (!k || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes params = explicitOf(0, viewOf(nullElement()));
        const Bytes inner = privateKeyStructure(viewOf(k, k_len), {viewOf(params)});
        // This form names the SM2 curve itself as the algorithm, followed by NULL.
        const Bytes alg = tlv(0x30, {viewOf(oidOf(kOidSm2Curve)), viewOf(nullElement())});
        return deliver(privateKeyInfo(viewOf(alg), viewOf(inner)), out, out_len);
    });
}

// Reads a PrivateKeyInfo: member 2 holds the inner key structure, whose member 1 is the scalar.
int32_t ASN1_SM2_P8PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, const unsigned char *der,
                                uint32_t der_len) {
    if (!k_out || !k_len_out || !der) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> outer, inner;
        int32_t rc = sequenceMembers(viewOf(der, der_len), outer);
        if (rc != 0) return rc;
        if (outer.size() < 3) return ASN1_ERR_MEMBER1;
        rc = sequenceMembers(valueOf(outer[2]), inner);
        if (rc != 0) return rc;
        if (inner.size() < 2) return ASN1_ERR_MEMBER3;
        const View k = valueOf(inner[1]);
        if (k.size() > kSm2ValueBytes) return ASN1_ERR_SCALAR_LONG;
        // The scalar is right-aligned and left-padded with zeros. A 31-octet scalar gives one zero
        // octet and then the 31 octets, and the reported length is always kSm2ValueBytes.
        std::memset(k_out, 0, kSm2ValueBytes - k.size());
        put(k, k_out + (kSm2ValueBytes - k.size()), nullptr);
        *k_len_out = kSm2ValueBytes;
        return 0;
    });
}

int32_t ASN1_SM2_SM2SignatureEncode(const unsigned char *r, uint32_t r_len, const unsigned char *s,
                                    uint32_t s_len, unsigned char *out, uint32_t *out_len) {
    if (!r || !s || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        // Leading zero octets would make the INTEGERs non-DER, which verifiers refuse.
        const Bytes ri = integerOf(minimalUnsigned(viewOf(r, r_len)));
        const Bytes si = integerOf(minimalUnsigned(viewOf(s, s_len)));
        return deliver(tlv(0x30, {viewOf(ri), viewOf(si)}), out, out_len);
    });
}

int32_t ASN1_SM2_SM2SignatureDecode(unsigned char *r_out, uint32_t *r_len_out, unsigned char *s_out,
                                    uint32_t *s_len_out, const unsigned char *der, uint32_t der_len) {
    if (!r_out || !r_len_out || !s_out || !s_len_out || !der) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        const int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        if (m.size() < 2) return ASN1_ERR_FORM;
        const View r = valueOf(m[0]), s = valueOf(m[1]);
        // r and s are copied as INTEGER contents; anything longer than a coordinate is refused.
        if (r.size() > kSm2ValueBytes || s.size() > kSm2ValueBytes) return ASN1_ERR_FORM;
        put(r, r_out, r_len_out);
        put(s, s_out, s_len_out);
        return 0;
    });
}

int32_t ASN1_SM2_SM2CipherEncode(const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                 uint32_t y_len, const unsigned char *hash, uint32_t hash_len,
                                 const unsigned char *cipher, uint32_t cipher_len, unsigned char *out,
                                 uint32_t *out_len) {
    // Only the ciphertext may be null, and only when its length is 0, giving an empty OCTET
    // STRING.
    if (!x || !y || !hash || (!cipher && cipher_len) || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes xi = integerOf(minimalUnsigned(viewOf(x, x_len)));
        const Bytes yi = integerOf(minimalUnsigned(viewOf(y, y_len)));
        const Bytes h = tlv(0x04, viewOf(hash, hash_len));
        const Bytes c = tlv(0x04, viewOf(cipher, cipher_len));
        // The order is x, y, hash, ciphertext: two INTEGERs, then two OCTET STRINGs.
        return deliver(tlv(0x30, {viewOf(xi), viewOf(yi), viewOf(h), viewOf(c)}), out, out_len);
    });
}

int32_t ASN1_SM2_SM2CipherDecode(unsigned char *x_out, uint32_t *x_len_out, unsigned char *y_out,
                                 uint32_t *y_len_out, unsigned char *hash_out, uint32_t *hash_len_out,
                                 unsigned char *cipher_out, uint32_t *cipher_len_out,
                                 const unsigned char *der, uint32_t der_len) {
    if (!x_out || !x_len_out || !y_out || !y_len_out || !hash_out || !hash_len_out || !cipher_out ||
        !cipher_len_out || !der)
        return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        // Statuses: -1 for the outer SEQUENCE, then -2 to -5 for members 0 to 3.
        if (sequenceMembers(viewOf(der, der_len), m) != 0) return -1;
        // One status per member that is missing, too long for its 32-octet field, or not the DER of
        // its type. Only the DER form is taken, so that one ciphertext cannot be sent in many.
        const size_t limits[] = {kSm2ValueBytes, kSm2ValueBytes, kSm2ValueBytes, der_len};
        const uint8_t tags[] = {0x02, 0x02, 0x04, 0x04};
        for (size_t i = 0; i < 4; ++i)
            if (m.size() <= i || valueOf(m[i]).size() > limits[i] || !isDerMember(m[i], tags[i]))
                return -2 - static_cast<int32_t>(i);
        // A fifth member, or an outer length in a longer form than it needs, is not DER either.
        const Bytes again = tlv(0x30, {m[0].whole, m[1].whole, m[2].whole, m[3].whole});
        // Outputs are written only after every check, so a rejected input changes none of them.
        if (again.size() != der_len || !std::equal(again.begin(), again.end(), der)) return -1;
        put(valueOf(m[0]), x_out, x_len_out);
        put(valueOf(m[1]), y_out, y_len_out);
        put(valueOf(m[2]), hash_out, hash_len_out);
        put(valueOf(m[3]), cipher_out, cipher_len_out);
        return 0;
    });
}

int32_t ASN1_SM2_SM2EnvelopedKeyDecode(const unsigned char *der, uint32_t der_len, unsigned char *alg_oid_out,
                                       uint32_t *alg_oid_len_out, unsigned char *sym_key_out,
                                       uint32_t *sym_key_len_out, unsigned char *pub_out,
                                       uint32_t *pub_len_out, unsigned char *priv_out,
                                       uint32_t *priv_len_out) {
    // sym_key_out and sym_key_len_out may be null; each is filled only when given.
    if (!der || !alg_oid_out || !alg_oid_len_out || !pub_out || !pub_len_out || !priv_out || !priv_len_out)
        return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m, alg;
        int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        if (m.size() < 4) return ASN1_ERR_FORM;
        // Member 0 is the algorithm identifier; the content octets of its first member, the OID,
        // are returned.
        rc = splitMembers(m[0].content, alg);
        if (rc != 0) return rc;
        if (alg.empty()) return ASN1_ERR_FORM;
        put(alg[0].content, alg_oid_out, alg_oid_len_out);
        // The whole TLV of member 1 is copied with no capacity check; sym_key_len_out receives its
        // full size, tag and length included.
        if (sym_key_out) put(m[1].whole, sym_key_out, nullptr);
        if (sym_key_len_out) *sym_key_len_out = static_cast<uint32_t>(m[1].whole.size());
        put(valueOf(m[2]), pub_out, pub_len_out);
        // Members 2 and 3 give the public and private values, copied as member values.
        put(valueOf(m[3]), priv_out, priv_len_out);
        return 0;
    });
}

}  // extern "C"
