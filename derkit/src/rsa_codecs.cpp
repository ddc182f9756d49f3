// RSA keys: SubjectPublicKeyInfo and PKCS #8 around PKCS #1 encodings, and the fixed
// RsaPublicKeyRecord / RsaPrivateKeyRecord forms.
#include "key_common.h"

#include <openssl/bn.h>

#include <cstddef>

using namespace derkit;
using namespace derkit::keys;

namespace {

// Upper bound, in octets, on the member value that lastMember will copy out; a longer value is
// refused as ASN1_ERR_FORM.
constexpr size_t kLastMemberLimit = 4096;
// Content length of the AlgorithmIdentifier SEQUENCE that rsaAlgorithm builds. QPDecodePrivateKey
// uses it to tell a PKCS #8 wrapper from a bare PKCS #1 key by looking at the size of the second
// member.
constexpr size_t kPkcs8AlgorithmContent = 13;  // OID rsaEncryption and NULL
// A public exponent of up to this many octets is right-aligned to octet index 3. For example, 01
// 00 01 lands at octets 1..3, and a lone 03 lands at octet 3.
constexpr size_t kShortExponent = 3;           // placed to end at the field's fourth octet

// Locates one value inside a record as a byte offset and a fixed width, so both codecs can walk
// the record generically.
struct Field {
    size_t offset, size;
};
// n, e, d, p, q, dp, dq, qinv inside RsaPrivateKeyRecord.
constexpr Field kPrivateFields[] = {
    {offsetof(RsaPrivateKeyRecord, n), 512},  {offsetof(RsaPrivateKeyRecord, e), 512},
    {offsetof(RsaPrivateKeyRecord, d), 512},  {offsetof(RsaPrivateKeyRecord, p), 256},
    {offsetof(RsaPrivateKeyRecord, q), 256},  {offsetof(RsaPrivateKeyRecord, dp), 256},
    {offsetof(RsaPrivateKeyRecord, dq), 256}, {offsetof(RsaPrivateKeyRecord, qinv), 256},
};
// The field widths add up to the record size: three 512-octet fields plus five 256-octet fields
// give 1536 + 1280 = 2816. The public record holds two 512-octet fields.
static_assert(sizeof(RsaPublicKeyRecord) == 1024 && sizeof(RsaPrivateKeyRecord) == 2816);

// AlgorithmIdentifier for rsaEncryption with NULL parameters, shared by the public (SPKI) and
// private (PKCS #8) wrappers.
Bytes rsaAlgorithm() {
    return tlv(0x30, {viewOf(oidOf(kOidRsaEncryption)), viewOf(nullElement())});
}

// A record value runs from its first to its last non-zero octet; empty when all are zero.
View trimmed(const unsigned char *field, size_t size) {
    // Zero octets are stripped from both ends. Left-aligned values carry trailing padding, and
    // short exponents carry leading padding. For example, 00 01 00 01 00 ... yields 01 00 01.
    size_t first = 0, last = size;
    while (first < size && field[first] == 0) ++first;
    while (last > first && field[last - 1] == 0) --last;
    return View(field + first, last - first);
}

// Places a value in its field: left-aligned, except that a short public exponent ends at the
// field's fourth octet.
bool place(View v, unsigned char *field, size_t size, bool exponent) {
    // Fails only when the value is wider than its field; the caller must have zeroed the field,
    // because only v.size() octets are written.
    if (v.size() > size) return false;
    // An empty exponent gives at = 4 but copies nothing. Exponents of four or more octets start at
    // offset 0 like every other value.
    const size_t at = exponent && v.size() <= kShortExponent ? 4 - v.size() : 0;
    if (!v.empty()) std::memcpy(field + at, v.data(), v.size());
    return true;
}

// The content of the last member of a SEQUENCE, after the unused-bits octet of a BIT STRING.
int32_t lastMember(const unsigned char *der, uint32_t der_len, unsigned char *out, uint32_t *out_len) {
    // Used for both SubjectPublicKeyInfo and PrivateKeyInfo: the last member of the outer SEQUENCE
    // is taken as the wrapped PKCS #1 encoding.
    if (!der || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        const int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        if (m.empty()) return ASN1_ERR_FORM;
        const View v = valueOf(m.back());
        if (v.size() > kLastMemberLimit) return ASN1_ERR_FORM;
        put(v, out, out_len);
        return 0;
    });
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
// BN_bin2bn reads the octets big-endian. An empty view gives a BIGNUM equal to zero rather than a
// null pointer.
BnPtr bnOf(View v) {
    return BnPtr(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr), BN_clear_free);
}

