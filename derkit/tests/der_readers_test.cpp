// DER element readers and the splitting of SEQUENCE and SET: content rules, length checks and
// every way an element can fail to add up.
#include "test_util.h"

#include <gtest/gtest.h>

using namespace derkit_test;

namespace {

// Result of one reader call: the status, the content octets and the tag and unused-bit count taken
// from the output node. On failure only rc is filled in, so content is empty and tag and unused
// stay 0.
struct Read {
    int32_t rc;
    Bytes content;
    uint32_t tag = 0, unused = 0;
};
// Runs ASN1_ReadOctetString on a node and copies out the fields a test compares. On a nonzero
// status it also checks that no output node was produced.
Read readOctets(const AnyPtr &e) {
    Anybuf *out = nullptr;
    const int32_t rc = ASN1_ReadOctetString(e.get(), &out);
    // Ownership is taken before the status check, so the output node is released on both the
    // success path and the failure path.
    AnyPtr owned(out);
    if (rc != 0) {
        EXPECT_EQ(out, nullptr);
        return {rc, {}};
    }
    return {rc, bytesOf(out), out->tag, out->unused_bits};
}

}  // namespace

// Status -1 marks forms the reader refuses: indefinite length, more than four length octets and a
// multi-octet identifier. Status -2 marks a length that does not match the octets present. For
// example, "04 03 AA BB" claims 3 content octets but only 2 follow. With "04 84 FF FF FF FF AA",
// four length octets are an accepted form, but the length is far beyond the one octet that
// remains.
TEST(DerRead, LengthsMustAddUp) {
    const struct {
        const char *der;
        int32_t rc;
        const char *content;
    } cases[] = {
        {"04 02 AA BB", 0, "AA BB"},
        {"04 81 02 AA BB", 0, "AA BB"},  // a long form that is not minimal still reads
        {"04 03 AA BB", -2, ""},         // one octet missing
        {"04 01 AA BB", -2, ""},         // one octet left over
        {"04 82 00", -2, ""},            // length octets cut short
        {"04", -2, ""},
        {"", -2, ""},
        {"04 80 AA BB 00 00", -1, ""},           // indefinite form
        {"04 85 00 00 00 00 02 AA BB", -1, ""},  // more than four length octets
        {"04 84 FF FF FF FF AA", -2, ""},        // a huge length over a short buffer
        {"1F 81 01 00", -1, ""},                 // multi-octet identifier
    };
    for (const auto &c : cases) {
        const Read r = readOctets(element(hex(c.der)));
        EXPECT_EQ(r.rc, c.rc) << c.der;
        // Content is only defined after a successful read, so it is compared only then.
        if (c.rc == 0) {
            EXPECT_EQ(toHex(r.content), norm(c.content)) << c.der;
        }
    }
}

TEST(DerRead, BitStringAndIntegerContentRules) {
    // 66 content octets: the unused-bits octet is dropped; 72: kept (taken as a raw value).
    Bytes key = cat(hex("03 42 00 04"), Bytes(64, 0x11));
    // Header 03 42 gives 66 content octets: 00, 04 and 64 × 0x11. The BIT STRING reader drops the
    // leading unused-bits octet and returns 65 octets that start with 04.
    AnyPtr k = element(key);
    // The input node's unused-bit count is set to 5 while the dropped content octet is 00, so the
    // value seen on the output node can only have come from the node.
    k->unused_bits = 5;
    Anybuf *out = nullptr;
    ASSERT_EQ(ASN1_ReadBitString(k.get(), &out), 0);
    AnyPtr read(out);
    EXPECT_EQ(read->length, 65u);
    EXPECT_EQ(read->bytes[0], 0x04);
    EXPECT_EQ(read->unused_bits, 5u);  // copied from the node
    EXPECT_EQ(read->tag, 3u);

    // Header 03 48 gives 72 content octets: 00, 30 and 70 × 0x22. At this size the to-bytes reader
    // keeps the leading 00, so len is 72 and buf[0] is 0x00. buf has 80 octets so that all 72 fit.
    AnyPtr raw = element(cat(hex("03 48 00 30"), Bytes(70, 0x22)));
    unsigned char buf[80];
    uint32_t len = 0;
    ASSERT_EQ(ASN1_ReadBitStringToBytes(raw.get(), buf, &len), 0);
    EXPECT_EQ(len, 72u);
    EXPECT_EQ(buf[0], 0x00);

    // The node's tag decides: the same octets under another tag keep every octet.
    key[0] = 0x04;
    // With the identifier changed to OCTET STRING and the length left at 66, every content octet
    // comes back, including the leading 00.
    EXPECT_EQ(readOctets(element(key)).content.size(), 66u);

    // A leading 00 is removed only when the octet after it has its high bit set: "00 80 01" gives
    // "80 01". "00 7F", a lone "00" and a negative "80" all come back unchanged.
    const struct {
        const char *der, *content;
    } ints[] = {
        {"02 03 00 80 01", "80 01"},
        {"02 02 00 7F", "00 7F"},
        {"02 01 00", "00"},
        {"02 01 80", "80"},
    };
    // buf and len are reused from the BIT STRING check above. 80 octets is ample room for these
    // values.
    for (const auto &c : ints) {
        AnyPtr e = element(hex(c.der));
        ASSERT_EQ(ASN1_ReadIntegerArrayToBytes(e.get(), buf, &len), 0);
        EXPECT_EQ(toHex(buf, len), norm(c.content)) << c.der;
    }
}

