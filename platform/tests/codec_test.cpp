// The base64 and hexadecimal codecs: what they write checked against OpenSSL, and each reader's
// grammar as a table, one column per grammar, so that where they differ stands side by side.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/hex.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Octets stepping by 151 modulo 256 from 7 (7, 158, 53, …); since 151 is odd, the first 256 never
// repeat.
Bytes sample(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 151 + 7);
    return b;
}

std::string opensslBase64(const Bytes &b) {
    // Four characters per started group of three octets, plus the NUL that EVP_EncodeBlock
    // appends: 5 octets need 4 * ((5 + 2) / 3) + 1 = 9. The returned count leaves out the NUL, so
    // the resize drops it.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string opensslHex(const Bytes &b) {
    // Empty input returns before the call, since the resize below takes one off len for the
    // terminator.
    if (b.empty()) return "";
    std::string out(2 * b.size() + 1, '\0');
    size_t len = 0;
    EXPECT_EQ(OPENSSL_buf2hexstr_ex(out.data(), out.size(), &len, b.data(), b.size(), '\0'), 1);
    // len counts the terminating NUL, so three octets give len 7 and a six-character string; the
    // '\0' separator puts nothing between octets.
    out.resize(len - 1);
    return out;
}

// The decoded octets as upper-case hex, or "refused".
std::string decoded(std::string_view text, const platform::Base64Grammar &g) {
    // The room is what base64DecodeRoom asks for; base64DecodedSize must foresee the decoder's
    // result, refusal included, and a success must equal what the writer holds.
    std::vector<uint8_t> room(platform::base64DecodeRoom(text, g));
    platform::ByteWriter w(room.data(), room.size());
    const auto n = platform::base64Decode(text, g, w);
    EXPECT_EQ(n, platform::base64DecodedSize(text, g)) << text;
    if (!n) return "refused";
    EXPECT_EQ(*n, w.size()) << text;
    return platform::hexEncode(w.written());
}

std::string decoded(std::string_view text, const platform::HexGrammar &g) {
    // The room is exactly hexDecodedSize, and a success must fill all of it.
    std::vector<uint8_t> room(platform::hexDecodedSize(text, g));
    platform::ByteWriter w(room.data(), room.size());
    if (!platform::hexDecode(text, g, w)) return "refused";
    EXPECT_EQ(w.size(), room.size()) << text;
    return platform::hexEncode(w.written());
}

}  // namespace

TEST(Base64, EncodesAsOpenSslAndEveryGrammarReadsItBack) {
    // Lengths 0 to 100 cover every remainder modulo 3, so texts with no, one and two padding
    // characters, and every grammar must read back what the encoder wrote.
    for (size_t n = 0; n <= 100; ++n) {
        const Bytes data = sample(n);
        const std::string text = platform::base64Encode(data);
        ASSERT_EQ(text, opensslBase64(data)) << n;
        ASSERT_EQ(text.size(), platform::base64EncodedSize(n));
        for (const auto *g : {&platform::kBase64Groups, &platform::kBase64PemBody,
                              &platform::kBase64UpToStray, &platform::kBase64Strict})
            ASSERT_EQ(decoded(text, *g), platform::hexEncode(data)) << n << " " << text;
    }
}

TEST(Base64, StrictTextsDecodeAsOpenSslDecodesThem) {
    for (size_t n = 1; n <= 40; ++n) {
        // Padding with bits left over ("YR==") is still standard to OpenSSL's block decoder.
        std::string text = opensslBase64(sample(n));
        // Replaces the character before the first '=' with 'z', leaving bits set that padding
        // would have cleared; the strict grammar must still agree with OpenSSL's block decoder.
        if (text.back() == '=') text[text.find('=') - 1] = 'z';
        std::vector<unsigned char> theirs(text.size());
        const int got = EVP_DecodeBlock(theirs.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                        static_cast<int>(text.size()));
        ASSERT_GE(got, 0) << text;
        // EVP_DecodeBlock counts the octets that padding stands for, so they come off here: a
        // four-character text ending in "==" gives 3, less 2, so 1 octet.
        const size_t pads = text.size() - text.find_last_not_of('=') - 1;
        theirs.resize(static_cast<size_t>(got) - pads);
        EXPECT_EQ(decoded(text, platform::kBase64Strict), platform::hexEncode(theirs)) << text;
    }
}