// The record keeps no lengths, so a value ending in zero octets loses them when trimmed. Of the
// eight values only qinv can be even (n, e, p, q are odd, and d, dp, dq are inverses modulo even
// numbers), so qinv is the one to restore: the length at which q * qinv = 1 (mod p).
View restoredQinv(const RsaPrivateKeyRecord &rec, View qinv) {
    const View p = trimmed(rec.p, sizeof rec.p), q = trimmed(rec.q, sizeof rec.q);
    BnCtxPtr ctx(BN_CTX_secure_new(), BN_CTX_free);
    BnPtr bp = bnOf(p), bq = bnOf(q), t(BN_secure_new(), BN_clear_free);
    // Allocation failure, or an empty or zero p, leaves qinv as trimmed instead of failing the
    // encode.
    if (!ctx || !bp || !bq || !t || BN_is_zero(bp.get())) return qinv;
    // qinv starts at its first non-zero octet, so only its length is searched, never its start.
    const size_t start = static_cast<size_t>(qinv.data() - rec.qinv);
    // Lengths grow one octet at a time, up to the end of the field and no wider than p, since qinv
    // is below p. For example, if the true value is 12 00, the trimmed 12 fails the check and
    // length 2 gives 12 00.
    for (size_t len = qinv.size(); start + len <= sizeof rec.qinv && len <= p.size(); ++len) {
        BnPtr candidate = bnOf(View(rec.qinv + start, len));
        if (!candidate || !BN_mod_mul(t.get(), bq.get(), candidate.get(), bp.get(), ctx.get())) break;
        if (BN_is_one(t.get())) return View(rec.qinv + start, len);
    }
    return qinv;
}

}  // namespace

extern "C" {

// The PKCS #1 octets are not parsed; they are placed verbatim inside the BIT STRING of a
// SubjectPublicKeyInfo.
int32_t ASN1_RSA_PubkeyEncode(const unsigned char *pkcs1_der, uint32_t len, unsigned char *out,
                              uint32_t *out_len) {
    if (!pkcs1_der || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const Bytes key = bitStringOf(viewOf(pkcs1_der, len));
        return deliver(tlv(0x30, {viewOf(rsaAlgorithm()), viewOf(key)}), out, out_len);
    });
}

// The PKCS #1 private key is likewise taken verbatim and wrapped as the private-key content of a
// PKCS #8 PrivateKeyInfo.
int32_t ASN1_RSA_PrikeyEncode(const unsigned char *pkcs1_der, uint32_t len, unsigned char *out,
                              uint32_t *out_len) {
    if (!pkcs1_der || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        return deliver(privateKeyInfo(viewOf(rsaAlgorithm()), viewOf(pkcs1_der, len)), out, out_len);
    });
}

int32_t ASN1_RSA_PrikeyDecode(const unsigned char *der, uint32_t der_len, unsigned char *out,
                              uint32_t *out_len) {
    return lastMember(der, der_len, out, out_len);
}

int32_t ASN1_RSA_PubkeyDecode_Card(const unsigned char *der, uint32_t der_len, unsigned char *out,
                                   uint32_t *out_len) {
    return lastMember(der, der_len, out, out_len);
}

// Reads a SubjectPublicKeyInfo: the second member's value is the PKCS #1 RSAPublicKey, whose first
// two INTEGERs become n and e.
int32_t ASN1_RSA_PubkeyDecode(const unsigned char *der, uint32_t der_len, RsaPublicKeyRecord *record_out) {
    if (!der || !record_out) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> spki, key;
        int32_t rc = sequenceMembers(viewOf(der, der_len), spki);
        if (rc != 0) return rc;
        if (spki.size() < 2) return ASN1_ERR_FORM;
        if ((rc = sequenceMembers(valueOf(spki[1]), key)) != 0) return rc;
        if (key.size() < 2) return ASN1_ERR_FORM;
        const View n = valueOf(key[0]), e = valueOf(key[1]);
        // Both widths are checked before the memset, so a too-long value leaves the caller's
        // record untouched.
        if (n.size() > sizeof record_out->n || e.size() > sizeof record_out->e) return ASN1_ERR_FORM;
        std::memset(record_out, 0, sizeof *record_out);
        place(n, record_out->n, sizeof record_out->n, false);
        // Here e is left-aligned (exponent=false), unlike in QPDecodePublicKey, which right-aligns
        // a short exponent.
        place(e, record_out->e, sizeof record_out->e, false);
        return 0;
    });
}

