/*
 * Exercises ByteWriter: writes land in order until the first one that does not fit, after which
 * the writer stays failed and writes nothing more. reserve hands out room that counts as written,
 * and integer and digit fields refuse values their width cannot hold. textOf turns the written
 * span into a string for comparison.
 */
#include "platform/byte_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::ByteWriter;

namespace {

std::string textOf(const ByteWriter &w) {
    const auto bytes = w.written();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ByteWriter, WritesInOrderAndStopsAtTheFirstOverflow) {
    std::vector<uint8_t> room(8, '.');
    // The vector has eight octets but the writer is given six, so the trailing dots show nothing
    // lands past the stated capacity.
    ByteWriter w(room.data(), 6);
    w.putText("ab").putU8('c');
    EXPECT_EQ(w.remaining(), 3u);
    // "ab" and "c" take three of six, leaving three, so the four octets of "defg" overflow as a
    // whole.
    w.putText("defg");  // does not fit: nothing of it lands
    EXPECT_TRUE(w.overflowed());
    w.putU8('x');  // would fit, but the writer has failed
    EXPECT_EQ(textOf(w), "abc");
    // Once overflowed, remaining reads 0 although three octets were never used.
    EXPECT_EQ(w.remaining(), 0u);
    EXPECT_EQ(std::string(room.begin(), room.end()), "abc.....");

    ByteWriter exact(room.data(), 3);
    exact.putText("xyz").putText("");
    EXPECT_FALSE(exact.overflowed());
    EXPECT_EQ(exact.remaining(), 0u);
    // Writing zero octets into a full writer is not an overflow; filling one more octet is.
    exact.putBytes(nullptr, 0);
    EXPECT_FALSE(exact.overflowed()) << "nothing more fits, and nothing more was asked";
    exact.fill('0', 1);
    EXPECT_TRUE(exact.overflowed());

    ByteWriter none;
    EXPECT_EQ(none.capacity(), 0u);
    EXPECT_TRUE(none.putU8(1).overflowed());
    // A null buffer counts as no room, whatever size comes with it.
    ByteWriter null(nullptr, 100);
    EXPECT_EQ(null.capacity(), 0u);
}

TEST(ByteWriter, ReserveHandsOutRoomOnce) {
    uint8_t room[4] = {};
    ByteWriter w(room, sizeof room);
    // reserve counts its three octets as written at once and returns a span into the buffer, so
    // writes through it land in room; the second reserve, two against one left, fails the writer.
    auto first = w.reserve(3);
    ASSERT_EQ(first.size(), 3u);
    first[0] = 7;
    EXPECT_TRUE(w.reserve(2).empty());
    EXPECT_TRUE(w.overflowed());
    EXPECT_EQ(w.size(), 3u);
    EXPECT_EQ(room[0], 7);
}

TEST(ByteWriter, IntegersAndDigitsRefuseValuesTheirFieldCannotHold) {
    struct Case {
        const char *what;
        void (*write)(ByteWriter &);
        bool ok;
        std::string bytes;
    } cases[] = {
        {"u16", [](ByteWriter &w) { w.putU16BE(0x0102); }, true, "\x01\x02"},
        {"u32be", [](ByteWriter &w) { w.putU32BE(0x01020304); }, true, "\x01\x02\x03\x04"},
        {"u32le", [](ByteWriter &w) { w.putU32LE(0x01020304); }, true, "\x04\x03\x02\x01"},
        {"3 octets", [](ByteWriter &w) { w.putUnsignedBE(0xABCDEF, 3); }, true, "\xAB\xCD\xEF"},
        {"too wide", [](ByteWriter &w) { w.putUnsignedBE(0x1000000, 3); }, false, ""},
        {"8 octets", [](ByteWriter &w) { w.putUnsignedLE(~0ull, 8); }, true, std::string(8, '\xFF')},
        {"width 0", [](ByteWriter &w) { w.putUnsignedBE(0, 0); }, false, ""},
        {"width 9", [](ByteWriter &w) { w.putUnsignedBE(0, 9); }, false, ""},
        {"D4", [](ByteWriter &w) { w.putDecimal(68, 4); }, true, "0068"},
        {"D4 full", [](ByteWriter &w) { w.putDecimal(9999, 4); }, true, "9999"},
        {"D4 over", [](ByteWriter &w) { w.putDecimal(10000, 4); }, false, ""},
        {"X3", [](ByteWriter &w) { w.putHex(0x7FF, 3); }, true, "7FF"},
        {"X3 over", [](ByteWriter &w) { w.putHex(0x1000, 3); }, false, ""},
        {"X16", [](ByteWriter &w) { w.putHex(~0ull, 16); }, true, std::string(16, 'F')},
        {"D17", [](ByteWriter &w) { w.putDecimal(1, 17); }, false, ""},
        {"digits past the room", [](ByteWriter &w) { w.putText("123456789012345").putDecimal(1, 2); }, false,
         "123456789012345"},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh sixteen-octet writer, so one case's overflow cannot carry into
        // the next. The cases show widths of 1 to 8 octets accepted and 0 or 9 refused, digit
        // fields up to 16 accepted and 17 refused, and a value too wide for its field refused with
        // nothing written.
        uint8_t room[16];
        ByteWriter w(room, sizeof room);
        c.write(w);
        EXPECT_EQ(!w.overflowed(), c.ok) << c.what;
        EXPECT_EQ(textOf(w), c.bytes) << c.what;
    }
}
