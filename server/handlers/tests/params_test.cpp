/*
 * Checks the request helpers against tables of inputs and the readings each must give:
 * whole-number parsing with its one refusal value, finding U+0000 in the raw JSON text, string
 * lookup by type, strict base64 checked against OpenSSL's own decoder, the address and
 * key-store-name checks, and the random-length bound measured against the answer buffer. Each
 * table-driven test runs every case in turn and streams the input into the failure message, so a
 * failing row names itself.
 */
#include "handlers/params.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/json.h"
#include "handlers/api_handlers.h"

using namespace handlers;

// Only whole numbers within 32 bits are numbers; anything else reads as the value every range
// check refuses, so that nothing acts on a number the client did not send.
TEST(Params, NumbersAreWholeAndInRangeOrReadAsTheMostNegativeValue) {
    // Each body is parsed whole and "n" is read from it. -2147483648 is INT32_MIN, the refusal
    // value itself, so it reads as kBadNumber whether intParam takes it or refuses it.
    struct Case {
        const char *body;
        int32_t expected;
    };
    const Case cases[] = {
        {"{\"n\":16}", 16},
        {"{\"n\":-1}", -1},
        {"{\"n\":0}", 0},
        {"{\"n\":-0}", 0},
        {"{\"n\":-0.0}", 0},
        {"{\"n\":1.0}", 1},
        {"{\"n\":1e2}", 100},
        {"{\"n\":2147483647}", 2147483647},
        {"{\"n\":-2147483647}", -2147483647},
        {"{\"n\":1.5}", kBadNumber},
        {"{\"n\":-0.9}", kBadNumber},
        {"{\"n\":65535.9}", kBadNumber},
        {"{\"n\":1e-300}", kBadNumber},
        {"{\"n\":-2147483648}", kBadNumber},
        {"{\"n\":2147483648}", kBadNumber},
        {"{\"n\":2147483647.5}", kBadNumber},
        {"{\"n\":-2147483649}", kBadNumber},
        {"{\"n\":1e300}", kBadNumber},
        {"{\"n\":-1e300}", kBadNumber},
        {"{\"n\":1e999}", kBadNumber},
        {"{\"n\":\"16\"}", kBadNumber},
        {"{\"n\":true}", kBadNumber},
        {"{\"n\":null}", kBadNumber},
        {"{\"n\":[16]}", kBadNumber},
        {"{}", kBadNumber},
        {"[16]", kBadNumber},
    };
    for (const Case &c : cases) {
        JsonPtr request(cJSON_Parse(c.body));
        // Every body here, "[16]" included, is valid JSON, so a parse failure means a broken row
        // and stops the test instead of passing as a refused number.
        ASSERT_TRUE(request) << c.body;
        EXPECT_EQ(intParam(request.get(), "n"), c.expected) << c.body;
    }
    // A null request reads like a missing key.
    EXPECT_EQ(intParam(nullptr, "n"), kBadNumber);
    // These values reach toInt32 directly, because JSON text cannot write NaN or an infinity.
    // nextafter(1.0, 2.0) is the smallest double above 1: a fraction far too small to see, yet it
    // is still refused and not rounded to 1.
    EXPECT_EQ(toInt32(std::numeric_limits<double>::quiet_NaN()), kBadNumber);
    EXPECT_EQ(toInt32(std::numeric_limits<double>::infinity()), kBadNumber);
    EXPECT_EQ(toInt32(-std::numeric_limits<double>::infinity()), kBadNumber);
    EXPECT_EQ(toInt32(std::nextafter(1.0, 2.0)), kBadNumber);
}