TEST(Base64, GrammarsSideBySide) {
    // Each cell is the decoded octets as hex, or R for refused. Only the strict column refuses
    // every incomplete group, and the first two read on past a padded group in mid-text, which
    // then yields three octets with zeros for the padding ("YQ==YWJj" gives 610000616263).
    const std::string R = "refused";
    struct Case {
        std::string text;
        std::string groups, pem, upToStray, strict;
    } cases[] = {
        //  text                 derkit           PEM body         ZelApi           strict
        {"", "", "", "", ""},
        {"YWJj", "616263", "616263", "616263", "616263"},
        {"YQ==", "61", "61", "61", "61"},
        {"YWI=", "6162", "6162", "6162", "6162"},
        {"YWJj\r\nYWJj", "616263616263", "616263616263", "616263", "616263616263"},
        {"YW Jj", R, "616263", "61", R},
        {"YW,Jj", R, "616263", "616263", R},
        {"YWJjYQ", "616263", "616263", "61626361", R},
        {"YWJjYWI", "616263", "616263", "6162636162", R},
        {"YWJjY", "616263", "616263", "616263", R},
        {"YWJjY!", "616263", "616263", "616263", R},
        {"YQ==YWJj", "610000616263", "610000616263", "61", R},
        {"=AAA", "000000", "000000", "", R},
        {"YQ=A", "6100", "6100", "61", R},
        {"A===", "00", "00", "", R},
        {"====", "00", "00", "", R},
        {"YQ==\r\n", "61", "61", "61", "61"},
        {"YQ=\n=", "61", "61", "61", "61"},
        {"YQ==YW", "61", "61", "61", R},
        {"YWJ-", R, "" /* "YWJ", unfinished */, "6162", R},
        {"\xC3YWJj", R, "616263", "", R},
        {std::string("YW\0j", 4), R, "" /* "YWj", unfinished */, "61", R},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decoded(c.text, platform::kBase64Groups), c.groups) << c.text;
        EXPECT_EQ(decoded(c.text, platform::kBase64PemBody), c.pem) << c.text;
        EXPECT_EQ(decoded(c.text, platform::kBase64UpToStray), c.upToStray) << c.text;
        EXPECT_EQ(decoded(c.text, platform::kBase64Strict), c.strict) << c.text;
    }
}

TEST(Base64, WritesNothingPastItsRoom) {
    const std::string text = "YWJjZGVm";
    uint8_t room[8];
    std::fill(std::begin(room), std::end(room), 0x55);
    platform::ByteWriter small(room, 5);
    // Two groups need six octets against five of room: the first group's three land, the second is
    // refused whole, and room[5] keeps the 0x55 fill.
    EXPECT_EQ(platform::base64Decode(text, platform::kBase64Groups, small), std::nullopt);
    EXPECT_EQ(small.size(), 3u) << "the first group fits, the second does not";
    EXPECT_EQ(room[5], 0x55);

    char out[7];
    platform::ByteWriter encoded(out, sizeof out);
    // Six octets encode to eight characters, one more than the seven of room, so nothing is
    // written.
    EXPECT_FALSE(platform::base64Encode(sample(6), encoded));
    EXPECT_EQ(encoded.size(), 0u) << "the text is written whole or not at all";
}

TEST(Hex, EncodesAsOpenSsl) {
    for (size_t n = 0; n <= 40; ++n) {
        const Bytes data = sample(n);
        const std::string text = platform::hexEncode(data);
        ASSERT_EQ(text, opensslHex(data)) << n;
        for (const auto *g : {&platform::kHexStrict, &platform::kHexMachine, &platform::kHexKeyStore})
            ASSERT_EQ(decoded(text, *g), text);
    }
    char room[5];
    platform::ByteWriter w(room, sizeof room);
    // Three octets need six hex characters against five of room, and none is written.
    EXPECT_FALSE(platform::hexEncode(sample(3), w));
    EXPECT_EQ(w.size(), 0u);
}

TEST(Hex, GrammarsSideBySide) {
    // The key-store grammar gives an odd last digit an octet of its own ("ABC" gives AB0C); the
    // machine grammar reads a character that is not a hex digit as 0; the strict grammar takes
    // only pairs of hex digits; trailing whitespace is refused by all three.
    const std::string R = "refused";
    struct Case {
        std::string text;
        std::string strict, machine, keyStore;
    } cases[] = {
        //  text       strict      machine     key store
        {"", "", "", ""},
        {"00aB7f", "00AB7F", "00AB7F", "00AB7F"},
        {"ABC", R, R, "AB0C"},
        {"a", R, R, "0A"},
        {"0g", R, "00", R},
        {"g1", R, "01", R},
        {"0x12", R, "0012", R},
        {" 1", R, "01", R},
        {std::string("1\0", 2), R, "10", R},
        {"12\n", R, R, R},
        {"12 ", R, R, R},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decoded(c.text, platform::kHexStrict), c.strict) << c.text;
        EXPECT_EQ(decoded(c.text, platform::kHexMachine), c.machine) << c.text;
        EXPECT_EQ(decoded(c.text, platform::kHexKeyStore), c.keyStore) << c.text;
    }
}

TEST(Hex, RefusesBeforeWriting) {
    uint8_t room[4] = {0x55, 0x55, 0x55, 0x55};
    platform::ByteWriter small(room, 2);
    // Room is checked first, three octets against two, and the bad pair "zz" is found before any
    // octet lands, so the writer is left empty and not overflowed.
    EXPECT_FALSE(platform::hexDecode("001122", platform::kHexStrict, small));
    EXPECT_EQ(room[0], 0x55) << "no room for three octets: none is written";
    platform::ByteWriter w(room, sizeof room);
    EXPECT_FALSE(platform::hexDecode("0011zz", platform::kHexStrict, w));
    EXPECT_EQ(w.size(), 0u);
    EXPECT_FALSE(w.overflowed()) << "a refused text leaves the writer usable";
    EXPECT_EQ(room[0], 0x55);
}
