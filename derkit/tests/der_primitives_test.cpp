// DER element writers, lists and constructed values, object identifier text and times.
#include "test_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace derkit_test;

namespace {

// Takes ownership of what a writer stored through its out-parameter (read after the call).
AnyPtr take(int32_t rc, Anybuf **out) {
    // This uses EXPECT rather than ASSERT, so whatever the writer stored is still owned and freed
    // even when rc is wrong.
    EXPECT_EQ(rc, 0);
    return AnyPtr(*out);
}

AnyPtr octets(const Bytes &value) {
    Anybuf *a = nullptr;
    // Passing &a rather than a lets take read the pointer only after the writer has filled it.
    return take(ASN1_WriteOctetStringFromBytes(value.data(), static_cast<uint32_t>(value.size()), &a), &a);
}

AnyPtr valueNode(const Bytes &value, uint32_t type) {
    Anybuf *a = nullptr;
    // type becomes the node's tag, which DerLists shows is cut to its low eight bits.
    return take(ASN1_CreateAnybuf(value.data(), static_cast<uint32_t>(value.size()), type, &a), &a);
}

}  // namespace

TEST(DerLength, ShortAndLongForms) {
    // Lengths up to 127 fit in one octet; beyond that, 0x81 to 0x84 say how many length octets
    // follow. Example: 300 is 0x012C, so the header is 82 01 2C.
    const struct {
        size_t length;
        const char *header;
    } cases[] = {
        {0, "04 00"},
        {127, "04 7F"},
        {128, "04 81 80"},
        {200, "04 81 C8"},
        {255, "04 81 FF"},
        {256, "04 82 01 00"},
        {300, "04 82 01 2C"},
        {0xFFFF, "04 82 FF FF"},
        {0x10000, "04 83 01 00 00"},
        {0xFFFFFF, "04 83 FF FF FF"},
        {0x1000000, "04 84 01 00 00 00"},
    };
    for (const auto &c : cases) {
        const Bytes want = hex(c.header);
        // The largest case builds a content of 16 MiB of 0x5A octets.
        AnyPtr e = octets(Bytes(c.length, 0x5A));
        // length covers the identifier and length octets as well as the content.
        ASSERT_EQ(e->length, want.size() + c.length) << c.length;
        EXPECT_EQ(toHex(e->bytes, want.size()), toHex(want)) << c.length;
        EXPECT_EQ(e->tag, 4u);
    }
}

TEST(DerInteger, FromBytesKeepsZerosAndAddsSignOctet) {
    // A 00 sign octet is added only when the first octet has its top bit set. Leading zeros given
    // by the caller stay, so 00 80 is not extended, and an empty input gives an empty INTEGER.
    const struct {
        const char *value, *element;
    } cases[] = {
        {"80 01", "02 03 00 80 01"},    {"7F", "02 01 7F"}, {"00 80", "02 02 00 80"},
        {"00 00 01", "02 03 00 00 01"}, {"", "02 00"},      {"FF FF", "02 03 00 FF FF"},
    };
    for (const auto &c : cases) {
        const Bytes v = hex(c.value);
        Anybuf *a = nullptr;
        AnyPtr e = take(ASN1_WriteIntegerArrayFromBytes(v.data(), static_cast<uint32_t>(v.size()), &a), &a);
        EXPECT_EQ(toHex(e.get()), norm(c.element)) << c.value;
        EXPECT_EQ(e->tag, 2u);

        // The value-node form must produce the same element as the bytes form.
        AnyPtr node = valueNode(v, 2);
        Anybuf *b = nullptr;
        AnyPtr same = take(ASN1_WriteIntegerArray(node.get(), &b), &b);
        EXPECT_EQ(toHex(same.get()), norm(c.element));
    }
    // Reading gives the value back without the sign octet.
    AnyPtr e = element(hex("02 03 00 80 01"));
    unsigned char out[8];
    uint32_t len = 0;
    // Reading strips the sign octet that the writer added.
    ASSERT_EQ(ASN1_ReadIntegerArrayToBytes(e.get(), out, &len), 0);
    EXPECT_EQ(toHex(out, len), "80 01");
}

