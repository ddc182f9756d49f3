// The parsed certificate (X509Cert): what callers take from a certificate — serial number, dates,
// names as text, public key, algorithm names, extensions — and the getters over it.
#include "name_text.h"
#include "record_common.h"
#include "x509_internal.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace derkit;
using namespace derkit::rec;

namespace {

// oid holds up to nine content octets, and oidLength says how many of them are used.
struct AlgorithmName {
    uint8_t oid[9];
    size_t oidLength;
    std::string_view name;
};

// Entries are matched on OID content octets only; the first match gives the name that the record
// reports.
const AlgorithmName kSignatureNames[] = {
    {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75}, 8, "SM3WithSM2Encrypt"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}, 9, "SHA1WithRSA"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9, "SHA256WithRSA"},
};

// Any id-ecPublicKey key is taken for SM2, whatever its curve.
const AlgorithmName kKeyNames[] = {
    {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}, 7, "SM2"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9, "RSA"},
};

template <size_t N>
std::string_view nameOf(const AlgorithmName (&table)[N], View oid) {
    // The four-argument std::equal also compares lengths, so an OID matches only an entry with the
    // same oidLength. When nothing matches, an empty view results, and setBlock stores it as a
    // zero-length block holding only the NUL.
    for (const AlgorithmName &a : table)
        if (std::equal(oid.begin(), oid.end(), a.oid, a.oid + a.oidLength)) return a.name;
    return {};
}

// The dotted OID of the member that X509CertGetOIDValue looks up inside an extension's value.
constexpr char kCertificateExtensionMember[] = "1.2.156.1.8888.148";

// The deleter releases through X509CertFree, so a record that fails to fill is freed with
// everything attached to it so far.
struct X509CertDeleter {
    void operator()(X509Cert *p) const { X509CertFree(p); }
};
using X509CertPtr = std::unique_ptr<X509Cert, X509CertDeleter>;

// A block of the record: the octets and a NUL after them, so texts can be used as C strings.
template <class T>
bool setBlock(T *&block, uint32_t &length, View v) {
    // One extra byte is allocated for the NUL; for example, 3 octets take 4 bytes, and length is
    // set to 3.
    auto *p = static_cast<unsigned char *>(std::malloc(v.size() + 1));
    if (!p) return false;
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p[v.size()] = 0;
    // The old block is freed only after the new allocation succeeds, so on failure the field keeps
    // its earlier contents.
    std::free(block);
    block = reinterpret_cast<T *>(p);
    length = static_cast<uint32_t>(v.size());
    return true;
}

