/*
 * Wraps OpenSSL's own SM2 as a reference for the tests: key generation and import, signing,
 * verification of a message or of a ready digest, and encryption and decryption. Values are
 * converted between OpenSSL's DER encodings and the engine's fixed 32-octet big-endian numbers and
 * raw C1 || C3 || C2 layout. A small DER writer (putLength, putElement, unsignedInteger) builds
 * the SEQUENCEs OpenSSL expects, and Cursor with integer32 reads them back, one element per call.
 * Key setup throws when OpenSSL fails, while the signing and encryption helpers return false.
 */
#include "openssl_peer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <stdexcept>

namespace peer {
namespace {

using BnPtr = smpeer::Ossl<BIGNUM>;
using PctxPtr = smpeer::Ossl<EVP_PKEY_CTX>;
using MdCtxPtr = smpeer::Ossl<EVP_MD_CTX>;

// BN_bn2binpad returns -1 when the number needs more than 32 octets, so longer numbers throw;
// shorter ones come out left-padded with zeros.
Octets32 padded(const BIGNUM *bn) {
    Octets32 out{};
    if (BN_bn2binpad(bn, out.data(), 32) != 32) throw std::runtime_error("number too long");
    return out;
}

// Minimal DER for the two SEQUENCEs the tests exchange with OpenSSL.
void putLength(Bytes &out, size_t len) {
    // A 70-octet content gives 0x46, a 200-octet one gives 0x81 0xC8, and a 300-octet one gives
    // 0x82 0x01 0x2C.
    if (len < 0x80) {
        out.push_back(static_cast<uint8_t>(len));
    } else if (len < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(len)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    }
}

void putElement(Bytes &out, uint8_t tag, const Bytes &content) {
    out.push_back(tag);
    putLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// Produces DER INTEGER content for an unsigned big-endian number. Leading zero octets are dropped
// but the last octet is always kept, so zero stays a single 0x00. A 0x00 is put back in front when
// the top bit is set, so the value reads as positive: 00 00 9F ... becomes 00 9F ..., and 00 7F
// becomes 7F.
Bytes unsignedInteger(const uint8_t *p, size_t n) {
    size_t skip = 0;
    while (skip + 1 < n && p[skip] == 0) ++skip;
    Bytes v;
    if (p[skip] & 0x80) v.push_back(0);
    v.insert(v.end(), p + skip, p + n);
    return v;
}

// Reads one DER element per call from a bounded buffer and moves past it only on success; content
// points into the buffer and is not copied.
struct Cursor {
    const uint8_t *p;
    size_t left;
    bool element(uint8_t tag, const uint8_t *&content, size_t &len) {
        if (left < 2 || p[0] != tag) return false;
        size_t hdr = 2;
        len = p[1];
        // Takes the short form and the long forms with one or two length octets; the forms 0x81
        // and 0x82 have n = 1 or 2 length octets, and first bytes 0x83 and up are refused.
        if (len == 0x81 || len == 0x82) {
            size_t n = len & 0x7f;
            if (left < 2 + n) return false;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = len << 8 | p[2 + i];
            hdr += n;
        } else if (len > 0x80) {
            return false;
        }
        // left is at least hdr here, because both header checks above passed, so the subtraction
        // cannot wrap.
        if (left - hdr < len) return false;
        content = p + hdr;
        p += hdr + len;
        left -= hdr + len;
        return true;
    }
};

// Reads an INTEGER into 32 big-endian octets, right-aligned. Leading zero octets, such as DER's
// sign octet in front of a 32-octet value, are stripped until the value fits; anything still
// longer fails.
bool integer32(Cursor &c, uint8_t out[32]) {
    const uint8_t *v;
    size_t len;
    if (!c.element(0x02, v, len) || len == 0) return false;
    while (len > 32 && *v == 0) ++v, --len;
    if (len > 32) return false;
    std::fill(out, out + 32, 0);
    std::copy(v, v + len, out + 32 - len);
    return true;
}

// OpenSSL's default distinguishing ID is empty; the system's is the SM2 default user ID, set on
// the signature context after the digest init (an ID passed as an init parameter is refused).
bool setDefaultId(EVP_PKEY_CTX *pctx) {
    return EVP_PKEY_CTX_set1_id(pctx, smpeer::kDefaultUserId, sizeof smpeer::kDefaultUserId - 1) == 1;
}

// r and s as a SEQUENCE of two INTEGERs, the signature form OpenSSL signs and verifies.
Bytes derSignature(const Octets32 &r, const Octets32 &s) {
    Bytes body;
    putElement(body, 0x02, unsignedInteger(r.data(), 32));
    putElement(body, 0x02, unsignedInteger(s.data(), 32));
    Bytes out;
    putElement(out, 0x30, body);
    return out;
}

}  // namespace

Sm2Key generate() {
    PctxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &raw) != 1)
        throw std::runtime_error("SM2 key generation");
    Sm2Key key;
    key.pkey.reset(raw);
    BIGNUM *d = nullptr, *x = nullptr, *y = nullptr;
    if (EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
        EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_EC_PUB_X, &x) != 1 ||
        EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_EC_PUB_Y, &y) != 1)
        throw std::runtime_error("SM2 key parameters");
    // The BnPtr owners free the three numbers when the function returns.
    BnPtr od(d), ox(x), oy(y);
    key.d = padded(d);
    key.x = padded(x);
    key.y = padded(y);
    return key;
}