// Every typed reader accepts a UTF8String element, whatever type its name suggests. The node
// readers must return the same three content octets, and the to-bytes readers the same bytes.
TEST(DerRead, AllTypedReadersAgree) {
    using ToNode = int32_t (*)(const Anybuf *, Anybuf **);
    using ToBytes = int32_t (*)(const Anybuf *, unsigned char *, uint32_t *);
    const ToNode nodes[] = {ASN1_ReadBmpString,       ASN1_ReadCharString,   ASN1_ReadEnumerated,
                            ASN1_ReadIa5String,       ASN1_ReadIntegerArray, ASN1_ReadOctetString,
                            ASN1_ReadPrintableString, ASN1_ReadUTF8String};
    const ToBytes bytes[] = {ASN1_ReadCharStringToBytes,  ASN1_ReadIa5StringToBytes,
                             ASN1_ReadOctetStringToBytes, ASN1_ReadPrintableStringToBytes,
                             ASN1_ReadUTF8StringToBytes,  ASN1_ReadObjectIdToBytes};
    // Tag 0x0C with 3 content octets. buf in the to-bytes loop is exactly 3 octets, so each reader
    // writes no more than the content.
    AnyPtr e = element(hex("0C 03 41 42 43"));
    for (ToNode f : nodes) {
        Anybuf *out = nullptr;
        ASSERT_EQ(f(e.get(), &out), 0);
        AnyPtr o(out);
        EXPECT_EQ(toHex(o.get()), "41 42 43");
        EXPECT_EQ(o->tag, 12u);  // from the identifier, not the reader's name
    }
    for (ToBytes f : bytes) {
        unsigned char buf[3];
        uint32_t len = 0;
        ASSERT_EQ(f(e.get(), buf, &len), 0);
        EXPECT_EQ(toHex(buf, len), "41 42 43");
    }
    // This element claims 4 content octets where only 3 follow, so every node reader must report
    // -2. Each node reader must also reject a null node with ASN1_ERR_NULL_ARG.
    AnyPtr bad = element(hex("0C 04 41 42 43"));
    for (ToNode f : nodes) {
        Anybuf *out = nullptr;
        EXPECT_EQ(f(bad.get(), &out), -2);
        EXPECT_EQ(f(nullptr, &out), ASN1_ERR_NULL_ARG);
    }
}

// Each case is a BMP element and the GB2312 octets expected from it. In the first case, the 16-bit
// units 00 41 and 00 42 give one octet each and the two other units give two octets each, so 4
// units become 6 octets.
TEST(DerRead, BmpStringToGb2312) {
    const struct {
        const char *der, *text;
    } cases[] = {
        {"1E 08 00 41 4E 2D 65 87 00 42", "41 D6 D0 CE C4 42"},
        {"1E 02 D8 3D", "00 00"},  // no GB2312 character
        {"1E 03 00 41 4E", "41"},  // an odd last octet is no unit
        {"1E 00", ""},
    };
    for (const auto &c : cases) {
        AnyPtr e = element(hex(c.der));
        unsigned char buf[16];
        // len starts at 99, so the empty case proves the reader writes 0 instead of leaving the
        // length as it was.
        uint32_t len = 99;
        ASSERT_EQ(ASN1_ReadBmpStringToBytes(e.get(), buf, &len), 0) << c.der;
        EXPECT_EQ(toHex(buf, len), norm(c.text)) << c.der;
    }
}

