// SM3 and the identity prefix Z, against the standard's examples and OpenSSL's SM3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "openssl_peer.h"
#include "smengine/sm3.h"

namespace {

using peer::Bytes;

// With the defaults (no key, empty identity), cal_sm3 gives plain SM3 of msg, as the no-identity
// test checks. len starts at 0, so the expected 32 must have been written by the call.
Bytes calSm3(const Bytes &msg, const sm2_public_key *pub = nullptr, const std::string &id = "") {
    Bytes out(32);
    uint32_t len = 0;
    EXPECT_EQ(cal_sm3(pub, id.data(), static_cast<int32_t>(id.size()), msg.data(),
                      static_cast<int32_t>(msg.size()), out.data(), &len),
              0);
    EXPECT_EQ(len, 32u);
    return out;
}

Bytes text(const std::string &s) {
    // The string's characters as octets, with no terminator.
    return Bytes(s.begin(), s.end());
}

// Z built by hand from OpenSSL's own curve constants and hashed with OpenSSL's SM3.
Bytes referenceZ(const std::string &id, const sm2_public_key &pub) {
    peer::CurveConstants c = peer::curveConstants();
    size_t bits = id.size() * 8;
    // ENTL is the identity's length in bits as two big-endian octets: a 300-octet ID is 2400 bits
    // = 0x0960, giving 0x09 then 0x60.
    Bytes in = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    in.insert(in.end(), id.begin(), id.end());
    for (const auto *v : {&c.a, &c.b, &c.gx, &c.gy}) in.insert(in.end(), v->begin(), v->end());
    in.insert(in.end(), pub.x, pub.x + 32);
    in.insert(in.end(), pub.y, pub.y + 32);
    return peer::sm3(in);
}

sm2_public_key somePublicKey() {
    peer::Sm2Key key = peer::generate();
    // Copies a fresh key's coordinates into the engine's key form, first field 256.
    sm2_public_key pub{256, {}, {}};
    std::memcpy(pub.x, key.x.data(), 32);
    std::memcpy(pub.y, key.y.data(), 32);
    return pub;
}

TEST(Sm3, StandardExamples) {
    std::string abcd16;
    // 16 copies of "abcd", a 64-octet message filling exactly one block.
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    struct Case {
        std::string msg, digest;
    } cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case &c : cases) EXPECT_EQ(peer::toHex(calSm3(text(c.msg))), c.digest) << c.msg;
}

TEST(Sm3, MatchesOpenSslOnManyLengths) {
    // Every length across the first blocks (padding in the same block or a block of its own),
    // then some long ones.
    std::vector<size_t> lengths;
    // SM3 works in 64-octet blocks and padding needs 9 octets. Up to 55 the padding fits the
    // message's last block; from 56 to 63 it spills into a block of its own. Lengths 0 to 200
    // cover this three times.
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    // 65536 + 55 ends with the padding just fitting the last block.
    for (size_t n : {1000u, 4096u, 4103u, 65536u + 55u}) lengths.push_back(n);
    for (size_t n : lengths) {
        Bytes msg = peer::randomBytes(n);
        ASSERT_EQ(calSm3(msg), peer::sm3(msg)) << "length " << n;
    }
}

TEST(Sm3, StreamingInAnyPiecesEqualsOneShot) {
    Bytes msg = peer::randomBytes(5000);
    Bytes expect = peer::sm3(msg);
    // Piece sizes on both sides of the 64-octet block, so pieces start and end inside, on and
    // across block edges.
    for (size_t piece : {1u, 3u, 31u, 63u, 64u, 65u, 127u, 1000u}) {
        sm3_ctx ctx;
        ASSERT_EQ(sm3_init(&ctx, nullptr, nullptr, 0), 0);
        for (size_t off = 0; off < msg.size(); off += piece)
            sm3_update(&ctx, msg.data() + off, std::min(piece, msg.size() - off));
        // sm3_final pads, then sm3_digest reads the 32 octets out.
        sm3_final(&ctx);
        Bytes got(32);
        sm3_digest(&ctx, got.data());
        EXPECT_EQ(got, expect) << "pieces of " << piece;
    }
}