TEST(DerInteger, FromUnsigned32) {
    // The encoding is minimal, with a sign octet wherever the top bit would be set: 0x80 needs 00
    // 80, 0x7FFF fits in two octets and 0x8000 needs three.
    const struct {
        uint32_t value;
        const char *element;
    } cases[] = {
        {0, "02 01 00"},
        {0x7F, "02 01 7F"},
        {128, "02 02 00 80"},
        {0xFF, "02 02 00 FF"},
        {0x100, "02 02 01 00"},
        {0x7FFF, "02 02 7F FF"},
        {0x8000, "02 03 00 80 00"},
        {0xFFFF, "02 03 00 FF FF"},
        {0x10000, "02 03 01 00 00"},
        {0x7FFFFF, "02 03 7F FF FF"},
        {0x800000, "02 04 00 80 00 00"},
        {0xFFFFFF, "02 04 00 FF FF FF"},
        {0x1000000, "02 04 01 00 00 00"},
        {0x7FFFFFFF, "02 04 7F FF FF FF"},
        {0x80000000, "02 05 00 80 00 00 00"},
        {0xFFFFFFFF, "02 05 00 FF FF FF FF"},
    };
    for (const auto &c : cases) {
        Anybuf *a = nullptr;
        AnyPtr e = take(ASN1_WriteInteger(c.value, &a), &a);
        EXPECT_EQ(toHex(e.get()), norm(c.element)) << c.value;

        unsigned char *bytes = nullptr;
        uint32_t *count = nullptr;
        // Asn1LowIntToChar allocates both the content octets and the count, and each is released
        // with ASN1_FreeBytes.
        ASSERT_EQ(Asn1LowIntToChar(c.value, &bytes, &count), 0);
        // Every content here is at most five octets, so it starts after two header octets.
        EXPECT_EQ(toHex(bytes, *count), toHex(e->bytes + 2, e->length - 2));
        ASN1_FreeBytes(bytes);
        ASN1_FreeBytes(count);

        uint32_t back = 0;
        ASSERT_EQ(ASN1_ReadInteger(e.get(), &back), 0);
        EXPECT_EQ(back, c.value);
    }
}