template <class T>
bool setBlock(T *&block, uint32_t &length, std::string_view text) {
    // This overload lets texts and table names be stored through the same octet path.
    return setBlock(block, length, View(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

// The OBJECT IDENTIFIER content of an AlgorithmIdentifier.
int32_t algorithmOid(View algorithm, View &oid) {
    std::vector<Tlv> m;
    const int32_t rc = sequenceMembers(algorithm, m);
    if (rc != 0) return rc;
    // Only the first member is read; any parameters after the OID are ignored.
    if (m.empty()) return kBadMembers;
    if (m[0].ident != kTagOid) return ASN1_ERR_TAG;
    oid = m[0].content;
    return 0;
}

int32_t parseHeld(const Anybuf *held, Tlv &t) {
    // A null field gives ASN1_ERR_NULL_ARG instead of being parsed.
    if (!held) return ASN1_ERR_NULL_ARG;
    return parseArgument(held, t);
}

int32_t fillVersion(const TBSCertificate &tbs, X509Cert &x) {
    Tlv version, inner;
    int32_t rc = parseHeld(tbs.version, version);
    // The [0] wrapper is opened, and integerValue of its single inner INTEGER is stored.
    if (rc == 0) rc = parseExact(version.content, inner);
    if (rc == 0) x.version = static_cast<int32_t>(integerValue(inner));
    return rc;
}

int32_t fillSerial(const TBSCertificate &tbs, X509Cert &x) {
    Tlv serial;
    const int32_t rc = parseHeld(tbs.serial_number, serial);
    if (rc != 0) return rc;
    // The X509_SERIAL_MAX limit is checked against the value after withoutSignOctet, not against
    // the raw content.
    const View value = withoutSignOctet(serial.content);
    if (value.size() > X509_SERIAL_MAX) return ASN1_ERR_FORM;
    return setBlock(x.serial_number, x.serial_number_length, value) ? 0 : ASN1_ERR_FORM;
}

int32_t fillNames(const TBSCertificate &tbs, X509Cert &x) {
    // One byte is kept back for the NUL that setBlock adds, so a block never needs more than
    // X509_NAME_TEXT_MAX bytes.
    constexpr size_t kLimit = X509_NAME_TEXT_MAX - 1;  // room for the NUL
    std::string issuer, subject;
    int32_t rc = names::nameText(viewOf(tbs.issuer), kLimit, issuer);
    // Both names are turned into text before either is stored.
    if (rc == 0) rc = names::nameText(viewOf(tbs.subject), kLimit, subject);
    if (rc != 0) return rc;
    return setBlock(x.issuer, x.issuer_length, issuer) && setBlock(x.subject, x.subject_length, subject)
               ? 0
               : ASN1_ERR_FORM;
}

int32_t fillKey(const TBSCertificate &tbs, X509Cert &x) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(viewOf(tbs.subject_public_key_info), m);
    if (rc != 0) return rc;
    // SubjectPublicKeyInfo must have exactly two members, the algorithm and the key BIT STRING.
    if (m.size() != 2) return kBadMembers;
    View oid;
    rc = algorithmOid(m[0].whole, oid);
    if (rc != 0) return rc;
    NodePtr key;
    rc = keptBitString(m[1], key);
    if (rc != 0) return rc;
    // An unknown key algorithm is not an error; it gives an empty key_algorithm.
    return setBlock(x.key_algorithm, x.key_algorithm_length, nameOf(kKeyNames, oid)) &&
                   setBlock(x.public_key, x.public_key_length, viewOf(key.get()))
               ? 0
               : ASN1_ERR_FORM;
}

// The Extensions SEQUENCE that the record's extensions field holds, in either of its forms.
int32_t heldExtensions(const TBSCertificate &tbs, Tlv &extensions) {
    Tlv wrapper;
    const int32_t rc = parseHeld(tbs.extensions, wrapper);
    // The wrapper may be 0x30 or [3]. Either way its content is the Extensions SEQUENCE.
    return rc != 0 ? rc : parseExact(wrapper.content, extensions);
}

int32_t fillExtensions(const TBSCertificate &tbs, X509Cert &x) {
    // A record without the extensions flag leaves extension_list null and succeeds.
    if (tbs.has_extensions != 1) return 0;
    Tlv extensions;
    int32_t rc = heldExtensions(tbs, extensions);
    if (rc != 0) return rc;
    std::vector<Tlv> m;
    rc = splitMembers(extensions.content, m);
    if (rc != 0) return rc;
    // tail always points at the last next field, so extensions keep their encoded order.
    X509CertExtension **tail = &x.extension_list;
    for (const Tlv &e : m) {
        x509::ExtensionParts parts;
        rc = x509::readExtension(e, parts);
        if (rc != 0) return rc;
        // Each node is linked in as soon as it is filled. A later failure therefore leaves the
        // earlier nodes for X509CertFree to release, and if calloc fails, parts frees the current
        // three elements.
        auto *node = static_cast<X509CertExtension *>(std::calloc(1, sizeof(X509CertExtension)));
        if (!node) return ASN1_ERR_FORM;
        node->extn_id = parts.id.release();
        node->critical = parts.critical.release();
        node->extn_value = parts.value.release();
        *tail = node;
        tail = &node->next;
    }
    return 0;
}

int32_t fillSignature(const Certificate &cert, X509Cert &x) {
    Tlv signature;
    int32_t rc = parseHeld(cert.signature_value, signature);
    if (rc != 0) return rc;
    NodePtr check;
    // keptBitString only checks the signature here; the octets come from bitStringValue below.
    rc = keptBitString(signature, check);
    if (rc != 0) return rc;
    View oid;
    // The algorithm name comes from the outer signature_algorithm, while fill takes
    // tbs_signature_algorithm from the TBS signature field.
    rc = algorithmOid(viewOf(cert.signature_algorithm), oid);
    if (rc != 0) return rc;
    return setBlock(x.signature, x.signature_length, bitStringValue(signature)) &&
                   setBlock(x.signature_algorithm, x.signature_algorithm_length, nameOf(kSignatureNames, oid))
               ? 0
               : ASN1_ERR_FORM;
}

int32_t fill(const Certificate &cert, X509Cert &x) {
    TBSCertificate *tbs = nullptr;
    int32_t rc = ASN1_TBSCertificateDecode(cert.tbs, &tbs);
    if (rc != 0) return rc;
    // The TBS record is attached at once, so every later failure still frees it through
    // X509CertFree.
    x.tbs_record = tbs;
    rc = fillVersion(*tbs, x);
    if (rc != 0) return rc;
    View oid;
    rc = algorithmOid(viewOf(tbs->signature), oid);
    if (rc != 0) return rc;
    if (!setBlock(x.tbs_signature_algorithm, x.tbs_signature_algorithm_length, nameOf(kSignatureNames, oid)))
        return ASN1_ERR_FORM;
    rc = fillSerial(*tbs, x);
    if (rc != 0) return rc;
    // Dates that do not read leave both at 0 without stopping the parse.
    if (x509::readValidity(viewOf(tbs->validity), x.not_before, x.not_after) != 0)
        x.not_before = x.not_after = 0;
    // Each step runs only if the one before it succeeded, and the first error code is returned.
    rc = fillNames(*tbs, x);
    if (rc == 0) rc = fillKey(*tbs, x);
    if (rc == 0) rc = fillExtensions(*tbs, x);
    if (rc == 0) rc = fillSignature(cert, x);
    return rc;
}

// The extension whose extnID is the dotted text. found stays null when there is none.
int32_t findExtension(const X509Cert *cert, const char *text, uint32_t len, int32_t noRecord,
                      const X509CertExtension *&found) {
    found = nullptr;
    // With no TBS record, or no extensions flag, the caller's chosen code noRecord is returned.
    if (!cert->tbs_record || cert->tbs_record->has_extensions != 1) return noRecord;
    Bytes oid;
    if (!oidContentOf(text, len, oid)) return ASN1_ERR_FORM;
    // The full encoded OID, tag and length included, is compared against the held extn_id bytes.
    const Bytes id = tlv(0x06, viewOf(oid));
    for (const X509CertExtension *e = cert->extension_list; e; e = e->next) {
        const View held = viewOf(e->extn_id);
        if (std::equal(held.begin(), held.end(), id.begin(), id.end())) {
            found = e;
            break;
        }
    }
    // A missing extension is not an error here: the function returns 0 with found still null.
    return 0;
}

// The extnValue OCTET STRING's content.
int32_t extensionValue(const X509CertExtension *e, View &value) {
    Tlv t;
    const int32_t rc = parseHeld(e->extn_value, t);
    // On failure, value is left unchanged.
    if (rc == 0) value = t.content;
    return rc;
}

void deliver(View v, unsigned char *out, uint32_t *out_len) {
    // The copy has no bound; out must be large enough for v.
    if (!v.empty()) std::memcpy(out, v.data(), v.size());
    *out_len = static_cast<uint32_t>(v.size());
}

// The OCTET STRING of the member of SEQUENCE OF SEQUENCE { OID, OCTET STRING } named by oid.
int32_t memberOctets(View sequence, View oid, View &found, bool &present) {
    std::vector<Tlv> members;
    int32_t rc = sequenceMembers(sequence, members);
    if (rc != 0) return rc;
    for (const Tlv &m : members) {
        std::vector<Tlv> pair;
        rc = sequenceMembers(m.whole, pair);
        if (rc != 0) return rc;
        // Members that are not at least an OID followed by an OCTET STRING are skipped, not
        // refused.
        if (pair.size() < 2 || pair[0].ident != kTagOid || pair[1].ident != kTagOctetString) continue;
        if (std::equal(pair[0].content.begin(), pair[0].content.end(), oid.begin(), oid.end())) {
            found = pair[1].content;
            // The first match wins. When there is none, present and found keep what the caller
            // passed.
            present = true;
            return 0;
        }
    }
    return 0;
}

int32_t subjectAttributes(const TBSCertificate &tbs, X509CertAttribute *&head) {
    std::vector<Tlv> rdns;
    int32_t rc = sequenceMembers(viewOf(tbs.subject), rdns);
    if (rc != 0) return rc;
    X509CertAttribute **tail = &head;
    for (const Tlv &rdn : rdns) {
        Tlv oid, value;
        bool empty = false;
        rc = names::firstAttribute(rdn, oid, value, empty);
        if (rc != 0) return rc;
        // RDNs with no attribute are skipped; each other RDN gives only its first attribute.
        if (empty) continue;
        std::string octets;
        bool doubleByte = false;
        // A value that does not convert to text is stored as an empty value, not refused.
        if (!names::valueText(value, names::ValueForm::Octets, octets, doubleByte)) octets.clear();
        auto *node = static_cast<X509CertAttribute *>(std::calloc(1, sizeof(X509CertAttribute)));
        if (!node) return ASN1_ERR_FORM;
        *tail = node;
        tail = &node->next;
        if (!setBlock(node->oid, node->oid_length, oid.content) ||
            !setBlock(node->value, node->value_length, std::string_view(octets)))
            return ASN1_ERR_FORM;
    }
    return 0;
}

void freeAttributes(X509CertAttribute *a) {
    while (a) {
        X509CertAttribute *next = a->next;
        std::free(a->oid);
        std::free(a->value);
        std::free(a);
        a = next;
    }
}

// This owner frees a list that is being built if the build fails. Copying is deleted so that the
// list is never freed twice.
struct AttributeList {
    X509CertAttribute *head = nullptr;
    AttributeList() = default;
    AttributeList(const AttributeList &) = delete;
    AttributeList &operator=(const AttributeList &) = delete;
    ~AttributeList() { freeAttributes(head); }
};

}  // namespace

extern "C" {

X509Cert *X509CertCreate(X509Cert **out) {
    // The record is zero-filled, so every pointer starts null; out may be null.
    auto *x = static_cast<X509Cert *>(std::calloc(1, sizeof(X509Cert)));
    if (out) *out = x;
    return x;
}

void X509CertFree(X509Cert *x) {
    if (!x) return;
    for (void *block :
         {static_cast<void *>(x->tbs), static_cast<void *>(x->signature),
          static_cast<void *>(x->signature_algorithm), static_cast<void *>(x->tbs_signature_algorithm),
          static_cast<void *>(x->serial_number), static_cast<void *>(x->issuer),
          static_cast<void *>(x->subject), static_cast<void *>(x->public_key),
          static_cast<void *>(x->key_algorithm)})
        std::free(block);
    for (X509CertExtension *e = x->extension_list; e;) {
        X509CertExtension *next = e->next;
        ASN1_FreeAnybuf(e->extn_id);
        ASN1_FreeAnybuf(e->critical);
        ASN1_FreeAnybuf(e->extn_value);
        std::free(e);
        e = next;
    }
    // The decoded TBS record and the subject attribute list are released along with the blocks and
    // extensions.
    ASN1_FreeTBSCertificate(x->tbs_record);
    freeAttributes(x->subject_attributes);
    std::free(x);
}

int32_t ASN1_ParseX509Cert(const Certificate *cert, X509Cert **out) {
    if (!cert || !out || !cert->tbs || !cert->signature_algorithm || !cert->signature_value)
        return ASN1_ERR_NULL_ARG;
    X509CertPtr x(X509CertCreate(nullptr));
    // The TBS bytes are copied before anything is decoded.
    if (!x || !setBlock(x->tbs, x->tbs_length, viewOf(cert->tbs))) return ASN1_ERR_NO_MEMORY;
    const int32_t rc = guarded(ASN1_ERR_FORM, [&] { return fill(*cert, *x); });
    // *out is written only on success; otherwise x frees the partly filled record.
    if (rc == 0) *out = x.release();
    return rc;
}

int32_t X509CertGetDate(X509Cert *x) {
    if (!x || !x->tbs_record || !x->tbs_record->validity) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        // The dates are read again from the stored validity; on failure the fields keep their
        // earlier values.
        return x509::readValidity(viewOf(x->tbs_record->validity), x->not_before, x->not_after);
    });
}

