// Elliptic-curve keys on named curves (RFC 5915, PKCS #8, SubjectPublicKeyInfo) and the fixed
// EccPublicKeyRecord / EccPrivateKeyRecord forms.
#include "key_common.h"

#include <algorithm>

using namespace derkit;
using namespace derkit::keys;

namespace {

constexpr size_t kPointLimit = 512;  // working buffer of the public-key encoders
// Largest inner ECPrivateKey accepted from the PKCS #8 OCTET STRING before it is decoded.
constexpr size_t kPkcs8InnerLimit = 2048;

// Table entry: the OID content octets, without tag or length, and the coordinate size, which also
// bounds k.
struct NamedCurve {
    View oid;
    size_t coordinateBytes;
};

constexpr uint8_t kP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t kSecp256k1[] = {0x2B, 0x81, 0x04, 0x00, 0x0A};
constexpr uint8_t kEd25519[] = {0x2B, 0x65, 0x70};
constexpr uint8_t kBrainpool256[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
constexpr uint8_t kBrainpool384[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B};
constexpr uint8_t kBrainpool512[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D};

// coordinateBytes sets both the exact size of x and y and the most octets k may have, e.g. 66 for
// the entry named kP521.
const NamedCurve kCurves[] = {
    {kP256, 32},         {kP384, 48},         {kP521, 66},         {kSecp256k1, 32},   {kEd25519, 32},
    {kBrainpool256, 32}, {kBrainpool384, 48}, {kBrainpool512, 64}, {kOidSm2Curve, 32},
};

// Compares the whole content byte for byte, so an OID that is a prefix of a listed one does not
// match. An empty oid never matches, since no entry is empty.
const NamedCurve *findCurve(View oid) {
    for (const NamedCurve &c : kCurves)
        if (std::equal(c.oid.begin(), c.oid.end(), oid.begin(), oid.end())) return &c;
    return nullptr;
}

// The EC public key of a BIT STRING member: 04 || x || y with the curve's coordinate size.
struct Point {
    View x, y;
};
// Needs at least 1 + 2*size octets after the unused-bits octet. For size 32 that is 65: the first
// octet is skipped, x is octets 1..32 and y is 33..64, and later octets are ignored.
int32_t pointOfMember(const Tlv &bitString, size_t size, Point &out) {
    const View v = bitsOf(bitString.content);
    if (v.size() < 1 + 2 * size) return ASN1_ERR_FORM;
    out.x = v.subspan(1, size);
    out.y = v.subspan(1 + size, size);
    return 0;
}

// Sums in 64 bits so two lengths near 2^32 cannot wrap; the + 1 counts the 04 octet, so 255 + 256
// + 1 = 512 still fits.
bool pointFits(uint32_t x_len, uint32_t y_len) {
    return uint64_t{x_len} + y_len + 1 <= kPointLimit;
}

// RFC 5915 ECPrivateKey: SEQUENCE { 1, k, [0] curve, [1] point }. Inside PKCS #8 the curve may
// be left out (RFC 5915 leaves it to the algorithm identifier, and OpenSSL writes it so); then
// outerCurve, the identifier's curve, stands in for it.
int32_t decodeX962(View der, View outerCurve, unsigned char *k_out, uint32_t *k_len_out, unsigned char *x_out,
                   uint32_t *x_len_out, unsigned char *y_out, uint32_t *y_len_out) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    // Short member lists get distinct codes: fewer than two members gives MEMBER1, exactly two
    // gives MEMBER2, and three without an omitted curve gives MEMBER3.
    if (m.size() < 2) return ASN1_ERR_MEMBER1;
    if (m.size() < 3) return ASN1_ERR_MEMBER2;
    // The omitted form is recognised only when there are exactly three members, the third is [1],
    // and the caller passed a curve.
    const bool curveOmitted = m.size() == 3 && m[2].ident == 0xA1 && !outerCurve.empty();
    if (m.size() < 4 && !curveOmitted) return ASN1_ERR_MEMBER3;
    // Otherwise the content of [0] must be exactly one element, and that element's content is
    // taken as the curve OID.
    View curveContent = outerCurve;
    if (!curveOmitted) {
        Tlv curveOid;
        if ((rc = parseExact(m[2].content, curveOid)) != 0) return rc;
        curveContent = curveOid.content;
    }
    // A curve not in kCurves fails before any output is written.
    const NamedCurve *curve = findCurve(curveContent);
    if (!curve) return ASN1_ERR_FORM;
    Tlv key;
    // The public key is at index 2 when the curve is omitted and at index 3 otherwise; its [1]
    // content must be one BIT STRING element.
    if ((rc = parseExact(m[curveOmitted ? 2 : 3].content, key)) != 0) return rc;
    Point p;
    if ((rc = pointOfMember(key, curve->coordinateBytes, p)) != 0) return rc;
    const View k = valueOf(m[1]);
    // k may be shorter than the coordinate size but not longer; x and y are taken at exactly that
    // size.
    if (k.size() > curve->coordinateBytes) return ASN1_ERR_FORM;
    // Writes happen only after every check has passed, so on any error no buffer or length
    // changes. Each buffer needs room for coordinateBytes octets.
    put(k, k_out, k_len_out);
    put(p.x, x_out, x_len_out);
    put(p.y, y_out, y_len_out);
    return 0;
}

// The curve named by a PKCS #8 algorithm identifier SEQUENCE { id-ecPublicKey, curve }, or empty.
View curveOfAlgorithm(const Tlv &algorithm) {
    std::vector<Tlv> alg;
    // A split failure, fewer than two members, or a second member that is not an OID (0x06) gives
    // an empty View, which makes decodeX962 require the [0] curve.
    if (splitMembers(algorithm.content, alg) != 0 || alg.size() < 2 || alg[1].ident != 0x06) return View();
    return alg[1].content;
}

// The curve parameters of the 256-bit example curve printed in the SM2 standard, which
// EccPubkey2Der writes out explicitly.
constexpr uint8_t kExampleP[] = {0x85, 0x42, 0xD6, 0x9E, 0x4C, 0x04, 0x4F, 0x18, 0xE8, 0xB9, 0x24,
                                 0x35, 0xBF, 0x6F, 0xF7, 0xDE, 0x45, 0x72, 0x83, 0x91, 0x5C, 0x45,
                                 0x51, 0x7D, 0x72, 0x2E, 0xDB, 0x8B, 0x08, 0xF1, 0xDF, 0xC3};
constexpr uint8_t kExampleA[] = {0x78, 0x79, 0x68, 0xB4, 0xFA, 0x32, 0xC3, 0xFD, 0x24, 0x17, 0x84,
                                 0x2E, 0x73, 0xBB, 0xFE, 0xFF, 0x2F, 0x3C, 0x84, 0x8B, 0x68, 0x31,
                                 0xD7, 0xE0, 0xEC, 0x65, 0x22, 0x8B, 0x39, 0x37, 0xE4, 0x98};
constexpr uint8_t kExampleB[] = {0x63, 0xE4, 0xC6, 0xD3, 0xB2, 0x3B, 0x0C, 0x84, 0x9C, 0xF8, 0x42,
                                 0x41, 0x48, 0x4B, 0xFE, 0x48, 0xF6, 0x1D, 0x59, 0xA5, 0xB1, 0x6B,
                                 0xA0, 0x6E, 0x6E, 0x12, 0xD1, 0xDA, 0x27, 0xC5, 0x24, 0x9A};
constexpr uint8_t kExampleGx[] = {0x42, 0x1D, 0xEB, 0xD6, 0x1B, 0x62, 0xEA, 0xB6, 0x74, 0x64, 0x34,
                                  0xEB, 0xC3, 0xCC, 0x31, 0x5E, 0x32, 0x22, 0x0B, 0x3B, 0xAD, 0xD5,
                                  0x0B, 0xDC, 0x4C, 0x4E, 0x6C, 0x14, 0x7F, 0xED, 0xD4, 0x3D};
constexpr uint8_t kExampleGy[] = {0x06, 0x80, 0x51, 0x2B, 0xCB, 0xB4, 0x2C, 0x07, 0xD4, 0x73, 0x49,
                                  0xD2, 0x15, 0x3B, 0x70, 0xC4, 0xE5, 0xD7, 0xFD, 0xFC, 0xBF, 0xA3,
                                  0x6E, 0xA1, 0xA8, 0x58, 0x41, 0xB9, 0xE4, 0x6E, 0x09, 0xA2};
constexpr uint8_t kExampleN[] = {0x85, 0x42, 0xD6, 0x9E, 0x4C, 0x04, 0x4F, 0x18, 0xE8, 0xB9, 0x24,
                                 0x35, 0xBF, 0x6F, 0xF7, 0xDD, 0x29, 0x77, 0x20, 0x63, 0x04, 0x85,
                                 0x62, 0x8D, 0x5A, 0xE7, 0x4E, 0xE7, 0xC3, 0x2E, 0x79, 0xB7};

}  // namespace

