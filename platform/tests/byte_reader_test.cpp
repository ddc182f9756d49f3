/*
 * Exercises ByteReader: big- and little-endian integers, byte views and copies, limited
 * sub-readers and fixed-width decimal and hex digits. Throughout, a read that does not fit fails
 * and leaves both the reader's position and the output variable as they were.
 */
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"

#include <gtest/gtest.h>

#include <vector>

using platform::ByteReader;

TEST(ByteReader, ReadsAndNeverPassesTheEnd) {
    const std::vector<uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05};
    ByteReader r(bytes);
    uint16_t v16 = 0;
    ASSERT_TRUE(r.readU16BE(v16));
    EXPECT_EQ(v16, 0x0102);
    uint32_t v32 = 0xdeadbeef;
    EXPECT_FALSE(r.readU32BE(v32));  // only 3 left: fails without moving
    EXPECT_EQ(v32, 0xdeadbeefu);
    EXPECT_EQ(r.remaining(), 3u);
    std::span<const uint8_t> view;
    // Four of the three octets left is refused without moving, so the three-octet read after it
    // still starts at 0x03 and view[2] is 0x05.
    EXPECT_FALSE(r.readBytes(4, view));
    ASSERT_TRUE(r.readBytes(3, view));
    EXPECT_EQ(view[2], 0x05);
    uint8_t b;
    EXPECT_FALSE(r.readU8(b));
    EXPECT_FALSE(r.skip(1));
    EXPECT_TRUE(r.skip(0));
}

// What ByteWriter writes little-endian reads back; a short read fails without moving.
TEST(ByteReader, LittleEndianMatchesTheWriter) {
    uint8_t room[7];
    platform::ByteWriter w(room, sizeof room);
    // Four octets from putU32LE and three from putUnsignedLE fill the seven-octet room exactly.
    w.putU32LE(0x01020304).putUnsignedLE(0xABCDEF, 3);
    ASSERT_FALSE(w.overflowed());
    ByteReader r(w.written());
    uint32_t v32 = 0;
    ASSERT_TRUE(r.readU32LE(v32));
    EXPECT_EQ(v32, 0x01020304u);
    EXPECT_FALSE(r.readU32LE(v32));
    EXPECT_EQ(r.remaining(), 3u);
    uint64_t v = 0;
    // Nine octets are more than the three left, so this fails and the three-octet read after it
    // starts where this one did.
    EXPECT_FALSE(r.readUnsignedLE(9, v));
    ASSERT_TRUE(r.readUnsignedLE(3, v));
    EXPECT_EQ(v, 0xABCDEFu);
}

TEST(ByteReader, SubReaderIsLimited) {
    const std::vector<uint8_t> bytes{0xAA, 0xBB, 0xCC};
    ByteReader r(bytes), sub;
    // The sub-reader takes two octets and the parent moves past them; the sub-reader's copyBytes
    // cannot reach the parent's last octet.
    ASSERT_TRUE(r.readReader(2, sub));
    EXPECT_EQ(sub.remaining(), 2u);
    EXPECT_EQ(r.remaining(), 1u);
    uint8_t out[3];
    EXPECT_FALSE(sub.copyBytes(3, out));
    EXPECT_TRUE(sub.copyBytes(2, out));
    EXPECT_EQ(out[1], 0xBB);
}

TEST(ByteReader, FixedWidthDigits) {
    struct Case {
        const char *text;
        size_t width;
        bool hex;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0042", 4, false, true, 42}, {"00ff", 4, true, true, 255}, {"00FF", 4, true, true, 255},
        {"12a4", 4, false, false, 0}, {"12", 4, false, false, 0},   {"-001", 4, false, false, 0},
    };
    for (const auto &c : cases) {
        ByteReader r{std::string_view(c.text)};
        uint64_t v = 0;
        // The failing cases are a non-digit inside a decimal field, text shorter than the width,
        // and a leading sign; each leaves all of the text unread.
        const bool ok = c.hex ? r.readHex(c.width, v) : r.readDecimal(c.width, v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(v, c.value) << c.text;
        } else {
            EXPECT_EQ(r.remaining(), std::string_view(c.text).size()) << c.text;
        }
    }
}

TEST(ByteReader, NullDataIsEmpty) {
    // A null pointer with a nonzero length reads as empty, not as ten octets.
    ByteReader r(nullptr, 10);
    EXPECT_TRUE(r.empty());
}
