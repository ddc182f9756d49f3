// The frame header and the protocol object that makes and reads messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "linkfw/api_framework.h"
#include "linkfw/frame.h"

namespace {

// Serializes a header into a fresh array so each test can patch bytes of a valid frame.
std::array<uint8_t, linkfw::kHeaderSize> headerOf(const linkfw::FrameHeader &h) {
    std::array<uint8_t, linkfw::kHeaderSize> bytes{};
    linkfw::writeHeader(h, bytes);
    return bytes;
}

// 0x010203 lands big-endian in bytes 4 to 7 as 00 01 02 03. Reading it back restores every field,
// and fifteen bytes are too short to yield a header.
TEST(Frame, HeaderRoundTripsWithTypeAtOffsetTen) {
    linkfw::FrameHeader h;
    h.type = 0xA7;
    h.bodyLength = 0x010203;
    h.extra = {9, 8, 7, 6};
    const auto bytes = headerOf(h);
    EXPECT_EQ(bytes[10], 0xA7);
    EXPECT_EQ(bytes[4], 0x00);
    EXPECT_EQ(bytes[5], 0x01);
    EXPECT_EQ(bytes[7], 0x03);
    linkfw::FrameHeader back;
    ASSERT_EQ(linkfw::readHeader(bytes, back), linkfw::HeaderResult::ok);
    EXPECT_EQ(back.type, 0xA7);
    EXPECT_EQ(back.bodyLength, 0x010203u);
    EXPECT_EQ(back.extra, h.extra);
    EXPECT_FALSE(back.heartbeat());
    EXPECT_EQ(linkfw::readHeader(std::span<const uint8_t>(bytes.data(), 15), back),
              linkfw::HeaderResult::needMore);
}

// Each case patches one byte of an otherwise valid header, and readHeader must then refuse it. For
// "body over the limit", byte 4 is the top byte of the length, turning 4 into 0x7F000004.
TEST(Frame, MalformedHeadersAreRefused) {
    linkfw::FrameHeader base;
    base.type = 1;
    base.bodyLength = 4;
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"magic", 0, 'X'},
        {"version", 2, 2},
        {"unknown flag", 3, 0x02},
        {"protocol", 8, 4},
        {"reserved 9", 9, 1},
        {"reserved 11", 11, 1},
        {"body over the limit", 4, 0x7F},
        {"heartbeat with a body", 3, linkfw::kFlagHeartbeat},
    };
    for (const Case &c : cases) {
        auto bytes = headerOf(base);
        bytes[c.offset] = c.value;
        linkfw::FrameHeader out;
        EXPECT_EQ(linkfw::readHeader(bytes, out), linkfw::HeaderResult::malformed) << c.what;
    }
    // A length of exactly KIVO_PMX_BODY_MAX is accepted, so the limit is inclusive.
    base.bodyLength = KIVO_PMX_BODY_MAX;
    linkfw::FrameHeader out;
    EXPECT_EQ(linkfw::readHeader(headerOf(base), out), linkfw::HeaderResult::ok);
}

// Messages come from calloc inside create, so they are released with std::free, not delete.
struct MsgFree {
    void operator()(kivo_pmx_msg_t *m) const { std::free(m); }
};
using Msg = std::unique_ptr<kivo_pmx_msg_t, MsgFree>;

// An unknown protocol type gives no object. A PMX message is exactly header then body, so writing
// through body() shows up right after the header bytes.
TEST(Protocol, MessagesAreTheFrameBytes) {
    EXPECT_EQ(kivo_protocol_dao_init_by_type(2), nullptr);
    kivo_protocol_dao_t *dao = kivo_protocol_dao_init_by_type(KIVO_PROTOCOL_PMX);
    ASSERT_NE(dao, nullptr);

    Msg m(dao->create(dao, 42, 5, 0));
    ASSERT_TRUE(m);
    std::memcpy(dao->body(dao, m.get()), "hello", 5);
    EXPECT_EQ(dao->body_len(dao, m.get()), 5u);
    const auto *bytes = reinterpret_cast<const uint8_t *>(m.get());
    EXPECT_EQ(bytes[KIVO_PMX_TYPE_OFFSET], 42);
    EXPECT_EQ(dao->body(dao, m.get()), bytes + KIVO_PMX_HEADER_SIZE);
    linkfw::FrameHeader h;
    ASSERT_EQ(linkfw::readHeader(std::span<const uint8_t>(bytes, KIVO_PMX_HEADER_SIZE), h),
              linkfw::HeaderResult::ok);
    EXPECT_EQ(h.bodyLength, 5u);

    // The heartbeat size makes an empty heartbeat frame whose extra octets the caller fills.
    Msg beat(dao->create(dao, 3, KIVO_PMX_SIZE_HEARTBEAT, 0));
    ASSERT_TRUE(beat);
    EXPECT_EQ(dao->body_len(dao, beat.get()), 0u);
    uint8_t *extra = kivo_protocol_dao_pmx_get_extra(dao, beat.get());
    EXPECT_EQ(extra, reinterpret_cast<uint8_t *>(beat.get()) + KIVO_PMX_EXTRA_OFFSET);
    ASSERT_EQ(linkfw::readHeader(std::span<const uint8_t>(reinterpret_cast<uint8_t *>(beat.get()), 16), h),
              linkfw::HeaderResult::ok);
    EXPECT_TRUE(h.heartbeat());

    // Out-of-range type, an oversize body and non-zero flags each fail with null. A null message
    // yields a null body and a zero length rather than a crash.
    EXPECT_EQ(dao->create(dao, 256, 1, 0), nullptr);
    EXPECT_EQ(dao->create(dao, 1, KIVO_PMX_BODY_MAX + 1, 0), nullptr);
    EXPECT_EQ(dao->create(dao, 1, 1, 1), nullptr);
    EXPECT_EQ(dao->body(dao, nullptr), nullptr);
    EXPECT_EQ(dao->body_len(dao, nullptr), 0u);
    kivo_protocol_dao_free(dao);
}

}  // namespace
