// Distinguished names as the text callers show and compare: for each RDN its first attribute, a
// prefix by type ("CN=", "O=" ...), the value in GB2312 and a space. Values that GB2312 cannot
// hold are left out whole rather than copied raw, and every cut falls between two characters.
#pragma once

#include "der_core.h"

#include <string>

namespace derkit::names {

// How a value is given back. Text: UTF8String and BMPString in GB2312, PrintableString and
// IA5String as they are, and no NUL anywhere (it would cut the text short for C callers).
// Octets: UTF8String, PrintableString and IA5String as they are, BMPString in GB2312.
enum class ValueForm { Text, Octets };

// One attribute value element in the given form. False when the value does not convert (a
// character GB2312 lacks, malformed UTF-8 or BMP); true with nothing for string types that give
// no text. doubleByte tells whether the result is GB2312, whose characters may take two octets.
bool valueText(const Tlv &value, ValueForm form, std::string &out, bool &doubleByte);

// The longest prefix of text of at most limit octets that ends between two characters.
size_t cutBetweenCharacters(std::string_view text, size_t limit, bool doubleByte);

// The first AttributeTypeAndValue of an RDN SET: its OID and value elements. empty is set for a
// SET without members.
int32_t firstAttribute(const Tlv &rdn, Tlv &oid, Tlv &value, bool &empty);

// The name text of a Name SEQUENCE, cut to limit octets.
int32_t nameText(View name, size_t limit, std::string &out);

// A value's text as the RDN reader gives it: converted, cut to the per-value limit; empty when
// it does not convert.
std::string rdnValueText(const Tlv &value);

}  // namespace derkit::names
