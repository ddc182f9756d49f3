// Conversions that send nothing, and the error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "zelapi/zel_api.h"

namespace {

// Converts UTF-8 to GBK with the platform codepage, failing the test if it cannot, so the expected
// texts stay readable in source.
std::string gbk(const char *utf8) {
    std::string out;
    EXPECT_TRUE(platform::utf8ToGbk(utf8, out));
    return out;
}

// The buffer is filled with 'x' first, so a text left unterminated within its 32 octets is caught
// by the memchr check. The call must also return the code it was given.
std::string message(int32_t code) {
    char text[32];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ZEL_Get_ErrMsg(code, text), code);
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
    return text;
}

}  // namespace

TEST(ErrMsg, TextsAreGbk) {
    // Bytes checked directly for one text, the rest against the platform's GBK conversion.
    EXPECT_EQ(message(33), "\xD3\xC3\xBB\xA7\xC3\xDC\xD4\xBF\xB2\xBB\xB4\xE6\xD4\xDA!");
    // Codes -1, -2 and -3 all share this one text, as the table below also checks.
    EXPECT_EQ(message(-2), "\xCD\xF8\xC2\xE7\xB4\xED\xCE\xF3");
    struct Case {
        int32_t code;
        const char *utf8;
    };
    // Codes without a text of their own fall back to one wording, with the 32-bit value in hex (at
    // least four digits) and in decimal. For example, -27 gives FFFFFFE5 and -27, 0x1234 gives
    // 1234 and 4660, and 0 gives 0000 and 0.
    const Case cases[] = {
        {2, "签名验证失败"},
        {0x8002, "签名验证失败"},
        {4, "DER编码的格式错误(公钥)"},
        {19, "数据解密错误(C3)"},
        {21, "数据输入格式错误"},
        {33, "用户密钥不存在!"},
        {0x8006, "证书或签名格式错"},
        {0x9004, "DN所指向的实体不存在"},
        {-26, "用户标识超长(应该<=16位"},
        {-25, "HASH值长度应该=32个字节"},
        {-9, "包头长度超长(大于接收缓冲区)"},
        {-6, "缓冲区预留太小"},
        {-5, "返回包的命令码有误!"},
        {-4, "返回包的序列号有误!"},
        {-3, "网络错误"},
        {-2, "网络错误"},
        {-1, "网络错误"},
        {-27, "其它错误[FFFFFFE5][-27]"},
        {0x1234, "其它错误[1234][4660]"},
        {0, "其它错误[0000][0]"},
        {-28, "其它错误[FFFFFFE4][-28]"},
        {INT32_MIN, "其它错误[80000000][-2147483648]"},  // the longest text fits the 32 octets
    };
    for (const auto &c : cases) EXPECT_EQ(message(c.code), gbk(c.utf8)) << c.code;
    // A null buffer still returns the code.
    EXPECT_EQ(ZEL_Get_ErrMsg(5, nullptr), 5);
}

TEST(Local, HexConversions) {
    const unsigned char bin[] = {0x00, 0x1F, 0xA0, 0xFF};
    // Zero-filled because ZEL_BIN2HEX writes no terminator, as ConversionCorners shows.
    char hex[9] = {};
    EXPECT_EQ(ZEL_BIN2HEX(bin, 4, hex), 0);
    EXPECT_STREQ(hex, "001FA0FF");
    // A zero length is refused with -29, and a null input with -27.
    EXPECT_EQ(ZEL_BIN2HEX(bin, 0, hex), -29);
    EXPECT_EQ(ZEL_BIN2HEX(nullptr, 4, hex), -27);

    unsigned char out[4];
    // Eight characters give four octets, and digits are read in either case, so 1f and A0 both
    // work.
    EXPECT_EQ(ZEL_HEX2BIN("001fA0zz", 8, out), 0);
    EXPECT_EQ(out[1], 0x1F);
    EXPECT_EQ(out[2], 0xA0);
    EXPECT_EQ(out[3], 0x00);  // characters outside the digits count as 0
    // Both an odd count and a zero count are refused with -29.
    EXPECT_EQ(ZEL_HEX2BIN("001", 3, out), -29);
    EXPECT_EQ(ZEL_HEX2BIN("00", 0, out), -29);
    EXPECT_EQ(ZEL_HEX2BIN(nullptr, 2, out), -27);
}