PkeyPtr keyFrom(const Octets32 &d, const Octets32 &x, const Octets32 &y) {
    // Uncompressed point encoding: 0x04 || x || y.
    Bytes point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    const Bytes priv(d.begin(), d.end());
    PkeyPtr key = smpeer::sm2Key(point, &priv);
    if (!key) throw std::runtime_error("OpenSSL rejected the key");
    return key;
}

bool sign(EVP_PKEY *key, const Bytes &msg, Octets32 &r, Octets32 &s) {
    MdCtxPtr md(EVP_MD_CTX_new());
    // 80 octets hold any DER signature here: 2 octets of SEQUENCE header plus at most 2 + 33
    // octets for each INTEGER gives 72.
    Bytes sig(80);
    size_t len = sig.size();
    EVP_PKEY_CTX *pctx = nullptr;
    if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1 ||
        !setDefaultId(pctx) || EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()) != 1)
        return false;
    // len now holds the signature's actual length, so the parse sees only what OpenSSL wrote.
    Cursor outer{sig.data(), len};
    const uint8_t *body;
    size_t bodyLen;
    if (!outer.element(0x30, body, bodyLen)) return false;
    Cursor inner{body, bodyLen};
    return integer32(inner, r.data()) && integer32(inner, s.data());
}

bool verify(EVP_PKEY *key, const Bytes &msg, const Octets32 &r, const Octets32 &s) {
    return smpeer::verify(key, msg, derSignature(r, s));
}

bool verifyDigest(EVP_PKEY *key, const Bytes &e, const Octets32 &r, const Octets32 &s) {
    // EVP_PKEY_verify checks the signature over e itself, with no Z || M hashing in between.
    PctxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes sig = derSignature(r, s);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), e.data(), e.size()) == 1;
}

// OpenSSL's ciphertext is a SEQUENCE of INTEGER x1, INTEGER y1, OCTET STRING C3 and OCTET STRING
// C2. raw receives x1 at offset 0, y1 at 32, the 32-octet C3 at 64, and C2 appended from offset
// 96.
bool encryptRaw(EVP_PKEY *key, const Bytes &msg, Bytes &raw) {
    const Bytes der = smpeer::encryptDer(key, msg);
    Cursor outer{der.data(), der.size()};
    const uint8_t *body, *c3, *c2;
    size_t bodyLen, c3Len, c2Len;
    if (!outer.element(0x30, body, bodyLen)) return false;
    Cursor inner{body, bodyLen};
    raw.assign(96, 0);
    if (!integer32(inner, raw.data()) || !integer32(inner, raw.data() + 32) ||
        !inner.element(0x04, c3, c3Len) || c3Len != 32 || !inner.element(0x04, c2, c2Len))
        return false;
    std::copy(c3, c3 + 32, raw.begin() + 64);
    raw.insert(raw.end(), c2, c2 + c2Len);
    return true;
}

bool decryptRaw(EVP_PKEY *key, const Bytes &raw, Bytes &msg) {
    // At least 64 octets of C1 coordinates (without a 0x04 prefix), 32 of C3 and one of C2.
    if (raw.size() < 97) return false;
    Bytes body, der;
    putElement(body, 0x02, unsignedInteger(raw.data(), 32));
    putElement(body, 0x02, unsignedInteger(raw.data() + 32, 32));
    putElement(body, 0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
    putElement(body, 0x04, Bytes(raw.begin() + 96, raw.end()));
    putElement(der, 0x30, body);
    PctxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    // The first call, with a null output, only reports a buffer size. The second call writes the
    // plaintext and sets len to its actual length, which can be smaller, hence the resize.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
        return false;
    msg.assign(len, 0);
    if (EVP_PKEY_decrypt(ctx.get(), msg.data(), &len, der.data(), der.size()) != 1) return false;
    msg.resize(len);
    return true;
}

CurveConstants curveConstants() {
    // Takes p, a, b, the generator's affine coordinates and the order n from OpenSSL's named SM2
    // group, each padded to 32 big-endian octets.
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    BnPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    if (!g || EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx.get(), gy.get(),
                                        nullptr) != 1)
        throw std::runtime_error("SM2 group");
    return {padded(p.get()),  padded(a.get()),  padded(b.get()),
            padded(gx.get()), padded(gy.get()), padded(EC_GROUP_get0_order(g.get()))};
}

}  // namespace peer