extern "C" {

// The point is measured by pointFits before it is built. curve_oid is written as given, not looked
// up in kCurves, so the decoders accept the result only for listed curves.
int32_t ASN1_ECC_X962PrikeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                  const unsigned char *k, uint32_t k_len, const unsigned char *x,
                                  uint32_t x_len, const unsigned char *y, uint32_t y_len, unsigned char *out,
                                  uint32_t *out_len) {
    if (!curve_oid || !k || !x || !y || !out || !out_len) return ASN1_ERR_NULL_ARG;
    if (!pointFits(x_len, y_len)) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes point = pointOf(viewOf(x, x_len), viewOf(y, y_len));
        return deliver(x962PrivateKey(viewOf(curve_oid, curve_oid_len), viewOf(k, k_len), viewOf(point)), out,
                       out_len);
    });
}

int32_t ASN1_ECC_X962PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, unsigned char *x_out,
                                  uint32_t *x_len_out, unsigned char *y_out, uint32_t *y_len_out,
                                  const unsigned char *der, uint32_t der_len) {
    if (!k_out || !k_len_out || !x_out || !x_len_out || !y_out || !y_len_out || !der)
        return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        // An empty outer curve means the [0] curve must be present in the input.
        return decodeX962(viewOf(der, der_len), View(), k_out, k_len_out, x_out, x_len_out, y_out, y_len_out);
    });
}

