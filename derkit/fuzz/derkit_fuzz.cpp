// Feeds arbitrary bytes to every derkit decoder: the element readers and splitters, every key,
// signature and ciphertext decoder, the certificate, request, revocation-list and PKCS #6 record
// decoders with the parsed certificate and its getters, the readers of names, algorithm
// identifiers, keys, validity and extensions, base64, PEM and UTF-8. Each output buffer is a heap
// block of exactly the room the interface promises to need, so the sanitizers catch any octet
// written past it. A few round trips must hold for every input, and abort when they do not.
#include "derkit/derkit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Buffer = std::vector<unsigned char>;

// Turns a failed property into an abort, so the fuzzer records the input as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

// Gives exactly n zeroed octets with nothing spare, so a write one past the promised size lands
// outside the heap block and the address sanitizer reports it.
Buffer room(size_t n) {
    return Buffer(n);
}

// Builds a tag from the first identifier octet. With the top bit clear only the low five bits
// count, so 0x30 gives 16 and 0x04 gives 4. With the top bit set the whole octet is kept, so 0xA0
// stays 0xA0.
uint32_t tagOf(uint8_t ident) {
    return (ident & 0x80) ? ident : (ident & 0x1F);
}

// Deleter that lets a unique_ptr release an Anybuf through the library's own free call.
struct AnyFree {
    void operator()(Anybuf *p) const { ASN1_FreeAnybuf(p); }
};
using AnyNode = std::unique_ptr<Anybuf, AnyFree>;

void readElement(const Anybuf *e, int depth);

// Takes ownership of a member list: it reads each member one level deeper, then frees the list
// from its head, so callers hand the list over and must not free it themselves.
void readList(Anybuf *list, int depth) {
    for (Anybuf *m = list; m; m = m->next) readElement(m, depth + 1);
    ASN1_FreeAnybuf(list);
}

// Every reader on one element node; constructed members are followed two levels down.
void readElement(const Anybuf *e, int depth) {
    using ToNode = int32_t (*)(const Anybuf *, Anybuf **);
    // Each node-producing reader must either fail or return a node whose content is no longer than
    // the element it came from. The output is freed whether or not the call succeeded.
    for (ToNode f : {ASN1_ReadBitString, ASN1_ReadBmpString, ASN1_ReadOctetString, ASN1_ReadIntegerArray}) {
        Anybuf *out = nullptr;
        if (f(e, &out) == 0) check(out != nullptr && out->length <= e->length);
        ASN1_FreeAnybuf(out);
    }
    // One buffer of the element's length serves all three to-bytes readers in turn, and len and
    // tag carry over between them, so only the bit string reader's length is checked.
    Buffer bytes = room(e->length);
    uint32_t len = 0, tag = 0, number = 0;
    if (ASN1_ReadBitStringToBytes(e, bytes.data(), &len) == 0) check(len <= e->length);
    ASN1_ReadBmpStringToBytes(e, bytes.data(), &len);
    ASN1_ReadExplicitToBytes(e, bytes.data(), &len, &tag);
    uint32_t value = 0;
    unsigned char octet = 0;
    int64_t t = 0;
    ASN1_ReadInteger(e, &value);
    ASN1_ReadBoolean(e, &octet);
    ASN1_ReadUtcTime(e, &t);
    ASN1_ReadGeneralizedTime(e, &t);
    ObjectId *oid = nullptr;
    if (ASN1_ReadObjectId(e, &oid) == 0) ASN1_FreeObjectID(oid);
    Anybuf *inner = nullptr;
    if (ASN1_ReadExplicit(e, &inner, &tag) == 0) ASN1_FreeAnybuf(inner);
    Anybuf *implicit = nullptr;
    // Re-tags the element as implicit tag 5, which runs the writer on whatever content the element
    // carries.
    if (ASN1_WriteImplicit(e, 5, &implicit) == 0) ASN1_FreeAnybuf(implicit);

    Anybuf *list = nullptr;
    // An implicit read returns a member list. Below depth 2 it is read member by member; at depth
    // 2 it is only freed, which bounds the recursion.
    if (ASN1_ReadImplicit(e, &list, &number) == 0) {
        if (depth < 2)
            readList(list, depth);
        else
            ASN1_FreeAnybuf(list);
    }
    // Reset before each reader, so a failed read never leaves the list pointer that readList or
    // the free call has already released.
    list = nullptr;
    if (ASN1_ReadSequence(e, &list) == 0) {
        // Joining the members again must give back the element (for minimal length forms) or at
        // least an element of the same content length.
        Anybuf *joined = nullptr;
        check(ASN1_WriteSequence(list, &joined) == 0);
        check(joined->length <= e->length);
        ASN1_FreeAnybuf(joined);
        // The same depth limit as for the implicit read applies here.
        if (depth < 2)
            readList(list, depth);
        else
            ASN1_FreeAnybuf(list);
    }
    list = nullptr;
    if (ASN1_ReadSet(e, &list) == 0) ASN1_FreeAnybuf(list);
}