TEST(Sm3, LengthCarriesIntoTheHighWord) {
    sm3_ctx ctx;
    ASSERT_EQ(sm3_init(&ctx, nullptr, nullptr, 0), 0);
    // total counts octets in two 32-bit words. 0xffffffc0 is 2^32 - 64, so one 64-octet block
    // wraps the low word to 0 and must carry 1 into the high word.
    ctx.total[0] = 0xffffffc0u;
    Bytes block(64, 0x61);
    sm3_update(&ctx, block.data(), block.size());
    EXPECT_EQ(ctx.total[0], 0u);
    EXPECT_EQ(ctx.total[1], 1u);
}

TEST(Sm3, IdentityPrefixEqualsHashOfZAndMessage) {
    sm2_public_key pub = somePublicKey();
    Bytes msg = text("message digest");
    // A 300-octet identity spans several blocks of the Z input and needs ENTL's high octet.
    for (const std::string &id : {std::string(SM2_DEFAULT_ID), std::string(300, 'q')}) {
        Bytes z = referenceZ(id, pub);
        Bytes zm = z;
        zm.insert(zm.end(), msg.begin(), msg.end());
        EXPECT_EQ(calSm3(msg, &pub, id), peer::sm3(zm)) << "identity of " << id.size();

        sm3_ctx ctx;
        ASSERT_EQ(sm3_init(&ctx, &pub, id.data(), static_cast<int32_t>(id.size())), 0);
        // Init with a key and identity leaves Z waiting as 32 buffered octets and counts them in
        // total, so updates hash Z || msg.
        EXPECT_EQ(ctx.pending_len, 32u);
        EXPECT_EQ(ctx.total[0], 32u);
        EXPECT_EQ(Bytes(ctx.pending, ctx.pending + 32), z);
    }
}

TEST(Sm3, WithoutIdentityNeitherKeyNorIdentityIsRead) {
    Bytes msg = text("abc");
    EXPECT_EQ(calSm3(msg, nullptr, ""), peer::sm3(msg));
    uint8_t out[32];
    // Null key, null identity and null length output are all accepted when the identity length is
    // 0.
    EXPECT_EQ(cal_sm3(nullptr, nullptr, 0, msg.data(), 3, out, nullptr), 0);
}

TEST(Sm3, RefusesBadArguments) {
    sm2_public_key pub = somePublicKey();
    std::string longest(SM2_MAX_ID_LENGTH, 'i'), tooLong(SM2_MAX_ID_LENGTH + 1, 'i');
    uint8_t msg[4] = {1, 2, 3, 4}, out[32];
    uint32_t len = 7;
    // SM2_MAX_ID_LENGTH octets is the longest identity accepted; one more is refused below.
    EXPECT_EQ(cal_sm3(&pub, longest.data(), SM2_MAX_ID_LENGTH, msg, 4, out, &len), 0);
    struct Case {
        const char *what;
        const sm2_public_key *pub;
        const char *id;
        int32_t idLen;
        const uint8_t *msg;
        int32_t msgLen;
        uint8_t *out;
    } cases[] = {
        {"identity over the ENTL limit", &pub, tooLong.data(), SM2_MAX_ID_LENGTH + 1, msg, 4, out},
        {"negative identity length", &pub, "x", -1, msg, 4, out},
        {"identity without key", nullptr, "1234", 4, msg, 4, out},
        {"key without identity", &pub, nullptr, 4, msg, 4, out},
        {"negative message length", nullptr, nullptr, 0, msg, -1, out},
        {"missing message", nullptr, nullptr, 0, nullptr, 4, out},
        {"missing digest", nullptr, nullptr, 0, msg, 4, nullptr},
    };
    for (const Case &c : cases) {
        // len is reset to 7 each time: a refused call must leave it untouched.
        len = 7;
        EXPECT_EQ(cal_sm3(c.pub, c.id, c.idLen, c.msg, c.msgLen, c.out, &len), -1) << c.what;
        EXPECT_EQ(len, 7u) << c.what;
    }
}

}  // namespace