TEST(DerWriters, IdentifiersAndValueForms) {
    const Bytes v = hex("41 42");
    using FromBytes = int32_t (*)(const unsigned char *, uint32_t, Anybuf **);
    using FromNode = int32_t (*)(const Anybuf *, Anybuf **);
    // Each string writer has a bytes form and a value-node form; ENUMERATED has only the node
    // form.
    const struct {
        FromBytes bytesForm;
        FromNode nodeForm;
        const char *element;
        uint32_t tag;
    } cases[] = {
        {ASN1_WriteBmpStringFromBytes, ASN1_WriteBmpString, "1E 02 41 42", 30},
        {ASN1_WriteCharStringFromBytes, ASN1_WriteCharString, "13 02 41 42", 19},
        {ASN1_WriteIa5StringFromBytes, ASN1_WriteIa5String, "16 02 41 42", 22},
        {ASN1_WriteOctetStringFromBytes, ASN1_WriteOctetString, "04 02 41 42", 4},
        {ASN1_WriteUTF8StringFromBytes, ASN1_WriteUTF8String, "0C 02 41 42", 12},
        {ASN1_WriteBitStringFromBytes, ASN1_WriteBitString, "03 03 00 41 42", 3},
        {nullptr, ASN1_WriteEnumerated, "0A 02 41 42", 10},
    };
    AnyPtr node = valueNode(v, 0);
    for (const auto &c : cases) {
        Anybuf *a = nullptr;
        if (c.bytesForm) {
            AnyPtr e = take(c.bytesForm(v.data(), 2, &a), &a);
            EXPECT_EQ(toHex(e.get()), norm(c.element));
            EXPECT_EQ(e->tag, c.tag);
            // The bytes forms are expected to record storage 2.
            EXPECT_EQ(e->storage, 2);
        }
        AnyPtr e2 = take(c.nodeForm(node.get(), &a), &a);
        EXPECT_EQ(toHex(e2.get()), norm(c.element));
        // Each node form rejects a null value node.
        EXPECT_EQ(c.nodeForm(nullptr, &a), ASN1_ERR_NULL_ARG);
    }

    // PrintableString: the node's tag 30 or the flag 0 choose BMPString.
    Anybuf *a = nullptr;
    AnyPtr bmpNode = valueNode(v, 30);
    EXPECT_EQ(toHex(take(ASN1_WritePrintableString(bmpNode.get(), &a), &a).get()), "1E 02 41 42");
    EXPECT_EQ(toHex(take(ASN1_WritePrintableString(node.get(), &a), &a).get()), "13 02 41 42");
    EXPECT_EQ(toHex(take(ASN1_WritePrintableStringFromBytes(1, v.data(), 2, &a), &a).get()), "13 02 41 42");
    EXPECT_EQ(toHex(take(ASN1_WritePrintableStringFromBytes(0, v.data(), 2, &a), &a).get()), "1E 02 41 42");

    // BIT STRING value nodes carry their unused-bits count into the element.
    node->unused_bits = 3;
    AnyPtr bits = take(ASN1_WriteBitString(node.get(), &a), &a);
    // Example: unused_bits 3 becomes the first content octet, so 41 42 yields 03 03 03 41 42, and
    // the result node records the 3 as well.
    EXPECT_EQ(toHex(bits.get()), "03 03 03 41 42");
    EXPECT_EQ(bits->unused_bits, 3u);

    const unsigned char on = 0x01, odd = 0x37;
    EXPECT_EQ(toHex(take(ASN1_WriteBoolean(&on, &a), &a).get()), "01 01 01");  // not normalised to FF
    EXPECT_EQ(toHex(take(ASN1_WriteBoolean(&odd, &a), &a).get()), "01 01 37");
    EXPECT_EQ(toHex(take(ASN1_WriteNull(&a), &a).get()), "05 00");

    // These are the octets DerObjectId produces from 1.2.156.10197.1.301; the first argument, 6,
    // is the identifier that is written.
    const Bytes oid = hex("2A 81 1C CF 55 01 82 2D");
    EXPECT_EQ(toHex(take(ASN1_WriteObjectIdFromData(6, oid.data(), 8, &a), &a).get()),
              norm("06 08 2A 81 1C CF 55 01 82 2D"));
}

TEST(DerWriters, WrapFormsKeepTheElementAndCheckIt) {
    // A whole element is supplied. -2 marks a length that disagrees with the octets given, empty
    // input included, and -1 a length form that is refused: indefinite, or five length octets.
    const struct {
        const char *der;
        int32_t rc;
        uint32_t tag, unused;
    } cases[] = {
        {"03 02 07 80", 0, 3, 7},
        {"A1 03 02 01 05", 0, 0xA1, 2},   // no type check: the first content octet is taken
        {"03 03 07 80", -2, 0, 0},        // claims one octet more than given
        {"03 02 07 80 00", -2, 0, 0},     // trailing octet
        {"03 80 07 80 00 00", -1, 0, 0},  // indefinite length
        {"03 85 00 00 00 00 01 00", -1, 0, 0},
        {"", -2, 0, 0},
    };
    for (const auto &c : cases) {
        const Bytes der = hex(c.der);
        Anybuf *a = nullptr;
        const int32_t rc = ASN1_WriteBitStringFromDERBytes(der.data(), static_cast<uint32_t>(der.size()), &a);
        AnyPtr e(a);
        ASSERT_EQ(rc, c.rc) << c.der;
        if (rc != 0) {
            // On failure, nothing is handed out.
            EXPECT_EQ(a, nullptr);
            continue;
        }
        // The element is kept octet for octet, and its tag is the identifier octet, 0xA1 in the
        // second case.
        EXPECT_EQ(bytesOf(e.get()), der);
        EXPECT_EQ(e->tag, c.tag);
        // unused_bits is taken from the first content octet even under another identifier: it is
        // 02 in A1 03 02 01 05.
        EXPECT_EQ(e->unused_bits, c.unused);
    }
}