int32_t X509CertGetOIDValue_2(const X509Cert *x, const char *oid_text, uint32_t oid_text_len,
                              unsigned char *out, uint32_t *out_len) {
    if (!x || !oid_text || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const X509CertExtension *e = nullptr;
        int32_t rc = findExtension(x, oid_text, oid_text_len, ASN1_ERR_NULL_ARG, e);
        // A missing extension returns 0 and leaves out and out_len untouched. With no TBS record
        // or no extensions, the call fails with ASN1_ERR_NULL_ARG.
        if (rc != 0 || !e) return rc;
        View value;
        rc = extensionValue(e, value);
        if (rc == 0) deliver(value, out, out_len);
        return rc;
    });
}

int32_t X509CertGetOIDValue_sm2(const X509Cert *x, const char *oid_text, uint32_t oid_text_len,
                                unsigned char *out, uint32_t *out_len) {
    if (!x || !oid_text || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const X509CertExtension *e = nullptr;
        int32_t rc = findExtension(x, oid_text, oid_text_len, ASN1_ERR_NULL_ARG, e);
        if (rc != 0 || !e) return rc;
        View value;
        Tlv inner;
        rc = extensionValue(e, value);
        // The extnValue content is parsed as one more element, and that element's content is
        // delivered.
        if (rc == 0) rc = parseExact(value, inner);
        if (rc == 0) deliver(inner.content, out, out_len);
        return rc;
    });
}