TEST(Local, Base64) {
    unsigned char out[64];
    // The comma is skipped, and a NUL follows the five octets, which is what lets STREQ compare
    // them.
    EXPECT_EQ(Base64Decode("aGVs,bG8=", out), 5);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "hello");
    EXPECT_EQ(Base64Decode("QUJD", out), 3);
    EXPECT_EQ(Base64Decode("QUI=", out), 2);
    EXPECT_EQ(Base64Decode("QQ==", out), 1);
    EXPECT_EQ(Base64Decode("QUJD*QUJD", out), 3);  // stops at the first character outside the alphabet
    EXPECT_EQ(Base64Decode("", out), 0);
    EXPECT_EQ(Base64Decode(nullptr, out), -1);

    EXPECT_EQ(Base64DecodeLen("aGVs,bG8="), 5);
    EXPECT_EQ(Base64DecodeLen("QQ=="), 1);
    EXPECT_EQ(Base64DecodeLen("QUJD"), 3);
    EXPECT_EQ(Base64DecodeLen(nullptr), -1);

    // 8191 characters are the most the decoder takes; commas do not count.
    std::string longest(8190, 'A');
    longest += "A,,,";
    std::vector<unsigned char> big(8192);
    EXPECT_EQ(Base64Decode(longest.c_str(), big.data()), 6143);
    EXPECT_EQ(Base64Decode(std::string(8192, 'A').c_str(), big.data()), -1);
}

// The corners of the two local grammars: hexadecimal text reads anything outside the digits as 0;
// base64 skips commas, stops at the first other character ('=' and line breaks included), and a
// last group of two or three characters still gives its one or two octets.
TEST(Local, ConversionCorners) {
    const struct {
        std::string hex;
        const char *octets;
    } hexCases[] = {
        {"Ff", "\xFF"},       {"0g", "\x00"}, {"g0", "\x00"},
        {"-1", "\x01"},       {" a", "\x0A"}, {std::string("\0\x01", 2), "\x00"},
        {"aBcD", "\xAB\xCD"},
    };
    for (const auto &c : hexCases) {
        unsigned char out[8] = {0x55, 0x55, 0x55, 0x55};
        // Two characters make each octet. out is prefilled with 0x55, so any write past n octets
        // shows.
        const size_t n = c.hex.size() / 2;
        ASSERT_EQ(ZEL_HEX2BIN(c.hex.data(), static_cast<int32_t>(c.hex.size()), out), 0) << c.hex;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), std::string(c.octets, n)) << c.hex;
        EXPECT_EQ(out[n], 0x55) << "nothing past " << n << " octets";
    }
    // Three octets give six characters; hex[6] keeping its '#' shows that no NUL is written.
    const unsigned char all[] = {0x0F, 0xF0, 0x9A};
    char hex[8];
    std::memset(hex, '#', sizeof hex);
    EXPECT_EQ(ZEL_BIN2HEX(all, 3, hex), 0);
    EXPECT_EQ(std::string(hex, 7), "0FF09A#") << "upper case, no NUL";

    const struct {
        const char *text;
        int32_t count;
        const char *octets;
    } base64Cases[] = {
        {"QUJD,,QUJD", 6, "ABCABC"},
        {",Q,U,J,D,", 3, "ABC"},
        {"QUJ", 2, "AB"},
        {"QU", 1, "A"},
        {"Q", 0, ""},
        {"QUJDQ", 3, "ABC"},
        {"QQ==QUJD", 1, "A"},
        {"=QUJD", 0, ""},
        {"QUJD\nQUJD", 3, "ABC"},
        {"QUJD\r\n", 3, "ABC"},
        {"QU=J", 1, "A"},
        {"QUJ=D", 2, "AB"},
        {"QUJD QUJD", 3, "ABC"},
        {"YQ", 1, "a"},
        {"YWI", 2, "ab"},
    };
    // For example, "QUJDQ" gives ABC from its full group and nothing for the lone Q, so 3. "QU=J"
    // stops at '=' after QU, giving one octet.
    for (const auto &c : base64Cases) {
        unsigned char out[16];
        std::memset(out, 0x55, sizeof out);
        ASSERT_EQ(Base64Decode(c.text, out), c.count) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(c.count)), c.octets)
            << c.text;
        EXPECT_EQ(out[c.count], 0) << c.text << ": a NUL follows the octets";
        EXPECT_EQ(out[c.count + 1], 0x55) << c.text;
    }
}