int32_t ASN1_ECC_P8PrikeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                const unsigned char *k, uint32_t k_len, const unsigned char *x,
                                uint32_t x_len, const unsigned char *y, uint32_t y_len, unsigned char *out,
                                uint32_t *out_len) {
    if (!curve_oid || !k || !x || !y || !out || !out_len) return ASN1_ERR_NULL_ARG;
    if (!pointFits(x_len, y_len)) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        const View curve = viewOf(curve_oid, curve_oid_len);
        const Bytes point = pointOf(viewOf(x, x_len), viewOf(y, y_len));
        const Bytes inner = x962PrivateKey(curve, viewOf(k, k_len), viewOf(point));
        // The same curve OID is written twice: once in the algorithm identifier and once inside
        // the inner key's [0].
        return deliver(privateKeyInfo(viewOf(ecAlgorithm(curve)), viewOf(inner)), out, out_len);
    });
}

int32_t ASN1_ECC_P8PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, unsigned char *x_out,
                                uint32_t *x_len_out, unsigned char *y_out, uint32_t *y_len_out,
                                const unsigned char *der, uint32_t der_len) {
    if (!k_out || !k_len_out || !x_out || !x_len_out || !y_out || !y_len_out || !der)
        return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        const int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        if (m.size() < 2) return ASN1_ERR_MEMBER1;
        if (m.size() < 3) return ASN1_ERR_MEMBER2;
        // m[2] is the privateKey OCTET STRING, and its content is the inner ECPrivateKey.
        const View inner = valueOf(m[2]);
        if (inner.size() > kPkcs8InnerLimit) return ASN1_ERR_FORM;
        // Passing the algorithm's curve lets the inner key leave out [0].
        return decodeX962(inner, curveOfAlgorithm(m[1]), k_out, k_len_out, x_out, x_len_out, y_out,
                          y_len_out);
    });
}

int32_t ASN1_ECC_P8PubkeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                uint32_t y_len, unsigned char *out, uint32_t *out_len) {
    if (!curve_oid || !x || !y || !out || !out_len) return ASN1_ERR_NULL_ARG;
    if (!pointFits(x_len, y_len)) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        // SubjectPublicKeyInfo: SEQUENCE { AlgorithmIdentifier, BIT STRING holding 04 || x || y }.
        const Bytes key = bitStringOf(viewOf(pointOf(viewOf(x, x_len), viewOf(y, y_len))));
        return deliver(tlv(0x30, {viewOf(ecAlgorithm(viewOf(curve_oid, curve_oid_len))), viewOf(key)}), out,
                       out_len);
    });
}