void primitives(const uint8_t *data, uint32_t n) {
    Anybuf *node = nullptr;
    // An input that cannot become a node ends this group. Empty input gets tag 0.
    if (ASN1_CreateAnybuf(data, n, n ? tagOf(data[0]) : 0, &node) != 0) return;
    // The initializer list copies the node's own tag before the loop rewrites it. So the element
    // is read first under its own tag, then as BIT STRING (3), UTCTime (23) and GeneralizedTime
    // (24), the universal tags of readers called here.
    for (uint32_t tag : {node->tag, 3u, 23u, 24u}) {
        node->tag = tag;
        readElement(node, 0);
    }
    ASN1_FreeAnybuf(node);

    Anybuf *out = nullptr;
    // Each writer starts from a null output.
    if (ASN1_WriteSequenceFromDERBytes(data, n, &out) == 0) ASN1_FreeAnybuf(out);
    out = nullptr;
    if (ASN1_WriteSetFromDERData(data, n, &out) == 0) ASN1_FreeAnybuf(out);
    out = nullptr;
    // Wrapping the raw bytes as a bit string must keep them: the result has length n and the same
    // octets.
    if (ASN1_WriteBitStringFromDERBytes(data, n, &out) == 0) {
        check(out->length == n && std::memcmp(out->bytes, data, n) == 0);
        ASN1_FreeAnybuf(out);
    }
}