// Emits a bare PKCS #1 RSAPublicKey SEQUENCE { n, e } from the record's trimmed values. An
// all-zero n or e is refused.
int32_t QPEncodePublicKey(const RsaPublicKeyRecord *record, unsigned char *out, uint32_t *out_len) {
    if (!record || !out_len) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        const View n = trimmed(record->n, sizeof record->n), e = trimmed(record->e, sizeof record->e);
        if (n.empty() || e.empty()) return ASN1_ERR_FORM;
        return deliver(tlv(0x30, {viewOf(integerOf(n)), viewOf(integerOf(e))}), out, out_len);
    });
}

int32_t QPDecodePublicKey(RsaPublicKeyRecord *record_out, const unsigned char *der, uint32_t der_len) {
    if (!record_out || !der) return ASN1_ERR_FORM;
    // The record is cleared before parsing, so on any failure it holds zeros or only the values
    // placed so far.
    std::memset(record_out, 0, sizeof *record_out);
    return guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m;
        const int32_t rc = sequenceMembers(viewOf(der, der_len), m);
        if (rc != 0) return rc;
        // Members beyond the first two are ignored.
        if (m.size() < 2) return ASN1_ERR_FORM;
        if (!place(valueOf(m[0]), record_out->n, sizeof record_out->n, false) ||
            !place(valueOf(m[1]), record_out->e, sizeof record_out->e, true))
            return ASN1_ERR_FORM;
        return 0;
    });
}

// Rebuilds PKCS #1 RSAPrivateKey: version 0, then the eight values in kPrivateFields order, which
// is also the order of the RSAPrivateKey members.
int32_t QPEncodePrivateKey(const RsaPrivateKeyRecord *record, unsigned char *out, uint32_t *out_len) {
    if (!record || !out_len) return ASN1_ERR_FORM;
    return guarded(ASN1_ERR_FORM, [&] {
        const auto *base = reinterpret_cast<const unsigned char *>(record);
        Bytes content = integerOf(0u);
        for (const Field &f : kPrivateFields) {
            View v = trimmed(base + f.offset, f.size);
            // Every one of the eight values must be non-zero. A record with any field all zero
            // yields ASN1_ERR_FORM and no output.
            if (v.empty()) return ASN1_ERR_FORM;
            // Only qinv may have lost trailing zero octets to trimming, so only it is restored
            // against p and q.
            if (f.offset == offsetof(RsaPrivateKeyRecord, qinv)) v = restoredQinv(*record, v);
            const Bytes i = integerOf(v);
            content.insert(content.end(), i.begin(), i.end());
        }
        return deliver(tlv(0x30, viewOf(content)), out, out_len);
    });
}

// Accepts either a PKCS #8 PrivateKeyInfo around RSAPrivateKey or a bare RSAPrivateKey, and places
// its eight values into the record.
int32_t QPDecodePrivateKey(RsaPrivateKeyRecord *record_out, const unsigned char *der, uint32_t der_len) {
    if (!record_out || !der) return ASN1_ERR_FORM;
    std::memset(record_out, 0, sizeof *record_out);
    const int32_t rc = guarded(ASN1_ERR_FORM, [&] {
        std::vector<Tlv> m, pkcs1;
        int32_t status = sequenceMembers(viewOf(der, der_len), m);
        if (status != 0) return status;
        // The third member of PKCS #8 is the OCTET STRING holding RSAPrivateKey; its members then
        // replace the outer ones.
        if (m.size() >= 3 && m[1].content.size() == kPkcs8AlgorithmContent) {
            if ((status = sequenceMembers(valueOf(m[2]), pkcs1)) != 0) return status;
            m = pkcs1;
        }
        // Needs the version plus the eight values; member 0, the version, is skipped through the i
        // + 1 indexing.
        if (m.size() < 1 + std::size(kPrivateFields)) return ASN1_ERR_FORM;
        auto *base = reinterpret_cast<unsigned char *>(record_out);
        for (size_t i = 0; i < std::size(kPrivateFields); ++i) {
            const Field &f = kPrivateFields[i];
            if (!place(valueOf(m[i + 1]), base + f.offset, f.size,
                       f.offset == offsetof(RsaPrivateKeyRecord, e)))
                return ASN1_ERR_FORM;
        }
        return 0;
    });
    // On failure the partly filled record is wiped with OPENSSL_cleanse, which is not optimised
    // away, so no partial key material is left.
    if (rc != 0) OPENSSL_cleanse(record_out, sizeof *record_out);
    return rc;
}

}  // extern "C"
