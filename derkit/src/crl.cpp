// Certificate revocation lists (RFC 5280 CertificateList): the list, its TBS part and the revoked
// entries, decoded, written back and built with setters.
#include "record_common.h"

using namespace derkit;
using namespace derkit::rec;

namespace {

// 2050-01-01 00:00:00 UTC. RFC 5280 readers take two-digit years from 50 on as 19YY, so later
// times are written as GeneralizedTime even in a list that uses UTCTime.
constexpr int64_t kFirstTimeOf2050 = 2524608000;

// The flag passed on is true only for a list whose thisUpdate was UTCTime (kind 1) and a time
// before 2050: with kind 1, 2524607999 gives true and 2524608000 gives false, so that time is
// written as GeneralizedTime.
int32_t listTime(int64_t value, int32_t kind, NodePtr &out) {
    return timeElement(value, kind == 1 && value < kFirstTimeOf2050, out);
}

// crlExtensions [0] EXPLICIT Extensions: the Extensions SEQUENCE inside.
int32_t readCrlExtensions(const Tlv &m, NodePtr &out) {
    // 0xA0 is the context-specific constructed identifier for [0]; any other member in the
    // position after the revoked entries is refused here.
    if (m.ident != 0xA0) return ASN1_ERR_TAG;
    Tlv inner;
    // parseExact makes the [0] content exactly one element, so octets trailing the Extensions
    // SEQUENCE give an error instead of being dropped.
    const int32_t rc = parseExact(m.content, inner);
    return rc != 0 ? rc : rejoined(inner, kTagSequence, out);
}

// 0x17 is UTCTime and 0x18 GeneralizedTime, the two forms a CRL time may take.
bool isTime(const Tlv &t) {
    return t.ident == 0x17 || t.ident == 0x18;
}

// Walks the TBSCertList members with one index: an optional version, then signature, issuer and
// thisUpdate, then nextUpdate, revokedCertificates and the [0] extensions, each optional and
// recognised only by its identifier. Fields and has_ flags are stored as each member passes, so a
// failure part way leaves the earlier ones set on t.
int32_t decodeTbs(View der, TBSCertList &t) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    size_t i = 0;
    // The version is present only when the first member is an INTEGER; otherwise version_number
    // keeps whatever t already holds.
    if (i < m.size() && m[i].ident == kTagInteger)
        t.version_number = static_cast<int32_t>(integerValue(m[i++]));
    // After the version at least signature, issuer and thisUpdate must remain; two members with no
    // version give kBadMembers.
    if (m.size() < i + 3) return kBadMembers;
    NodePtr signature, issuer;
    rc = rejoined(m[i++], kTagSequence, signature);
    if (rc == 0) rc = rejoined(m[i++], kTagSequence, issuer);
    if (rc != 0) return rc;
    store(t.signature, std::move(signature));
    store(t.issuer, std::move(issuer));
    const Tlv &thisUpdate = m[i++];
    rc = readTimeValue(thisUpdate, t.this_update);
    if (rc != 0) return rc;
    // Records the form thisUpdate used, 1 for UTCTime and 0 for GeneralizedTime, so the writer
    // emits both times in that form.
    t.time_kind = thisUpdate.ident == 0x17 ? 1 : 0;
    if (i < m.size() && isTime(m[i])) {
        rc = readTimeValue(m[i++], t.next_update);
        if (rc != 0) return rc;
        t.has_next_update = 1;
    }
    // A SEQUENCE (0x30) in this position can only be revokedCertificates, since the extensions
    // arrive tagged [0].
    if (i < m.size() && m[i].ident == 0x30) {
        NodePtr revoked;
        rc = rejoined(m[i++], kTagSequence, revoked);
        if (rc != 0) return rc;
        store(t.revoked_certificates, std::move(revoked));
        t.has_revoked_certificates = 1;
    }
    // Whatever member comes next is taken as the extensions; readCrlExtensions refuses it unless
    // it is [0].
    if (i < m.size()) {
        NodePtr extensions;
        rc = readCrlExtensions(m[i++], extensions);
        if (rc != 0) return rc;
        store(t.crl_extensions, std::move(extensions));
        t.has_extensions = 1;
    }
    // A member after the extensions makes the whole TBS fail: seven members ending in [0] take i
    // to 7 and succeed, an eighth gives kBadMembers.
    return i == m.size() ? 0 : kBadMembers;
}