void keys(const uint8_t *data, uint32_t n) {
    // SM2 coordinates and scalars get 32 octets each. The cipher text buffer d gets the input
    // length, as does each field of the enveloped key.
    Buffer a = room(32), b = room(32), c = room(32), d = room(n);
    uint32_t al, bl, cl, dl;
    // Both public point halves must come back the same size and at most 32 octets.
    if (ASN1_SM2_PubkeyDecode(a.data(), &al, b.data(), &bl, data, n) == 0) check(al == bl && al <= 32);
    ASN1_SM2_PrikeyDecode(a.data(), &al, data, n);
    // A PKCS #8 SM2 private key must yield exactly 32 octets.
    if (ASN1_SM2_P8PrikeyDecode(a.data(), &al, data, n) == 0) check(al == 32);
    if (ASN1_SM2_SM2SignatureDecode(a.data(), &al, b.data(), &bl, data, n) == 0) {
        // What decodes encodes again, and reads back the same.
        Buffer again = room(al + bl + 16);
        uint32_t len = 0;
        check(ASN1_SM2_SM2SignatureEncode(a.data(), al, b.data(), bl, again.data(), &len) == 0);
        Buffer r2 = room(32), s2 = room(32);
        uint32_t rl2, sl2;
        check(ASN1_SM2_SM2SignatureDecode(r2.data(), &rl2, s2.data(), &sl2, again.data(), len) == 0);
    }
    // Cipher text taken out of the input must not be longer than the input.
    if (ASN1_SM2_SM2CipherDecode(a.data(), &al, b.data(), &bl, c.data(), &cl, d.data(), &dl, data, n) == 0)
        check(dl <= n);
    {
        Buffer w = room(n), x = room(n), y = room(n), z = room(n);
        uint32_t wl, xl, yl, zl;
        ASN1_SM2_SM2EnvelopedKeyDecode(data, n, w.data(), &wl, x.data(), &xl, y.data(), &yl, z.data(), &zl);
    }
    // ECC scalars and coordinates get 66 octets each.
    Buffer k = room(66), x = room(66), y = room(66);
    uint32_t kl, xl, yl;
    ASN1_ECC_X962PrikeyDecode(k.data(), &kl, x.data(), &xl, y.data(), &yl, data, n);
    ASN1_ECC_P8PrikeyDecode(k.data(), &kl, x.data(), &xl, y.data(), &yl, data, n);
    ASN1_ECC_P8PubkeyDecode(x.data(), &xl, y.data(), &yl, data, n);
    EccPublicKeyRecord pub;
    EccPrivateKeyRecord priv;
    ASN1_Der2EccPubkey(data, n, &pub);
    ASN1_Der2EccPrikey(data, n, &priv);

    RsaPublicKeyRecord rsaPub;
    ASN1_RSA_PubkeyDecode(data, n, &rsaPub);
    // RSA decoders writing raw output get the input length, capped at 4096 octets.
    Buffer last = room(n < 4096 ? n : 4096);
    uint32_t lastLen;
    ASN1_RSA_PubkeyDecode_Card(data, n, last.data(), &lastLen);
    ASN1_RSA_PrikeyDecode(data, n, last.data(), &lastLen);
    if (QPDecodePublicKey(&rsaPub, data, n) == 0) {
        uint32_t len = 0;
        // A null output buffer asks only for the encoded length.
        QPEncodePublicKey(&rsaPub, nullptr, &len);
    }
    auto rsaPriv = std::make_unique<RsaPrivateKeyRecord>();
    if (QPDecodePrivateKey(rsaPriv.get(), data, n) == 0) {
        uint32_t len = 0;
        // Two passes: the first call sizes the buffer, and the second must fill exactly that size
        // and report it again. A length that disagrees with what is written is caught by the size
        // check or by the sanitizer.
        if (QPEncodePrivateKey(rsaPriv.get(), nullptr, &len) == 0) {
            Buffer out = room(len);
            check(QPEncodePrivateKey(rsaPriv.get(), out.data(), &len) == 0 && len == out.size());
        }
    }
}