TEST(DerTagging, ExplicitAndImplicit) {
    AnyPtr inner = element(hex("02 01 05"));
    Anybuf *a = nullptr;
    // Explicit tag n becomes the constructed context identifier 0xA0 plus n, which wraps the inner
    // element whole.
    AnyPtr x0 = take(ASN1_WriteExplicit(inner.get(), 0, &a), &a);
    EXPECT_EQ(toHex(x0.get()), "A0 03 02 01 05");
    EXPECT_EQ(x0->tag, 0xA0u);
    const Bytes raw = hex("05 00");
    EXPECT_EQ(toHex(take(ASN1_WriteExplicitFromData(3, raw.data(), 2, &a), &a).get()), "A3 02 05 00");
    // Tag numbers from 31 up would need a multi-octet identifier and are refused with -1.
    EXPECT_EQ(ASN1_WriteExplicit(inner.get(), 31, &a), -1);  // would need a multi-octet identifier

    const struct {
        const char *element;
        uint32_t n;
        const char *implicit;
    } cases[] = {
        {"02 02 00 80", 1, "81 01 80"},           // the sign octet is dropped
        {"02 02 00 7F", 1, "81 02 00 7F"},        // a zero that is no sign octet stays
        {"30 03 02 01 05", 2, "A2 03 02 01 05"},  // constructed stays constructed
        {"31 00", 0, "A0 00"},
        {"03 02 00 AA", 1, "81 02 00 AA"},
    };
    // A primitive element gets 0x80 plus n and a constructed one 0xA0 plus n. Only the content is
    // kept, minus an INTEGER sign octet whose following octet has its top bit set.
    for (const auto &c : cases) {
        AnyPtr e = element(hex(c.element));
        AnyPtr t = take(ASN1_WriteImplicit(e.get(), c.n, &a), &a);
        EXPECT_EQ(toHex(t.get()), norm(c.implicit)) << c.element;
        // The tag of an implicit result equals its identifier octet.
        EXPECT_EQ(t->tag, uint32_t{t->bytes[0]});
    }
}