// All parts of an entry are built first and stored only when every one succeeded, so a failed
// entry leaves e unchanged.
int32_t decodeEntry(View der, RevokedCertificate &e) {
    std::vector<Tlv> m;
    int32_t rc = sequenceMembers(der, m);
    if (rc != 0) return rc;
    if (m.size() != 2 && m.size() != 3) return kBadMembers;
    NodePtr serial, date, extensions;
    rc = kept(m[0], kTagInteger, serial);
    if (rc == 0) rc = rewrittenTime(m[1], date);
    if (rc == 0 && m.size() == 3) rc = rejoined(m[2], kTagSequence, extensions);
    if (rc != 0) return rc;
    store(e.user_certificate, std::move(serial));
    store(e.revocation_date, std::move(date));
    // extensions stays null for a two-member entry, so has_extensions is raised only when a third
    // member was parsed.
    if (extensions) {
        store(e.crl_entry_extensions, std::move(extensions));
        e.has_extensions = 1;
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t ASN1_CRL_CreateCertificateList(CertificateList **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CRL_CreateTbsCertList(TBSCertList **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}
int32_t ASN1_CRL_CreateRevokedCertificate(RevokedCertificate **out) {
    return createRecord(out, ASN1_ERR_RECORD_MEMORY);
}

// freeRecord is handed each member that holds a node: the TBS part, the algorithm and the
// signature value.
void ASN1_CRL_FreeCertificateList(CertificateList *l) {
    freeRecord(l, {&CertificateList::tbs_cert_list, &CertificateList::signature_algorithm,
                   &CertificateList::signature_value});
}
void ASN1_CRL_FreeTbsCertList(TBSCertList *t) {
    freeRecord(t, {&TBSCertList::signature, &TBSCertList::issuer, &TBSCertList::revoked_certificates,
                   &TBSCertList::crl_extensions});
}
void ASN1_CRL_FreeRevokedCertificate(RevokedCertificate *e) {
    freeRecord(e, {&RevokedCertificate::user_certificate, &RevokedCertificate::revocation_date,
                   &RevokedCertificate::crl_entry_extensions});
}

// A null der is accepted only together with der_len 0, as an empty input.
int32_t ASN1_CRL_CertificateListDecode(const unsigned char *der, uint32_t der_len, CertificateList **out) {
    if (!out || (!der && der_len)) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<CertificateList, ASN1_CRL_FreeCertificateList>(
        viewOf(der, der_len), out, ASN1_CRL_CreateCertificateList, [](View v, CertificateList &l) {
            return decodeSigned(v, l.tbs_cert_list, l.signature_algorithm, l.signature_value);
        });
}

int32_t ASN1_CRL_TbsCertListDecode(const Anybuf *element, TBSCertList **out) {
    if (!element || !out) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<TBSCertList, ASN1_CRL_FreeTbsCertList>(viewOf(element), out,
                                                               ASN1_CRL_CreateTbsCertList, decodeTbs);
}

int32_t ASN1_CRL_RevokedCertificateDecode(const Anybuf *element, RevokedCertificate **out) {
    if (!element || !out) return ASN1_ERR_NULL_RECORD;
    return decodeRecord<RevokedCertificate, ASN1_CRL_FreeRevokedCertificate>(
        viewOf(element), out, ASN1_CRL_CreateRevokedCertificate, decodeEntry);
}

int32_t ASN1_CRL_CertificateListWriteData(const CertificateList *l, Anybuf **out) {
    if (!l || !out) return ASN1_ERR_NULL_RECORD;
    return writeSequenceOf({l->tbs_cert_list, l->signature_algorithm, l->signature_value}, out);
}

int32_t ASN1_CRL_TbsCertListWriteData(const TBSCertList *t, Anybuf **out) {
    if (!t || !out) return ASN1_ERR_NULL_RECORD;
    // The extensions are required before any other field is looked at, and their absence returns
    // ASN1_ERR_NULL_ARG rather than ASN1_ERR_NULL_RECORD.
    if (!t->crl_extensions) return ASN1_ERR_NULL_ARG;
    // revoked_certificates must be present only when its flag is 1; a stored node with the flag 0
    // is not written.
    if (!t->signature || !t->issuer || (t->has_revoked_certificates == 1 && !t->revoked_certificates))
        return ASN1_ERR_NULL_RECORD;
    // The version is the INTEGER's own value (1 for a v2 list); 0 leaves it out, as for v1.
    NodePtr version, thisUpdate, nextUpdate, extensions;
    // The local NodePtrs own the parts built here and release them on every return, while the
    // record's own nodes are only borrowed for writeSequenceOf.
    if (t->version_number != 0) {
        Anybuf *v = nullptr;
        const int32_t rc = ASN1_WriteInteger(static_cast<uint32_t>(t->version_number), &v);
        if (rc != 0) return rc;
        version.reset(v);
    }
    // Both times use the time_kind taken from thisUpdate, so a UTCTime list writes nextUpdate as
    // UTCTime too unless it falls in 2050 or later.
    int32_t rc = listTime(t->this_update, t->time_kind, thisUpdate);
    if (rc == 0 && t->has_next_update == 1) rc = listTime(t->next_update, t->time_kind, nextUpdate);
    if (rc != 0) return rc;
    Anybuf *tagged = nullptr;
    // Wraps the stored Extensions SEQUENCE in explicit tag [0], the form readCrlExtensions expects
    // on the way back in.
    rc = ASN1_WriteExplicit(t->crl_extensions, 0, &tagged);
    if (rc != 0) return rc;
    extensions.reset(tagged);
    // Null entries are the optional parts left out: no version when version_number is 0, no
    // nextUpdate without its flag, no revoked list without its flag.
    return writeSequenceOf(
        {version.get(), t->signature, t->issuer, thisUpdate.get(), nextUpdate.get(),
         t->has_revoked_certificates == 1 ? t->revoked_certificates : nullptr, extensions.get()},
        out);
}

int32_t ASN1_CRL_RevokedCertificateWriteData(const RevokedCertificate *e, Anybuf **out) {
    if (!e || !out || !e->user_certificate || !e->revocation_date) return ASN1_ERR_NULL_RECORD;
    // Entry extensions are written only when has_extensions is 1, even if a node is stored while
    // the flag is 0.
    const bool extensions = e->has_extensions == 1;
    if (extensions && !e->crl_entry_extensions) return ASN1_ERR_NULL_RECORD;
    return writeSequenceOf(
        {e->user_certificate, e->revocation_date, extensions ? e->crl_entry_extensions : nullptr}, out);
}

int32_t ASN1_CRL_SetCertificateListTBSCertList(CertificateList *l, const Anybuf *tbs) {
    return setRejoined(l, &CertificateList::tbs_cert_list, tbs, kTagSequence, ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_CRL_SetCertificateListAlgorithmIdentifier(CertificateList *l, const Anybuf *algorithm) {
    return setRejoined(l, &CertificateList::signature_algorithm, algorithm, kTagSequence,
                       ASN1_ERR_NULL_RECORD);
}
// The signature value goes through setWrapped, with no SEQUENCE tag to check, unlike the other two
// members.
int32_t ASN1_CRL_SetCertificateListSignatureValue(CertificateList *l, const Anybuf *bits) {
    return setWrapped(l, &CertificateList::signature_value, bits, ASN1_ERR_NULL_RECORD);
}

// Stores the INTEGER's own value unchecked; the writer leaves the version out when it is 0.
int32_t ASN1_CRL_TbsCertListSetVersion(TBSCertList *t, int32_t version) {
    if (!t) return ASN1_ERR_NULL_RECORD;
    t->version_number = version;
    return 0;
}
int32_t ASN1_CRL_TbsCertListSetSignatureAlgorithmIdentifier(TBSCertList *t, const Anybuf *algorithm) {
    return setRejoined(t, &TBSCertList::signature, algorithm, kTagSequence, ASN1_ERR_NULL_RECORD);
}
int32_t ASN1_CRL_TbsCertListSetIssuer(TBSCertList *t, const Anybuf *name) {
    return setRejoined(t, &TBSCertList::issuer, name, kTagSequence, ASN1_ERR_NULL_RECORD);
}

// The time_kind stored here governs both thisUpdate and nextUpdate in the writer, so this is the
// only setter that chooses UTCTime (1) or GeneralizedTime for the list.
int32_t ASN1_CRL_TbsCertListSetThisUpdate(TBSCertList *t, const int64_t *time_value, int32_t time_kind) {
    if (!t || !time_value) return ASN1_ERR_NULL_RECORD;
    t->this_update = *time_value;
    t->time_kind = time_kind;
    return 0;
}

int32_t ASN1_CRL_TbsCertListSetNextUpdate(TBSCertList *t, const int64_t *time_value) {
    if (!t || !time_value) return ASN1_ERR_NULL_RECORD;
    t->next_update = *time_value;
    t->has_next_update = 1;  // a list that names a next update must also write it
    return 0;
}

// has_revoked_certificates is raised only when the node was stored, so this path never leaves the
// flag set without a node.
int32_t ASN1_CRL_TbsCertListSetRevokedCertificates(TBSCertList *t, const Anybuf *sequence) {
    const int32_t rc =
        setRejoined(t, &TBSCertList::revoked_certificates, sequence, kTagSequence, ASN1_ERR_NULL_RECORD);
    if (rc == 0) t->has_revoked_certificates = 1;
    return rc;
}

// has_extensions is set on success, but the TBS writer tests crl_extensions itself and not this
// flag.
int32_t ASN1_CRL_TbsCertListSetCrlExtensions(TBSCertList *t, const Anybuf *extensions) {
    const int32_t rc =
        setRejoined(t, &TBSCertList::crl_extensions, extensions, kTagSequence, ASN1_ERR_NULL_RECORD);
    if (rc == 0) t->has_extensions = 1;
    return rc;
}

int32_t ASN1_CRL_SetRevokedCertificateCertificateSerialNumber(RevokedCertificate *e, const Anybuf *integer) {
    return setWrapped(e, &RevokedCertificate::user_certificate, integer, ASN1_ERR_NULL_RECORD);
}

// The date goes through rewrittenTime like a decoded entry's date, so a set and a decoded
// revocationDate take the same form.
int32_t ASN1_CRL_SetRevokedCertificateRevocationDate(RevokedCertificate *e, const Anybuf *time_element) {
    if (!e || !time_element) return ASN1_ERR_NULL_RECORD;
    Tlv t;
    NodePtr date;
    int32_t rc = parseArgument(time_element, t);
    if (rc == 0) rc = rewrittenTime(t, date);
    if (rc == 0) store(e->revocation_date, std::move(date));
    return rc;
}

// The flag is raised only on success, and the entry writer tests this flag before writing the
// extensions.
int32_t ASN1_CRL_SetRevokedCertificateCrlEntryExtensions(RevokedCertificate *e, const Anybuf *extensions) {
    const int32_t rc = setRejoined(e, &RevokedCertificate::crl_entry_extensions, extensions, kTagSequence,
                                   ASN1_ERR_NULL_RECORD);
    if (rc == 0) e->has_extensions = 1;
    return rc;
}

}  // extern "C"