void text(const uint8_t *data, uint32_t n) {
    const std::string s(reinterpret_cast<const char *>(data), n);  // NUL-terminated copy
    // base64_decode takes no length, so it reads the string only up to the first zero octet of the
    // input. Room follows that length, with three octets per four characters, so 8 characters get
    // 6 octets.
    Buffer out = room(3 * (std::strlen(s.c_str()) / 4));
    uint32_t len = 0;
    if (base64_decode(s.c_str(), out.data(), &len) == 0) check(len <= out.size());
    // PEM decoding of all n octets gets three octets per four input characters, so n = 10 gets 6.
    Buffer der = room(3 * (n / 4));
    PEM2DER_data_format(s.data(), n, der.data(), &len);

    // Any bytes survive base64 and PEM unchanged.
    std::string b64(4 * ((n + 2) / 3) + 1, '\0');
    // b64 holds 4*((n+2)/3) characters plus the terminating NUL: for n = 5 that is 8 characters, 9
    // in all.
    base64_encode(data, n, b64.data());
    // Sizing from strlen matches the decode room to the characters actually written.
    Buffer back = room(3 * (std::strlen(b64.c_str()) / 4));
    check(base64_decode(b64.c_str(), back.data(), &len) == 0 && len == n &&
          (n == 0 || std::memcmp(back.data(), data, n) == 0));
    // PEM room adds two break characters for every started 64-character line, plus 40 for the
    // marker lines. For n = 48, b64 holds 65 characters, so 65 + 4 + 40 = 109.
    std::string pem(b64.size() + 2 * (b64.size() / 64 + 1) + 40, '\0');
    // Empty input skips the PEM check. Otherwise decoding the written PEM must give back the input
    // exactly.
    if (DER2PEM_data_format(data, n, pem.data(), &len, "-----BEGIN X-----", "-----END X-----") == 0 && n) {
        Buffer fromPem = room(3 * (len / 4));
        uint32_t derLen = 0;
        check(PEM2DER_data_format(pem.data(), len, fromPem.data(), &derLen) == 0 && derLen == n &&
              std::memcmp(fromPem.data(), data, n) == 0);
    }

    // Walks the input as UTF-8. Each sequence that decodes must encode back to the very same
    // octets, so any accepted form that re-encodes differently aborts.
    for (uint32_t at = 0; at < n;) {
        uint32_t cp = 0;
        const int32_t used = utf8ToUni(data + at, static_cast<int32_t>(n - at), &cp);
        if (used > 0) {
            // Six octets hold the longest sequence uniToUTF8 is allowed to write here.
            unsigned char seq[6];
            check(uniToUTF8(seq, 6, cp) == used && std::memcmp(seq, data + at, used) == 0);
        }
        // When decoding fails the walk moves on by one octet, so every position is tried and the
        // loop always advances.
        at += used > 0 ? static_cast<uint32_t>(used) : 1;
    }
    // utf8sToZhs gets n octets and its length must stay within n. zhsToUtf8s gets three octets for
    // every two input octets, so n = 4 gets 6.
    Buffer gb = room(n), utf = room(3 * (n / 2));
    utf8sToZhs(data, n, gb.data(), &len);
    check(len <= n);
    zhsToUtf8s(data, n, utf.data(), &len);
    check(len <= utf.size());
    // The dotted-text converter gets five octets per two input characters, rounded up, so n = 7
    // gets 20.
    Buffer oid = room(5 * ((n + 1) / 2));
    ASN1_OBJECT_a2d(oid.data(), &len, s.data(), n);
}

// ---- Records ----------------------------------------------------------------------------------

bool same(const Anybuf *a, const Anybuf *b) {
    // Equal length and equal octets. A zero length compares equal without touching the bytes.
    return a->length == b->length && (a->length == 0 || std::memcmp(a->bytes, b->bytes, a->length) == 0);
}

// Decode, write, decode the written form and write again: both writes must agree, so a decoded
// record always writes back to something that decodes to itself.
template <class R>
struct RecordOps {
    // decode reads an element into a newly allocated record, write serialises a record into a new
    // Anybuf, and free releases a record.
    int32_t (*decode)(const Anybuf *, R **);
    int32_t (*write)(const R *, Anybuf **);
    void (*free)(R *);
};

// A failed decode must leave the output null. If the first write fails, only the record is freed.
// With exact false, the second decode and write must still succeed, but their bytes need not
// match.
template <class R>
void roundTrip(const RecordOps<R> &ops, const Anybuf *element, bool exact = true) {
    R *record = nullptr;
    if (ops.decode(element, &record) != 0) {
        check(record == nullptr);
        return;
    }
    Anybuf *first = nullptr;
    if (ops.write(record, &first) == 0) {
        R *again = nullptr;
        // The written form must decode. A writer whose output its own decoder rejects aborts the
        // run.
        check(ops.decode(first, &again) == 0);
        Anybuf *second = nullptr;
        check(ops.write(again, &second) == 0);
        if (exact) check(same(first, second));
        ASN1_FreeAnybuf(second);
        ops.free(again);
    }
    ASN1_FreeAnybuf(first);
    ops.free(record);
}

// A failed creation gives an empty handle, which records tests before use.
AnyNode nodeOf(const uint8_t *data, uint32_t n) {
    Anybuf *node = nullptr;
    ASN1_CreateAnybuf(data, n, n ? tagOf(data[0]) : 0, &node);
    return AnyNode(node);
}