TEST(DerLists, BuildJoinAndOwnership) {
    Anybuf *a = nullptr;
    // A null list writes an empty SEQUENCE or SET.
    EXPECT_EQ(toHex(take(ASN1_WriteSequence(nullptr, &a), &a).get()), "30 00");
    EXPECT_EQ(toHex(take(ASN1_WriteSet(nullptr, &a), &a).get()), "31 00");

    AnyPtr one = element(hex("02 01 01"));
    // storage is set to 0 to show that list nodes carry it over rather than reset it.
    one->storage = 0;
    Anybuf *list = nullptr;
    ASSERT_EQ(ASN1_CreateSequence(one.get(), &list), 0);
    AnyPtr owned(list);
    {
        AnyPtr two = element(hex("04 01 AA"));
        ASSERT_EQ(ASN1_AddSequence(two.get(), list), 0);
        ASSERT_EQ(ASN1_AddSet(two.get(), list), 0);
    }  // the list holds copies: the added element is gone, the list is intact
    // Three nodes: the first element, then the same second element added twice, once through each
    // add call.
    ASSERT_EQ(listLength(list), 3u);
    EXPECT_EQ(list->storage, 0);  // copied along, not reset
    // Nodes are linked both ways, with each prev pointing at the node before.
    EXPECT_EQ(list->next->prev, list);
    EXPECT_EQ(list->next->next->prev, list->next);

    // Writing concatenates the elements of every node from the given one onward.
    AnyPtr seq = take(ASN1_WriteSequence(list, &a), &a);
    EXPECT_EQ(toHex(seq.get()), "30 09 02 01 01 04 01 AA 04 01 AA");
    // The tag field of a list result holds the universal number, 16 or 17, not the 0x30 or 0x31
    // identifier octet.
    EXPECT_EQ(seq->tag, 16u);
    AnyPtr set = take(ASN1_WriteSet(list->next, &a), &a);  // from any node on
    EXPECT_EQ(toHex(set.get()), "31 06 04 01 AA 04 01 AA");
    EXPECT_EQ(set->tag, 17u);

    EXPECT_EQ(ASN1_CreateAnybuf(nullptr, 3, 4, &a), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(ASN1_AddSequence(one.get(), nullptr), ASN1_ERR_NULL_ARG);
    EXPECT_EQ(ASN1_WriteSequence(list, nullptr), ASN1_ERR_NULL_ARG);
    // Both free functions accept null.
    ASN1_FreeAnybuf(nullptr);
    ASN1_FreeObjectID(nullptr);

    AnyPtr typed = valueNode({1, 2}, 0x1A4);
    EXPECT_EQ(typed->tag, 0xA4u);  // type AND 0xFF
    EXPECT_EQ(typed->unused_bits, 0u);
}

TEST(DerObjectId, DottedText) {
    // Arcs may be separated by dots or by spaces. The first arc must be 0 to 2, the second below
    // 40 unless the first is 2, and each arc must fit in 32 bits. Example: 2.999.3 gives 2*40+999
    // = 1079, which is 8 and 55 in base 128, so 88 37 03.
    const struct {
        const char *text;
        const char *octets;  // nullptr: malformed
    } cases[] = {
        {"1.2.156.10197.1.301", "2A 81 1C CF 55 01 82 2D"},
        {"1 2 156 10197 1 301", "2A 81 1C CF 55 01 82 2D"},
        {"1.2.840.10045.2.1", "2A 86 48 CE 3D 02 01"},
        {"1.2.840.113549.1.1.1", "2A 86 48 86 F7 0D 01 01 01"},
        {"2.999.3", "88 37 03"},
        {"0.39", "27"},
        {"2.5.4.3", "55 04 03"},
        {"1.2.4294967295", "2A 8F FF FF FF 7F"},
        {"3.1", nullptr},
        {"1.40", nullptr},
        {"0.40", nullptr},
        {"1", nullptr},
        {"1.", nullptr},
        {"1.2.", nullptr},
        {"1..2", nullptr},
        {"1.2.a", nullptr},
        {"1-2", nullptr},
        {"1.2.4294967296", nullptr},
        {"12.3", nullptr},
    };
    for (const auto &c : cases) {
        unsigned char out[64];
        // len starts at 777 so that an untouched length is noticed; on success, the return value
        // must equal it.
        uint32_t len = 777;
        const std::string text = c.text;
        const int32_t n = ASN1_OBJECT_a2d(out, &len, text.data(), static_cast<uint32_t>(text.size()));
        if (!c.octets) {
            // A malformed text returns 0.
            EXPECT_EQ(n, 0) << c.text;
            continue;
        }
        ASSERT_GT(n, 0) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(n), len);
        EXPECT_EQ(toHex(out, len), norm(c.octets)) << c.text;
    }
}

