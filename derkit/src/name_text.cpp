/*
 * Turns a DER Name into display text. nameText splits the Name SEQUENCE into RDN SETs and reads
 * each SET's first attribute with firstAttribute. It converts the value with valueText, into
 * GB2312 or as copied octets, and feeds the type prefix, the value and a space to LimitedText.
 * Each value is first cut to X509_NAME_VALUE_MAX, then the whole text is cut to the caller's
 * limit, and both cuts go through cutBetweenCharacters. An RDN whose value does not convert still
 * adds its prefix and space. rdnValueText applies the same per-value conversion and cut to a
 * single value.
 */
#include "name_text.h"

#include "record_common.h"

#include <algorithm>
#include <array>
#include <vector>

namespace derkit::names {

namespace {

using rec::kTagBmpString;
using rec::kTagIa5String;
using rec::kTagPrintableString;
using rec::kTagUtf8String;

// oid holds up to nine OID content octets, of which oidLength are used; it is compared with the
// content, not the whole element.
struct Prefix {
    uint8_t oid[9];
    size_t oidLength;
    std::string_view text;
};

// Tested in this order; types outside the table get no prefix.
const std::array<Prefix, 8> kPrefixes = {{
    {{0x55, 0x04, 0x0A}, 3, "O="},
    {{0x55, 0x04, 0x0B}, 3, "OU="},
    {{0x55, 0x04, 0x03}, 3, "CN="},
    {{0x55, 0x04, 0x06}, 3, "C="},
    {{0x55, 0x04, 0x08}, 3, "ST="},
    {{0x55, 0x04, 0x07}, 3, "L="},
    {{0x55, 0x04, 0x14}, 3, "Tel="},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, "email="},
}};

std::string_view prefixOf(View oid) {
    for (const Prefix &p : kPrefixes)
        if (std::equal(oid.begin(), oid.end(), p.oid, p.oid + p.oidLength)) return p.text;
    return {};
}

// One character: ASCII as itself, anything else as its two GB2312 octets.
bool appendGb2312(uint32_t codePoint, std::string &out) {
    // Zero is refused so that no NUL octet enters the text.
    if (codePoint == 0) return false;
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
        return true;
    }
    // A zero result from unitoc is treated as no mapping and fails the value.
    const uint32_t gb = unitoc(codePoint);
    if (gb == 0) return false;
    // High octet first, then low octet.
    out.push_back(static_cast<char>(gb >> 8));
    out.push_back(static_cast<char>(gb & 0xFF));
    return true;
}

bool utf8ToGb2312(View v, std::string &out) {
    for (size_t at = 0; at < v.size();) {
        uint32_t cp = 0;
        // At most six octets are offered, so utf8ToUni never reads past the view; it returns the
        // octets it consumed.
        const size_t avail = std::min<size_t>(v.size() - at, 6);
        const int32_t used = utf8ToUni(v.data() + at, static_cast<int32_t>(avail), &cp);
        // A non-positive count or an unmappable character fails the whole value; the partial text
        // is discarded because valueText only moves it to out on success.
        if (used <= 0 || !appendGb2312(cp, out)) return false;
        at += static_cast<size_t>(used);
    }
    return true;
}

bool bmpToGb2312(View v, std::string &out) {
    // BMP units are two big-endian octets each, so an odd length is malformed.
    if (v.size() % 2 != 0) return false;
    platform::ByteReader r(v);
    uint16_t unit = 0;
    while (r.readU16BE(unit))
        if (!appendGb2312(unit, out)) return false;
    return true;
}

bool copied(View v, ValueForm form, std::string &out) {
    // Only the Text form refuses embedded NULs; Octets copies them.
    if (form == ValueForm::Text && std::find(v.begin(), v.end(), 0) != v.end()) return false;
    out.assign(v.begin(), v.end());
    return true;
}

// Appends pieces up to a limit; the first piece that does not fit is cut and ends the text.
class LimitedText {
  public:
    // limit_ - text_.size() cannot underflow because add never appends more than the remaining
    // room. Example: limit 8 with 7 octets held, piece "O=" gives n = 1, so "O" is appended, full_
    // is set and later pieces are dropped.
    explicit LimitedText(size_t limit) : limit_(limit) {}
    void add(std::string_view piece, bool doubleByte) {
        if (full_) return;
        const size_t n = cutBetweenCharacters(piece, limit_ - text_.size(), doubleByte);
        text_.append(piece.substr(0, n));
        full_ = n < piece.size();
    }
    // Moves the text out, so call it once, after the last add.
    std::string take() { return std::move(text_); }