int32_t X509CertGetOIDValue(const X509Cert *x, const char *oid_text, uint32_t oid_text_len,
                            unsigned char *out, uint32_t *out_len) {
    if (!x || !oid_text || !out || !out_len) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_FORM, [&] {
        const X509CertExtension *e = nullptr;
        // Unlike the two functions above, this one returns ASN1_ERR_FORM when the record has no
        // extensions.
        int32_t rc = findExtension(x, oid_text, oid_text_len, ASN1_ERR_FORM, e);
        if (rc != 0 || !e) return rc;
        Bytes member;
        // The return value of oidContentOf is not checked here.
        oidContentOf(kCertificateExtensionMember, sizeof kCertificateExtensionMember - 1, member);
        View value, found;
        bool present = false;
        rc = extensionValue(e, value);
        if (rc == 0) rc = memberOctets(value, viewOf(member), found, present);
        // If the extension holds no member with that OID, the call returns 0 and writes nothing.
        if (rc == 0 && present) deliver(found, out, out_len);
        return rc;
    });
}

int32_t X509CertGetSubject(X509Cert *x) {
    if (!x || !x->tbs_record || !x->tbs_record->subject) return ASN1_ERR_NULL_ARG;
    // Built apart and attached whole, so a failure leaves the record as it was.
    AttributeList added;
    const int32_t rc = guarded(ASN1_ERR_FORM, [&] { return subjectAttributes(*x->tbs_record, added.head); });
    if (rc != 0) return rc;
    // The new attributes are appended after any existing ones, so each further call adds another
    // copy of the subject's attributes.
    X509CertAttribute **tail = &x->subject_attributes;
    while (*tail) tail = &(*tail)->next;
    *tail = added.head;
    added.head = nullptr;
    return 0;
}

}  // extern "C"