TEST(DerTime, WriteUtcAndGeneralized) {
    // UTC time has two year digits and generalized time four; both are written in whole seconds
    // with a trailing Z.
    const struct {
        int64_t t;
        const char *utcText, *generalizedText;
    } cases[] = {
        {0, "700101000000Z", "19700101000000Z"},
        {utc(2049, 12, 31, 23, 59, 59), "491231235959Z", "20491231235959Z"},
        {utc(2000, 2, 29, 12, 0, 1), "000229120001Z", "20000229120001Z"},
        {utc(2099, 12, 31, 23, 59, 59), "991231235959Z", "20991231235959Z"},
    };
    for (const auto &c : cases) {
        Anybuf *a = nullptr;
        AnyPtr u = take(ASN1_WriteUtcTime(&c.t, &a), &a);
        // The content starts after two header octets: identifier 0x17 and one length octet.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(u->bytes + 2), u->length - 2), c.utcText);
        EXPECT_EQ(u->bytes[0], 0x17);
        EXPECT_EQ(u->tag, 23u);
        AnyPtr g = take(ASN1_WriteGeneralizedTime(&c.t, &a), &a);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(g->bytes + 2), g->length - 2), c.generalizedText);
        EXPECT_EQ(g->tag, 24u);
        int64_t back = -1;
        ASSERT_EQ(ASN1_ReadGeneralizedTime(g.get(), &back), 0);
        EXPECT_EQ(back, c.t);
    }
    Anybuf *a = nullptr;
    const int64_t negative = -1, year2100 = utc(2100, 1, 1, 0, 0, 0);
    // Negative times fail with -4. UTC time also fails for 2100, which generalized time still
    // writes.
    EXPECT_EQ(ASN1_WriteUtcTime(&negative, &a), -4);
    EXPECT_EQ(ASN1_WriteGeneralizedTime(&negative, &a), -4);
    EXPECT_EQ(ASN1_WriteUtcTime(&year2100, &a), -4);  // two digits cannot say 2100
    AnyPtr g = take(ASN1_WriteGeneralizedTime(&year2100, &a), &a);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(g->bytes + 2), 15), "21000101000000Z");
}

TEST(DerTime, ReadFixedPositions) {
    // Reading returns -5 when the text breaks the fixed layout (Z position, fractions, extra
    // digits), -7000 for a field that is not a valid digit or date, and -7 when the identifier is
    // not a time type. Two-digit years 49 and 69 read as 20xx, and 70 and 99 as 19xx. Generalized
    // time reads times before the epoch, which writing refuses.
    const struct {
        const char *element;  // identifier then text
        const char *text;
        int32_t rc;
        int64_t t;
    } cases[] = {
        {"17", "491231235959Z", 0, utc(2049, 12, 31, 23, 59, 59)},
        {"17", "700101000000Z", 0, 0},
        {"17", "691231235959Z", 0, utc(2069, 12, 31, 23, 59, 59)},
        {"17", "991231235959Z", 0, utc(1999, 12, 31, 23, 59, 59)},
        {"18", "19691231235959Z", 0, -1},
        {"18", "20240229000000Z", 0, utc(2024, 2, 29, 0, 0, 0)},
        {"17", "491231235959+", -5, 0},
        {"17", "4912312359Z", -5, 0},  // no seconds: 'Z' is not at its place
        {"17", "", -5, 0},
        {"18", "20491231235959.5Z", -5, 0},  // fractions are not accepted
        {"17", "4912312359590Z", -5, 0},
        {"17", "49AB31235959Z", -7000, 0},
        {"17", "491331235959Z", -7000, 0},    // month 13
        {"18", "20230229000000Z", -7000, 0},  // not a leap year
        {"17", "491231245959Z", -7000, 0},
        {"16", "491231235959Z", -7, 0},  // IA5String is no time
    };
    for (const auto &c : cases) {
        Bytes der = hex(c.element);
        // The element is built from the identifier, one length octet holding the text length, and
        // the text itself.
        der.push_back(static_cast<uint8_t>(std::string(c.text).size()));
        for (const char *p = c.text; *p; ++p) der.push_back(static_cast<uint8_t>(*p));
        AnyPtr e = element(der);
        int64_t t = 12345;
        const int32_t rc =
            der[0] == 0x18 ? ASN1_ReadGeneralizedTime(e.get(), &t) : ASN1_ReadUtcTime(e.get(), &t);
        EXPECT_EQ(rc, c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(t, c.t) << c.text;
        }
    }
    // The node's tag decides, whatever its octets say.
    int64_t t = 0;
    AnyPtr gen = element(hex("18 0F 3230343931323331323335393539 5A"));
    EXPECT_EQ(ASN1_ReadUtcTime(gen.get(), &t), -7);
}