// ReadInteger treats the content as unsigned: "02 01 FF" gives 255, not -1. Empty content gives 0.
// Longer content keeps only its last four octets: "01 02 03 04 05 06" gives 0x03040506. ENUMERATED
// (tag 0x0A) is read the same way as INTEGER.
TEST(DerRead, ScalarsAndObjectIds) {
    const struct {
        const char *der;
        uint32_t value;
    } ints[] = {
        {"02 01 FF", 255},
        {"02 02 00 80", 128},
        {"02 02 00 05", 5},
        {"02 00", 0},
        {"02 05 00 FF FF FF FF", 0xFFFFFFFF},
        {"02 06 01 02 03 04 05 06", 0x03040506},
        {"0A 01 03", 3},
    };
    for (const auto &c : ints) {
        AnyPtr e = element(hex(c.der));
        uint32_t v = 0;
        ASSERT_EQ(ASN1_ReadInteger(e.get(), &v), 0) << c.der;
        EXPECT_EQ(v, c.value) << c.der;
    }
    uint32_t v = 0;
    // This element claims 2 content octets with only 1 present, so the read fails with -2.
    EXPECT_EQ(ASN1_ReadInteger(element(hex("02 02 01")).get(), &v), -2);

    unsigned char b = 0;
    // BOOLEAN content is returned as the raw octet 0xFF, not normalised to 1. An empty BOOLEAN is
    // rejected with -2.
    ASSERT_EQ(ASN1_ReadBoolean(element(hex("01 01 FF")).get(), &b), 0);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(ASN1_ReadBoolean(element(hex("01 00")).get(), &b), -2);

    // The ObjectId keeps its kind, its tag and the content octets without the header. Writing it
    // back must reproduce the original encoding exactly.
    ObjectId *oid = nullptr;
    ASSERT_EQ(ASN1_ReadObjectId(element(hex("06 08 2A 81 1C CF 55 01 82 2D")).get(), &oid), 0);
    EXPECT_EQ(oid->kind, 6);
    EXPECT_EQ(oid->tag, 6u);
    EXPECT_EQ(toHex(oid->bytes, oid->length), "2A 81 1C CF 55 01 82 2D");
    Anybuf *written = nullptr;
    ASSERT_EQ(ASN1_WriteObjectId(oid, &written), 0);
    AnyPtr w(written);
    EXPECT_EQ(toHex(w.get()), "06 08 2A 81 1C CF 55 01 82 2D");
    // An ObjectId is not an Anybuf and is not held by AnyPtr, so it is released with its own free
    // function.
    ASN1_FreeObjectID(oid);
}

// Status -2 means the outer length does not match the buffer, -1 means a member does not fit or
// uses the indefinite form, and -7 means the identifier is not the requested SEQUENCE or SET. For
// example, "30 06 02 01 05 04 01 AA" splits its 6 content octets into 3 + 3, giving two members.
TEST(DerSplit, SequenceAndSetMembers) {
    const struct {
        const char *der;
        uint32_t want;  // 16 SEQUENCE, 17 SET
        int32_t rc;
        size_t members;
    } cases[] = {
        {"30 00", 16, 0, 0},
        {"30 06 02 01 05 04 01 AA", 16, 0, 2},
        {"31 03 02 01 05", 17, 0, 1},
        {"30 07 02 01 05 04 01 AA", 16, -2, 0},  // outer length one more than present
        {"30 05 02 01 05 04 01 AA", 16, -2, 0},  // octets after the element
        {"30 06 02 01 05 04 05 AA", 16, -1, 0},  // a member claims more than is left
        {"30 03 02 05 01", 16, -1, 0},
        {"30 01 02", 16, -1, 0},           // member header cut short
        {"30 04 02 80 00 00", 16, -1, 0},  // indefinite member
        {"31 03 02 01 05", 16, -7, 0},     // SET where a SEQUENCE is required
        {"30 03 02 01 05", 17, -7, 0},
        {"04 00", 16, -7, 0},
        {"30 80 00 00", 16, -1, 0},
        {"", 16, -2, 0},
    };
    for (const auto &c : cases) {
        const Bytes der = hex(c.der);
        AnyPtr e = element(der);
        // The non-null sentinel shows whether the output pointer is written on failure. The reader
        // must leave it untouched.
        Anybuf *list = reinterpret_cast<Anybuf *>(1);
        int32_t rc = c.want == 16 ? ASN1_ReadSequence(e.get(), &list) : ASN1_ReadSet(e.get(), &list);
        // The list is owned only on success, so the sentinel is never passed to the deleter.
        AnyPtr owned(rc == 0 ? list : nullptr);
        EXPECT_EQ(rc, c.rc) << c.der;
        if (rc == 0) {
            EXPECT_EQ(listLength(list), c.members) << c.der;
        } else {
            EXPECT_EQ(list, reinterpret_cast<Anybuf *>(1)) << "no list on failure: " << c.der;
        }
        // The raw-bytes entry points take the whole DER buffer instead of a node. They must give
        // the same status and member count, and an empty list when they fail.
        Anybuf *list2 = nullptr;
        const uint32_t n = static_cast<uint32_t>(der.size());
        rc = c.want == 16 ? ASN1_WriteSequenceFromDERBytes(der.data(), n, &list2)
                          : ASN1_WriteSetFromDERData(der.data(), n, &list2);
        AnyPtr owned2(list2);
        EXPECT_EQ(rc, c.rc) << "bytes form: " << c.der;
        EXPECT_EQ(listLength(list2), rc == 0 ? c.members : 0);
    }

    // Members are complete encodings with their tags and back links.
    Anybuf *list = nullptr;
    // The 11 content octets split as 3 + 4 + 4. The constructed [0] member is returned whole and
    // not opened, and the BIT STRING member keeps its leading 00.
    ASSERT_EQ(ASN1_ReadSequence(element(hex("30 0B 02 01 05 A0 02 05 00 03 02 00 FF")).get(), &list), 0);
    AnyPtr owned(list);
    ASSERT_EQ(listLength(list), 3u);
    EXPECT_EQ(toHex(list), "02 01 05");
    EXPECT_EQ(list->tag, 2u);
    EXPECT_EQ(list->next->tag, 0xA0u);
    EXPECT_EQ(toHex(list->next), "A0 02 05 00");
    EXPECT_EQ(list->next->next->tag, 3u);
    // Members form a doubly linked list: each prev points to the member before it, and the head's
    // prev is null.
    EXPECT_EQ(list->next->next->prev, list->next);
    EXPECT_EQ(list->prev, nullptr);
    // The head node's storage field is expected to be 2.
    EXPECT_EQ(list->storage, 2);
}