  private:
    size_t limit_;
    std::string text_;
    bool full_ = false;
};

}  // namespace

bool valueText(const Tlv &value, ValueForm form, std::string &out, bool &doubleByte) {
    // Clearing first means a failure, or a type with no text, leaves out empty.
    out.clear();
    doubleByte = false;
    std::string text;
    bool ok = true;
    switch (value.ident) {
        case kTagUtf8String:
            // In Octets form a UTF8String is copied unconverted and doubleByte stays false.
            if (form == ValueForm::Octets) {
                ok = copied(value.content, form, text);
            } else {
                ok = utf8ToGb2312(value.content, text);
                doubleByte = true;
            }
            break;
        case kTagBmpString:
            // BMPString is converted in both forms.
            ok = bmpToGb2312(value.content, text);
            doubleByte = true;
            break;
        case kTagPrintableString:
        case kTagIa5String:
            ok = copied(value.content, form, text);
            break;
        default:
            return true;  // other string types give no text
    }
    // out is assigned only on success.
    if (ok) out = std::move(text);
    return ok;
}

size_t cutBetweenCharacters(std::string_view text, size_t limit, bool doubleByte) {
    // Example: "a", one two-octet character, then "b" is 4 octets. With limit 2 and doubleByte,
    // the walk stops at 1 because the two-octet character would end at 3.
    if (text.size() <= limit) return text.size();
    if (!doubleByte) return limit;
    size_t at = 0;
    while (at < text.size()) {
        // In GB2312 text an octet at or above 0x80 starts a two-octet character.
        const size_t width = static_cast<uint8_t>(text[at]) < 0x80 ? 1 : 2;
        if (at + width > limit) break;
        at += width;
    }
    return at;
}

int32_t firstAttribute(const Tlv &rdn, Tlv &oid, Tlv &value, bool &empty) {
    // 0x31 is the identifier of a constructed universal SET.
    if (rdn.ident != 0x31) return ASN1_ERR_TAG;
    platform::ByteReader r(rdn.content);
    empty = r.empty();
    // For an empty SET, oid and value are left untouched.
    if (empty) return 0;
    Tlv attribute;
    // Only the first member is read; any further attributes in the SET are not examined.
    int32_t rc = readTlv(r, attribute, ASN1_ERR_FORM);
    if (rc != 0) return rc;
    if (attribute.ident != 0x30) return ASN1_ERR_TAG;
    std::vector<Tlv> parts;
    rc = splitMembers(attribute.content, parts);
    if (rc != 0) return rc;
    if (parts.size() != 2) return rec::kBadMembers;
    if (parts[0].ident != rec::kTagOid) return ASN1_ERR_TAG;
    oid = parts[0];
    value = parts[1];
    return 0;
}

int32_t nameText(View name, size_t limit, std::string &out) {
    if (name.empty() || name[0] != 0x30) return ASN1_ERR_TAG;
    std::vector<Tlv> rdns;
    int32_t rc = splitConstructed(name, kTagSequence, rdns);
    if (rc != 0) return rc;
    LimitedText text(limit);
    for (const Tlv &rdn : rdns) {
        Tlv oid, value;
        bool empty = false;
        rc = firstAttribute(rdn, oid, value, empty);
        // A malformed RDN fails the whole name, and out is not touched.
        if (rc != 0) return rc;
        if (empty) continue;
        std::string valueOctets;
        bool doubleByte = false;
        // Failed conversions and types without text both end as an empty value, so the RDN still
        // adds its prefix and the trailing space.
        if (!valueText(value, ValueForm::Text, valueOctets, doubleByte)) valueOctets.clear();
        valueOctets.resize(cutBetweenCharacters(valueOctets, X509_NAME_VALUE_MAX, doubleByte));
        text.add(prefixOf(oid.content), false);
        text.add(valueOctets, doubleByte);
        text.add(" ", false);
    }
    out = text.take();
    return 0;
}

std::string rdnValueText(const Tlv &value) {
    std::string text;
    bool doubleByte = false;
    // Failure gives an empty string, as nameText does for that value.
    if (!valueText(value, ValueForm::Text, text, doubleByte)) return {};
    text.resize(cutBetweenCharacters(text, X509_NAME_VALUE_MAX, doubleByte));
    return text;
}

}  // namespace derkit::names