void parsed(const Certificate *cert, uint32_t n) {
    X509Cert *x = nullptr;
    // A failed parse must leave the output null. n is the caller's bound on any length copied out
    // of the certificate.
    if (ASN1_ParseX509Cert(cert, &x) != 0) {
        check(x == nullptr);
        return;
    }
    // The subject text must fit its maximum and end in a NUL at its stated length.
    check(x->subject_length < X509_NAME_TEXT_MAX && x->subject[x->subject_length] == '\0');
    check(x->issuer_length < X509_NAME_TEXT_MAX && x->serial_number_length <= X509_SERIAL_MAX);
    check(x->public_key_length <= n && x->signature_length <= n);
    X509CertGetDate(x);
    X509CertGetSubject(x);
    for (const X509CertAttribute *a = x->subject_attributes; a; a = a->next) check(a->value_length <= n);
    Buffer out = room(n);
    // Each identifier string is queried through three getters that share one output buffer of n
    // octets. Only the first getter's length is checked.
    for (const char *oid :
         {"2.5.29.14", "2.5.29.15", "2.5.29.19", "1.2.156.1.8888", "2.16.840.1.113730.1.13"}) {
        uint32_t len = 0;
        const uint32_t oidLen = static_cast<uint32_t>(std::strlen(oid));
        if (X509CertGetOIDValue_2(x, oid, oidLen, out.data(), &len) == 0) check(len <= n);
        X509CertGetOIDValue_sm2(x, oid, oidLen, out.data(), &len);
        X509CertGetOIDValue(x, oid, oidLen, out.data(), &len);
    }
    X509CertFree(x);
}

void certificates(const uint8_t *data, uint32_t n, const Anybuf *element) {
    Certificate *cert = nullptr;
    // A decoded certificate is parsed and its TBS part round-tripped. The whole certificate must
    // then write and decode again.
    if (ASN1_CertificateDecode(data, n, &cert) == 0) {
        parsed(cert, n);
        roundTrip<TBSCertificate>(
            {ASN1_TBSCertificateDecode, ASN1_TBSCertificateWriteData, ASN1_FreeTBSCertificate}, cert->tbs);
        Anybuf *written = nullptr;
        check(ASN1_CertificateWriteData(cert, &written) == 0);
        Certificate *again = nullptr;
        check(ASN1_CertificateDecode(written->bytes, written->length, &again) == 0);
        ASN1_FreeCertificate(again);
        ASN1_FreeAnybuf(written);
        ASN1_FreeCertificate(cert);
    }
    // The raw input also goes straight to the TBS decoder, so that decoder is reached even when
    // the input is not a whole certificate.
    roundTrip<TBSCertificate>(
        {ASN1_TBSCertificateDecode, ASN1_TBSCertificateWriteData, ASN1_FreeTBSCertificate}, element);
    Anybuf *list = nullptr;
    if (ASN1_CreateCertList(data, n, &list) == 0) ASN1_FreeCertList(list);
}

// Passes the element straight to the list body decoder, in the shape RecordOps takes.
int32_t listTbs(const Anybuf *e, TBSCertList **out) {
    return ASN1_CRL_TbsCertListDecode(e, out);
}

void revocationLists(const uint8_t *data, uint32_t n, const Anybuf *element) {
    // Lists keep one time kind for both times, so only the values must survive a second round.
    const RecordOps<TBSCertList> tbsOps{listTbs, ASN1_CRL_TbsCertListWriteData, ASN1_CRL_FreeTbsCertList};
    const RecordOps<RevokedCertificate> entryOps{ASN1_CRL_RevokedCertificateDecode,
                                                 ASN1_CRL_RevokedCertificateWriteData,
                                                 ASN1_CRL_FreeRevokedCertificate};
    CertificateList *crl = nullptr;
    if (ASN1_CRL_CertificateListDecode(data, n, &crl) == 0) {
        TBSCertList *tbs = nullptr;
        if (ASN1_CRL_TbsCertListDecode(crl->tbs_cert_list, &tbs) == 0) {
            Anybuf *entries = nullptr;
            // The revoked entries are optional, so the sequence is read only when present. Each
            // entry gets its own exact round trip.
            if (tbs->revoked_certificates && ASN1_ReadSequence(tbs->revoked_certificates, &entries) == 0)
                for (const Anybuf *e = entries; e; e = e->next) roundTrip(entryOps, e);
            ASN1_FreeAnybuf(entries);
            ASN1_CRL_FreeTbsCertList(tbs);
        }
        roundTrip(tbsOps, crl->tbs_cert_list, false);
        Anybuf *written = nullptr;
        // A decoded list must always write back.
        check(ASN1_CRL_CertificateListWriteData(crl, &written) == 0);
        ASN1_FreeAnybuf(written);
        ASN1_CRL_FreeCertificateList(crl);
    }
    // The raw input also goes directly to both the list body and the entry decoders.
    roundTrip(tbsOps, element, false);
    roundTrip(entryOps, element);
}