int32_t ASN1_ECC_P8PubkeyDecode(unsigned char *x_out, uint32_t *x_len_out, unsigned char *y_out,
                                uint32_t *y_len_out, const unsigned char *der, uint32_t der_len) {
    if (!x_out || !x_len_out || !y_out || !y_len_out || !der) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m, alg;
        int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        // Short structures return the bare codes -2 and -3, not named constants.
        if (m.size() < 2) return -2;
        // m[0].whole is split again, so the algorithm member must itself be a SEQUENCE; alg[1] is
        // read as the curve OID by its content alone.
        if ((rc = sequenceMembers(m[0].whole, alg)) != 0) return rc;
        if (alg.size() < 2) return -3;
        const NamedCurve *curve = findCurve(alg[1].content);
        if (!curve) return ASN1_ERR_FORM;
        Point p;
        // m[1] is the BIT STRING, and x and y come out at exactly coordinateBytes each.
        if ((rc = pointOfMember(m[1], curve->coordinateBytes, p)) != 0) return rc;
        put(p.x, x_out, x_len_out);
        put(p.y, y_out, y_len_out);
        return 0;
    });
}

int32_t ASN1_Der2EccPubkey(const unsigned char *der, uint32_t der_len, EccPublicKeyRecord *record_out) {
    // Null arguments and structural failures map to ASN1_ERR_FORM; only a failing status from
    // sequenceMembers passes through unchanged.
    if (!der || !record_out) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        const int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        if (m.size() < 2) return ASN1_ERR_FORM;
        Point p;
        // No curve lookup is made: the coordinate size is the size of the record's x field, and
        // bits is always set to 256.
        if (pointOfMember(m[1], sizeof record_out->x, p) != 0) return ASN1_ERR_FORM;
        record_out->bits = 256;
        // A null length pointer makes put only copy, so x and y fill their record fields
        // completely.
        put(p.x, record_out->x, nullptr);
        put(p.y, record_out->y, nullptr);
        return 0;
    });
}

int32_t ASN1_Der2EccPrikey(const unsigned char *der, uint32_t der_len, EccPrivateKeyRecord *record_out) {
    if (!der || !record_out) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> outer, inner;
        int32_t rc = sequenceMembers(viewOf(der, der_len), outer);
        if (rc != 0) return rc;
        // The outer structure is PKCS #8 (version, algorithm, OCTET STRING); inner is the
        // ECPrivateKey found in that OCTET STRING's content.
        if (outer.size() < 3) return ASN1_ERR_FORM;
        if ((rc = sequenceMembers(valueOf(outer[2]), inner)) != 0) return rc;
        if (inner.size() < 2) return ASN1_ERR_FORM;
        // Only k is read; the public point and curve are not used.
        const View k = valueOf(inner[1]);
        if (k.size() > sizeof record_out->k) return ASN1_ERR_FORM;
        record_out->bits = 256;
        // Zeroing first means a short k lands in the leading octets with zeros after it: a
        // 31-octet k leaves the last octet 0.
        std::memset(record_out->k, 0, sizeof record_out->k);
        put(k, record_out->k, nullptr);
        return 0;
    });
}

// Writes explicit ECParameters, SEQUENCE { 1, fieldID, curve { a, b }, base 04 || Gx || Gy, order,
// cofactor 1 }, instead of a named curve, so the output does not depend on the record's bits.
int32_t ASN1_EccPubkey2Der(const EccPublicKeyRecord *record, unsigned char *out, uint32_t *out_len) {
    if (!record || !out || !out_len) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        // The field-type position carries the SM2 curve identifier, as peers of this form expect.
        const Bytes field = tlv(0x30, {viewOf(oidOf(kOidSm2Curve)), viewOf(integerOf(View(kExampleP)))});
        // a and b go in as OCTET STRINGs of their full 32 octets.
        const Bytes curve =
            tlv(0x30, {viewOf(tlv(0x04, View(kExampleA))), viewOf(tlv(0x04, View(kExampleB)))});
        const Bytes base = tlv(0x04, viewOf(pointOf(View(kExampleGx), View(kExampleGy))));
        const Bytes params = tlv(0x30, {viewOf(integerOf(1u)), viewOf(field), viewOf(curve), viewOf(base),
                                        viewOf(integerOf(View(kExampleN))), viewOf(integerOf(1u))});
        // id-ecPublicKey is followed by the explicit parameters where a curve OID would otherwise
        // be.
        const Bytes alg = tlv(0x30, {viewOf(oidOf(kOidEcPublicKey)), viewOf(params)});
        // The record's x and y are used at their full field sizes.
        const Bytes key = bitStringOf(viewOf(pointOf(View(record->x), View(record->y))));
        return deliver(tlv(0x30, {viewOf(alg), viewOf(key)}), out, out_len);
    });
}

}  // extern "C"
