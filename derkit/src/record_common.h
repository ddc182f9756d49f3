// Shared pieces of the record codecs (certificates, requests, revocation lists, extended
// certificates, seals): records allocated for C callers, element fields replaced whole, the checks
// a decoder applies to a member before it keeps it, and the setter bodies every family repeats.
//
// Members are kept as they are encoded wherever re-reading and re-writing them would give the
// same octets for well-formed DER: that way a decoded record writes back byte for byte, and no
// member changes meaning on the way (a negative INTEGER, a BIT STRING of any length).
#pragma once

#include "der_core.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

namespace derkit::rec {

inline constexpr uint32_t kTagBoolean = 1, kTagOctetString = 4, kTagNull = 5, kTagOid = 6,
                          kTagUtf8String = 12, kTagPrintableString = 19, kTagIa5String = 22, kTagUtcTime = 23,
                          kTagGeneralizedTime = 24, kTagBmpString = 30;

// A required member is missing, or members follow where none may.
inline constexpr int32_t kBadMembers = ASN1_ERR_FORM;

// ---- Records --------------------------------------------------------------------------------

template <class T, void (*Free)(T *)>
struct RecordDeleter {
    void operator()(T *p) const { Free(p); }
};
template <class T, void (*Free)(T *)>
using RecordPtr = std::unique_ptr<T, RecordDeleter<T, Free>>;

// A zeroed record for a C caller, released with free() by its Free function.
template <class T>
int32_t createRecord(T **out, int32_t memoryStatus) {
    if (!out) return ASN1_ERR_NULL_ARG;
    T *record = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (!record) return memoryStatus;
    *out = record;
    return 0;
}

// Fills a new record from der with decode(der, record); the record goes to *out only when the
// whole decode succeeds, otherwise it is freed with whatever it holds.
template <class T, void (*Free)(T *), class Decode>
int32_t decodeRecord(View der, T **out, int32_t (*create)(T **), Decode decode) {
    T *raw = nullptr;
    int32_t rc = create(&raw);
    if (rc != 0) return rc;
    RecordPtr<T, Free> record(raw);
    rc = guarded(ASN1_ERR_FORM, [&] { return decode(der, *record); });
    if (rc == 0) *out = record.release();
    return rc;
}

// Frees every element of a record and the record itself.
template <class T>
void freeRecord(T *record, std::initializer_list<Anybuf * T::*> fields) {
    if (!record) return;
    for (Anybuf *T::*f : fields) ASN1_FreeAnybuf(record->*f);
    std::free(record);
}

// Replaces a field's element, freeing the one it held.
inline void store(Anybuf *&field, NodePtr node) {
    ASN1_FreeAnybuf(field);
    field = node.release();
}

// ---- Members --------------------------------------------------------------------------------

// The members of bytes that must be exactly one SEQUENCE.
int32_t sequenceMembers(View der, std::vector<Tlv> &members);

// A copy of one parsed element, tagged by its identifier.
NodePtr copyOf(const Tlv &t);
// A node holding the given encoding, tagged by its identifier.
NodePtr nodeOf(const Bytes &der);

// Makers: each checks a member and puts a new element node in out, or returns a status.
// A SEQUENCE (tag 16) or SET (17) split into its members and joined again.
int32_t rejoined(const Tlv &t, uint32_t tag, NodePtr &out);
// An element of the given universal tag kept as it is encoded.
int32_t kept(const Tlv &t, uint32_t tag, NodePtr &out);
// A BIT STRING kept as encoded, its unused-bits count recorded on the node.
int32_t keptBitString(const Tlv &t, NodePtr &out);
// The time value of a UTCTime or GeneralizedTime element.
int32_t readTimeValue(const Tlv &t, int64_t &value);
// A UTCTime or GeneralizedTime read and written again in the same kind.
int32_t rewrittenTime(const Tlv &t, NodePtr &out);

// A BIT STRING's value: the content after the unused-bits octet.
View bitStringValue(const Tlv &t);
// Reads an INTEGER content as ASN1_ReadInteger does: low 32 bits, no sign extension.
uint32_t integerValue(const Tlv &t);

// Dotted decimal text to object identifier content octets; false on malformed text.
bool oidContentOf(const char *text, uint32_t len, Bytes &content);

// A signed structure SEQUENCE { SEQUENCE, SEQUENCE, BIT STRING } (certificate, request, list,
// extended certificate): its three members, checked and kept.
int32_t decodeSigned(View der, Anybuf *&body, Anybuf *&algorithm, Anybuf *&signature);

// One well-formed element held by an argument node.
int32_t parseArgument(const Anybuf *arg, Tlv &t);

// ---- Writers --------------------------------------------------------------------------------

// SEQUENCE of the given elements in order, null ones left out.
int32_t writeSequenceOf(std::initializer_list<const Anybuf *> fields, Anybuf **out);

// A time element: UTCTime when utc, else GeneralizedTime.
int32_t timeElement(int64_t value, bool utc, NodePtr &out);

// ---- Setter bodies --------------------------------------------------------------------------

// The argument re-split and joined again as a SEQUENCE (16) or SET (17).
int32_t rejoinedArgument(const Anybuf *arg, uint32_t tag, NodePtr &out);
// The argument kept as the one element it holds.
int32_t wrappedArgument(const Anybuf *arg, NodePtr &out);

template <class R>
int32_t setRejoined(R *record, Anybuf *R::*field, const Anybuf *arg, uint32_t tag, int32_t nullStatus) {
    if (!record || !arg) return nullStatus;
    NodePtr node;
    const int32_t rc = rejoinedArgument(arg, tag, node);
    if (rc == 0) store(record->*field, std::move(node));
    return rc;
}

template <class R>
int32_t setWrapped(R *record, Anybuf *R::*field, const Anybuf *arg, int32_t nullStatus) {
    if (!record || !arg) return nullStatus;
    NodePtr node;
    const int32_t rc = wrappedArgument(arg, node);
    if (rc == 0) store(record->*field, std::move(node));
    return rc;
}

// A primitive element of the given identifier over caller octets.
template <class R>
int32_t setPrimitive(R *record, Anybuf *R::*field, uint8_t ident, const unsigned char *bytes, uint32_t len,
                     int32_t nullStatus) {
    if (!record || (!bytes && len)) return nullStatus;
    NodePtr node = newElementNode(ident, nullptr, viewOf(bytes, len));
    if (!node) return ASN1_ERR_FORM;
    store(record->*field, std::move(node));
    return 0;
}

// An INTEGER of a 32-bit number taken as unsigned, as ASN1_WriteInteger writes it.
template <class R>
int32_t setInteger(R *record, Anybuf *R::*field, uint32_t value, int32_t nullStatus) {
    if (!record) return nullStatus;
    Anybuf *node = nullptr;
    const int32_t rc = ASN1_WriteInteger(value, &node);
    if (rc == 0) store(record->*field, NodePtr(node));
    return rc;
}

}  // namespace derkit::rec