// cJSON decodes \u0000 into the middle of a C string; the JSON text is where it is found, in keys
// and values alike, and an escaped backslash before "u0000" is no NUL.
TEST(Params, TextsHoldingNulAreFoundInTheJsonText) {
    struct Case {
        const char *json;
        bool holds;
    };
    const Case cases[] = {
        {R"({"data":"a\u0000b"})", true},
        {R"({"data":"buy 600000 100@10.00\u0000 and sell"})", true},
        {R"({"data":"\u0000"})", true},
        {R"({"d\u0000":"x"})", true},
        {R"({"data":["x",{"y":"\u0000"}]})", true},
        {R"({"data":"\\\u0000"})", true},
        {R"({"data":"\\u0000"})", false},
        {R"({"data":"\u0001\u00000"})", true},
        {R"({"data":"u0000"})", false},
        {R"({"data":"\u0100"})", false},
        {R"({"data":"\ud83d\ude00"})", false},
        {R"({"data":"a\"b\\"})", false},
        {R"({"data":"x\u000"})", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(jsonTextHoldsNul(c.json), c.holds) << c.json;
}

// stringParam answers only for string members. A number, an object, null, a missing key and a null
// request all give a null pointer.
TEST(Params, StringsOfAnotherTypeReadAsAbsent) {
    JsonPtr request(cJSON_Parse("{\"id\":\"T1\",\"num\":1,\"obj\":{\"id\":\"x\"},\"nul\":null}"));
    EXPECT_STREQ(stringParam(request.get(), "id"), "T1");
    for (const char *key : {"num", "obj", "nul", "missing"})
        EXPECT_EQ(stringParam(request.get(), key), nullptr);
    EXPECT_EQ(stringParam(nullptr, "id"), nullptr);
}

// The strict check agrees with OpenSSL's decoder on what is whole, well-padded base64.
TEST(Params, Base64TextIsCheckedStrictly) {
    // Each accepted text is decoded again by EVP_DecodeBlock, with CR and LF dropped first,
    // because that decoder does not skip them.
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"YWJj", true},
        {"YWI=", true},
        {"YQ==", true},
        {"YWJj\r\nYWJj", true},
        {"YWJjYQ==\n", true},
        {"YWJ", false},
        {"YQ=", false},
        {"Y===", false},
        {"====", false},
        {"YQ==YWJj", false},
        {"YW=j", false},
        {"YW J", false},
        {"YWJ-", false},
        {"YWJ_", false},
        {"YWJj\t", false},
        {std::string("YW\0j", 4), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isBase64Text(c.text), c.valid) << c.text;
        if (!c.valid) continue;
        std::string joined;
        for (char ch : c.text)
            if (ch != '\r' && ch != '\n') joined.push_back(ch);
        // The decoder writes 3 octets for each 4 characters, so joined.size() is already enough
        // room. The extra byte keeps the buffer non-empty when the text is empty.
        std::vector<unsigned char> out(joined.size() + 1);
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(joined.data()),
                                      static_cast<int>(joined.size()));
        ASSERT_GE(n, 0) << c.text;
        size_t pad = 0;
        // EVP_DecodeBlock counts each padding '=' as a zero octet, so the trailing '=' are
        // subtracted. For "YQ==" it answers 3, pad is 2, and base64DecodedSize must give 1.
        for (size_t i = joined.size(); i > 0 && joined[i - 1] == '='; --i) ++pad;
        EXPECT_EQ(base64DecodedSize(c.text), static_cast<size_t>(n) - pad) << c.text;
    }
}

// Where line breaks and padding may stand, and what the accepted texts decode to.
TEST(Params, Base64CheckCorners) {
    // A line break may stand anywhere, even between two '=' ("YQ=\r\n="). Nothing may follow a
    // padded group ("YQ==\r\nYWJj", "YQ==\r\n="). A group holds at most two '='. octets is
    // compared only for the rows where valid is true.
    const struct {
        std::string text;
        bool valid;
        size_t octets;
    } cases[] = {
        {"\r\n", true, 0},      {"YQ==\r\n", true, 1},      {"YQ=\r\n=", true, 1},   {"Y\nW\rI=", true, 2},
        {"\nYWJj\n", true, 3},  {"YQ==\r\nYWJj", false, 0}, {"Y", false, 0},         {"=", false, 0},
        {"YWJj====", false, 0}, {"YWJjY===", false, 0},     {"YWJ=\n=", false, 0},   {"YQ===", false, 0},
        {"=YWJ", false, 0},     {"YWJj=", false, 0},        {"YQ==\r\n=", false, 0}, {"Y\x80Jj", false, 0},
        {"YWJj\r", true, 3},    {"\r\n\r\nYQ==", true, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isBase64Text(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(base64DecodedSize(c.text), c.octets) << c.text;
        }
    }
}

// Leading zeros pass up to three digits per part ("001"), but a fourth digit, any space or
// newline, and any count of parts other than four are refused.
TEST(Params, TextChecks) {
    for (const char *ip : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "192.168.001.010"})
        EXPECT_TRUE(isDottedIPv4(ip)) << ip;
    for (const char *ip : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
                           "1.2.3.4.", "0001.2.3.4", "a.b.c.d", "1.2.3.-4", "1.2.3.4,5", "1.2.3.4\n"})
        EXPECT_FALSE(isDottedIPv4(ip)) << ip;

    // "." and ".." are refused while "..." passes. The length limit falls between 238 and 239
    // characters.
    for (const char *name : {"T0001", "a.b", "A_b-9", "..."}) EXPECT_TRUE(isKeyStoreIndex(name)) << name;
    for (const char *name : {"", ".", "..", "../x", "a/b", "a\\b", "a b", "x\n", "名字"})
        EXPECT_FALSE(isKeyStoreIndex(name)) << name;
    EXPECT_TRUE(isKeyStoreIndex(std::string(238, 'k')));
    EXPECT_FALSE(isKeyStoreIndex(std::string(239, 'k')));

    EXPECT_FALSE(hasControlByte("http://ca.example/sign.cer?a=1&b=2"));
    // Tab, CR, LF and DEL count as control bytes; the punctuation of a URL does not.
    for (const char *text : {"a\nb", "a\rb", "\t", "a\x7f"}) EXPECT_TRUE(hasControlByte(text)) << text;
}

// The bound on "len" is the largest whose answer still fits the response buffer.
TEST(Params, RandomLengthBoundFillsTheResponseBufferExactly) {
    // A "data" string exactly kRandomLenMax characters long must render to kRequestBufferSize - 1
    // characters, leaving the last byte for the terminating NUL. One character more would no
    // longer fit.
    JsonPtr result(cJSON_CreateObject());
    cJSON_AddStringToObject(result.get(), "data",
                            std::string(static_cast<size_t>(kRandomLenMax), 'A').c_str());
    EXPECT_EQ(answerLength(result.get()), kRequestBufferSize - 1);
}