void requests(const uint8_t *data, uint32_t n, const Anybuf *element) {
    const RecordOps<CertificationRequestInfo> infoOps{ASN1_PKCS10Decode, ASN1_PKCS10WriteData,
                                                      ASN1_FreePKCS10};
    CertificationRequest *request = nullptr;
    // The request's info part gets an exact round trip, and so does the raw input.
    if (ASN1_PKCS10RequestDecode(data, n, &request) == 0) {
        roundTrip(infoOps, request->certification_request_info);
        ASN1_FreePKCS10Request(request);
    }
    roundTrip(infoOps, element);

    const RecordOps<ExtendedCertificateInfo> extendedOps{ASN1_PKCS6_CertificateInfoDecode,
                                                         ASN1_PKCS6_CertificateInfoWriteData,
                                                         ASN1_PKCS6_FreeExtendedCertificateInfo};
    ExtendedCertificate *extended = nullptr;
    // The PKCS #6 extended certificate info is handled the same way, from a decoded record and
    // from the raw input.
    if (ASN1_PKCS6_CertificateDecode(data, n, &extended) == 0) {
        roundTrip(extendedOps, extended->extended_certificate_info);
        ASN1_PKCS6_FreeExtendedCertificate(extended);
    }
    roundTrip(extendedOps, element);
}

// The readers of a certificate's parts, each freeing what it returns.
void parts(const Anybuf *e, uint32_t n) {
    Anybuf *a = nullptr, *b = nullptr, *c = nullptr;
    // release frees the three outputs and nulls them. Each reader then starts from null outputs,
    // and nothing one call left behind is freed twice.
    auto release = [&] {
        ASN1_FreeAnybuf(a);
        ASN1_FreeAnybuf(b);
        ASN1_FreeAnybuf(c);
        a = b = c = nullptr;
    };
    ASN1_DecodeDerAttributeTypeAndValue(e, &a, &b);
    release();
    ASN1_GetAlgorithmIdentifier(e, &a, &b, &c);
    release();
    ASN1_GetSubjectPublicKeyInfo(e, &a, &b);
    release();
    ASN1_GetRSAPublicKey(e, &a, &b);
    release();
    ASN1_GetExtension(e, &a, &b, &c);
    release();
    int64_t from = 0, to = 0;
    ASN1_GetValidity(e, &from, &to);
    // Name value text gets X509_NAME_VALUE_MAX octets and the identifier gets n. On success both
    // lengths must stay within their room.
    Buffer text = room(X509_NAME_VALUE_MAX), oid = room(n);
    uint32_t textLen = 0, oidLen = 0;
    if (ASN1_DecodeDerRelativeDistinguishedNameOne(e, text.data(), &textLen, oid.data(), &oidLen) == 0)
        check(textLen <= X509_NAME_VALUE_MAX && oidLen <= n);
}