// ReadExplicit removes the outer [n] wrapper and returns the inner element with its own header.
// The tag it reports is the whole identifier octet, 0xA0, not the tag number.
TEST(DerTagging, ReadExplicitAndImplicit) {
    Anybuf *inner = nullptr;
    uint32_t tag = 0;
    ASSERT_EQ(ASN1_ReadExplicit(element(hex("A0 03 02 01 05")).get(), &inner, &tag), 0);
    AnyPtr in(inner);
    EXPECT_EQ(toHex(in.get()), "02 01 05");
    EXPECT_EQ(tag, 0xA0u);
    unsigned char buf[8];
    uint32_t len = 0;
    ASSERT_EQ(ASN1_ReadExplicitToBytes(element(hex("A3 02 05 00")).get(), buf, &len, &tag), 0);
    EXPECT_EQ(toHex(buf, len), "05 00");
    EXPECT_EQ(tag, 0xA3u);
    // The wrapper claims 4 content octets where only 3 follow, so the read fails with -2.
    EXPECT_EQ(ASN1_ReadExplicit(element(hex("A0 04 02 01 05")).get(), &inner, &tag), -2);

    // ReadImplicit reports the tag number in the low bits. A primitive element gives one node: an
    // odd number drops the leading unused-bits octet and an even number keeps every octet. A
    // constructed element is split into member nodes, the same way as a SEQUENCE.
    const struct {
        const char *der;
        int32_t rc;
        uint32_t number;
        const char *content;  // primitive: the value; constructed: members joined
        size_t members;
    } cases[] = {
        {"81 03 00 AA BB", 0, 1, "AA BB", 1},  // odd number: unused-bits octet dropped
        {"82 02 AA BB", 0, 2, "AA BB", 1},
        {"A3 00", 0, 3, "", 0},  // empty constructed: null list
        {"A1 06 02 01 05 04 01 AA", 0, 1, "02 01 05 04 01 AA", 2},
        {"A1 05 02 01 05 04 05", -1, 0, "", 0},  // member overruns
        {"81 00", 0, 1, "", 1},
        {"81 03 00 AA", -2, 0, "", 0},
    };
    for (const auto &c : cases) {
        // The sentinel output and number 99 show which fields a successful call writes. Failed
        // cases are skipped before ownership is taken.
        Anybuf *out = reinterpret_cast<Anybuf *>(1);
        uint32_t number = 99;
        const int32_t rc = ASN1_ReadImplicit(element(hex(c.der)).get(), &out, &number);
        EXPECT_EQ(rc, c.rc) << c.der;
        if (rc != 0) continue;
        AnyPtr owned(out);
        EXPECT_EQ(number, c.number) << c.der;
        EXPECT_EQ(listLength(out), c.members) << c.der;
        Bytes joined;
        // Joins each node's content in list order. Constructed members are full encodings, so the
        // joined octets equal the original content.
        for (const Anybuf *n = out; n; n = n->next) joined = cat(joined, bytesOf(n));
        EXPECT_EQ(toHex(joined), norm(c.content)) << c.der;
        // For a primitive identifier (bit 0x20 clear), the node's tag must equal the whole
        // identifier octet, for example 0x81.
        if (out && !(hex(c.der)[0] & 0x20)) {
            EXPECT_EQ(out->tag, uint32_t{hex(c.der)[0]});
        }
    }
}