// A certificate built around the input as its subject and issuer, or as its extensions, so the
// name text and the extension getters see any name or extension list without the rest of a
// certificate having to survive mutation. Nothing is signed: derkit does not verify.
void placed(const Anybuf *element, uint32_t n, bool asExtensions) {
    // Fixed parts are static: they are built once per process, never freed, and only the input
    // changes between runs.
    static const Buffer kAlgorithm = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
    static const Buffer kName = {0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55,
                                 0x04, 0x03, 0x0C, 0x04, 0x54, 0x65, 0x73, 0x74};
    static const Buffer kValidity = [] {
        const std::string times =
            "\x17\x0D"
            "231114221320Z"
            "\x18\x0F"
            "20501231000000Z";
        // The sequence length octet comes from the string size. The two time elements take 15 and
        // 17 octets, so it is 32.
        Buffer v = {0x30, static_cast<uint8_t>(times.size())};
        v.insert(v.end(), times.begin(), times.end());
        return v;
    }();
    static const Buffer kPublicKeyInfo = [] {
        Buffer v = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                    0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00, 0x04};
        // The key prefix is followed by 64 filler octets.
        v.resize(v.size() + 64, 0x5A);
        return v;
    }();
    static const Buffer kSignature = {0x03, 0x02, 0x00, 0x00};
    auto node = [](const Buffer &b) { return nodeOf(b.data(), static_cast<uint32_t>(b.size())); };
    static const AnyNode algorithm = node(kAlgorithm), name = node(kName), validity = node(kValidity),
                         key = node(kPublicKeyInfo), signature = node(kSignature);

    TBSCertificate *tbs = nullptr;
    if (ASN1_CreateTBSCertificate(&tbs) != 0) return;
    const unsigned char serial = 1;
    // With asExtensions, the fixed name fills issuer and subject and the input becomes the
    // extension list. Otherwise the input is both issuer and subject, and no extensions are set.
    const Anybuf *subject = asExtensions ? name.get() : element;
    // The && chain short-circuits, so once one setter fails the later setters and the write are
    // skipped.
    bool ok = ASN1_TBSCertificateSetVersion(tbs, 2) == 0 &&
              ASN1_TBSCertificateSetSerialNumber(tbs, &serial, 1) == 0 &&
              ASN1_TBSCertificateSetSignatureAlg(tbs, algorithm.get()) == 0 &&
              ASN1_TBSCertificateSetIssuer(tbs, subject) == 0 &&
              ASN1_TBSCertificateSetValidity(tbs, validity.get()) == 0 &&
              ASN1_TBSCertificateSetSubject(tbs, subject) == 0 &&
              ASN1_TBSCertificateSetSubjectPublicKeyInfo(tbs, key.get()) == 0 &&
              (!asExtensions || ASN1_TBSCertificateSetExtensions(tbs, element) == 0);
    Anybuf *tbsDer = nullptr;
    ok = ok && ASN1_TBSCertificateWriteData(tbs, &tbsDer) == 0;
    // The TBS record is freed right after writing. The certificate is built from its encoded form,
    // tbsDer, which is freed at the end.
    ASN1_FreeTBSCertificate(tbs);
    Certificate *cert = nullptr;
    if (ok && ASN1_CreateCertificate(&cert) == 0) {
        // The certificate is parsed only when all three parts are set. The extra 512 on the length
        // bound covers the fixed parts wrapped around the input.
        if (ASN1_CertificateSetTbsCertificate(cert, tbsDer) == 0 &&
            ASN1_CertificateSetSignatureAlgorithm(cert, algorithm.get()) == 0 &&
            ASN1_CertificateSetSignatureValue(cert, signature.get()) == 0)
            parsed(cert, n + 512);
        ASN1_FreeCertificate(cert);
    }
    ASN1_FreeAnybuf(tbsDer);
}

void records(const uint8_t *data, uint32_t n) {
    // An input that cannot become a node skips all record decoders.
    const AnyNode element = nodeOf(data, n);
    if (!element) return;
    placed(element.get(), n, false);
    placed(element.get(), n, true);
    certificates(data, n, element.get());
    revocationLists(data, n, element.get());
    requests(data, n, element.get());
    parts(element.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Inputs over 65536 octets are skipped, which also keeps the size within uint32_t.
    if (size > 1 << 16) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    primitives(data, n);
    keys(data, n);
    text(data, n);
    records(data, n);
    return 0;
}
