// Base64 and PEM framing.
#include "test_util.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string>

using namespace derkit_test;

namespace {

std::string encode(const Bytes &data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\x7f');
    EXPECT_EQ(base64_encode(data.data(), static_cast<uint32_t>(data.size()), out.data()), 0);
    EXPECT_EQ(out.back(), '\0') << "NUL must be the last octet of the stated room";
    return std::string(out.c_str());
}

struct Decoded {
    int32_t rc;
    Bytes data;
};
Decoded decode(const std::string &text) {
    // Exactly the room the contract promises, so the sanitizer catches any octet written past it.
    auto room = std::make_unique<unsigned char[]>(3 * (text.size() / 4) + 1);
    uint32_t len = 0xFFFFFFFF;
    const int32_t rc = base64_decode(text.c_str(), room.get(), &len);
    return {rc, rc == 0 ? Bytes(room.get(), room.get() + len) : Bytes()};
}

}  // namespace

TEST(Base64, EncodesAndMatchesOpenSsl) {
    const struct {
        Bytes in;
        const char *out;
    } cases[] = {
        {{'a', 'b', 'c'}, "YWJj"},          {{0x00}, "AA=="}, {{}, ""}, {{0xFF, 0xFE}, "//4="},
        {{'a', 'b', 'c', 'd'}, "YWJjZA=="},
    };
    for (const auto &c : cases) EXPECT_EQ(encode(c.in), c.out);

    // Every length 0..200 agrees with OpenSSL's encoder.
    Bytes data;
    for (int n = 0; n <= 200; ++n) {
        std::string ours = encode(data);
        std::string theirs(4 * ((data.size() + 2) / 3) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(theirs.data()), data.data(),
                        static_cast<int>(data.size()));
        ASSERT_EQ(ours, std::string(theirs.c_str())) << n;
        ASSERT_EQ(decode(ours).data, data) << n;
        data.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
}

TEST(Base64, DecodeTable) {
    const struct {
        std::string text;
        int32_t rc;
        const char *data;
    } cases[] = {
        {"YWJj\r\nYWJj", 0, "616263616263"},  // CR LF skipped
        {"YW Jj", -1, ""},                    // space inside a group
        {"YWJj\tYWJj", -1, ""},
        {"YW-j", -1, ""},
        {"YW\xC3\xA9", -1, ""},  // octets above 0x7F
        {"YQ==", 0, "61"},
        {"YWI=", 0, "6162"},
        {"", 0, ""},
        {"YWJjYQ", 0, "616263"},  // an incomplete last group is ignored
        {"YWJjY ", 0, "616263"},  // ... even with a bad character in it
        {"YQ==\r\n", 0, "61"},    // trailing line break does not undo the padding
        {"\r\n\r\n", 0, ""},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(c.text);
        EXPECT_EQ(d.rc, c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(toHex(d.data), norm(c.data)) << c.text;
        }
    }
}

// The corners of the decoder's grammar: '=' is a zero digit wherever it stands, and only the
// last two places of the last whole group take octets off the count.
TEST(Base64, DecodeCornersOfTheGrammar) {
    const struct {
        std::string text;
        int32_t rc;
        const char *data;
    } cases[] = {
        {"YQ==YWJj", 0, "610000616263"},  // padding inside the text reads as zero digits
        {"=AAA", 0, "000000"},
        {"YQ=A", 0, "6100"},  // '=' third: one octet off
        {"YW=j", 0, "6160"},
        {"YWJ=", 0, "6162"},
        {"A===", 0, "00"},
        {"====", 0, "00"},
        {"YQ==YW", 0, "61"},  // the last *whole* group sets the padding
        {"YQ==\r\nYW!", 0, "61"},
        {"Y\rW\nJ\r\nj", 0, "616263"},  // breaks inside a group
        {"!!!!YWJj", -1, ""},
        {"YWJjYWJ!", -1, ""},
        {"YWJj=", 0, "616263"},                       // a lone '=' left over is ignored
        {std::string("YWJj\0YWJj", 9), 0, "616263"},  // the text ends at its NUL
    };
    for (const auto &c : cases) {
        const Decoded d = decode(c.text);
        EXPECT_EQ(d.rc, c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(toHex(d.data), norm(c.data)) << c.text;
        }
    }
}

TEST(Base64, RejectsNullArguments) {
    uint32_t len = 0;
    unsigned char out[4];
    EXPECT_EQ(base64_decode(nullptr, out, &len), -1);
    EXPECT_EQ(base64_decode("YWJj", out, nullptr), -1);
}

namespace {

std::string toPem(const Bytes &der, const char *header, const char *footer) {
    const size_t b64 = 4 * ((der.size() + 2) / 3);
    std::string out(strlen(header) + strlen(footer) + b64 + 2 * (b64 / 64 + 3) + 1, '\x7f');
    uint32_t len = 0;
    EXPECT_EQ(
        DER2PEM_data_format(der.data(), static_cast<uint32_t>(der.size()), out.data(), &len, header, footer),
        0);
    EXPECT_EQ(out[len], '\0');
    return out.substr(0, len);
}

Decoded fromPem(const std::string &text) {
    auto room = std::make_unique<unsigned char[]>(3 * (text.size() / 4) + 1);
    uint32_t len = 0;
    const int32_t rc = PEM2DER_data_format(text.data(), static_cast<uint32_t>(text.size()), room.get(), &len);
    return {rc, rc == 0 ? Bytes(room.get(), room.get() + len) : Bytes()};
}

}  // namespace

TEST(Pem, LinesOf64WithCrLf) {
    const Bytes der48(48, 0xAB), der49(49, 0xAB);
    const std::string one = toPem(der48, "", "");
    EXPECT_EQ(one.size(), 66u);
    EXPECT_EQ(one.substr(64), "\r\n");

    const std::string two = toPem(der49, "", "");
    EXPECT_EQ(two.size(), 64u + 2 + 4 + 2);
    EXPECT_EQ(two.substr(64, 2), "\r\n");
    EXPECT_EQ(two.substr(70), "\r\n");

    const std::string framed = toPem(der49, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----");
    EXPECT_EQ(framed.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
    EXPECT_EQ(framed.substr(framed.size() - 27), "-----END CERTIFICATE-----\r\n");

    uint32_t len = 99;
    char untouched[2] = {'x', 'x'};
    EXPECT_EQ(DER2PEM_data_format(der48.data(), 0, untouched, &len, "A", "B"), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(untouched[0], 'x');
}

// The PEM body keeps only alphabet and '=' characters before decoding, NUL octets included.
TEST(Pem, BodyCharactersOutsideTheAlphabetAreDropped) {
    const struct {
        std::string text;
        int32_t rc;
        const char *data;
    } cases[] = {
        {std::string("YQ\0=\t=", 6), 0, "61"},
        {"-----BEGIN X-----\r\nY Q = =\r\n-----END X-----\r\n", 0, "61"},
        {"-----BEGIN X-----\nYQ==YW\n-----END X-----", 0, "61"},
        {"-----BEGIN X-----\n\xC3YWJj\xA9\n-----END X-----", 0, "616263"},
        {"-----BEGIN X-----\n====\n-----END X-----", 0, "00"},
        {"-----BEGIN X-----\n-----END X-----", 0, ""},
    };
    for (const auto &c : cases) {
        const Decoded d = fromPem(c.text);
        EXPECT_EQ(d.rc, c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(toHex(d.data), norm(c.data)) << c.text;
        }
    }
}

TEST(Pem, ReadsWhatItWritesAndWhatOpenSslWrites) {
    Bytes der;
    for (int i = 0; i < 300; ++i) der.push_back(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(fromPem(toPem(der, "-----BEGIN X-----", "-----END X-----")).data, der);

    // OpenSSL's PEM writer: LF line ends, its own line length.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    ASSERT_TRUE(PEM_write_bio(bio.get(), "PUBLIC KEY", "", der.data(), static_cast<long>(der.size())));
    char *p = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &p);
    EXPECT_EQ(fromPem(std::string(p, static_cast<size_t>(n))).data, der);
}

TEST(Pem, FramingErrorsAndBareBodies) {
    const struct {
        std::string text;
        int32_t rc;
        const char *data;
    } cases[] = {
        {"YWJj", 0, "616263"},                  // no '-': the whole text is body
        {"YW Jj\r\n", 0, "616263"},             // spaces and breaks dropped
        {"-----BEGIN X-----\nYWJj\n", -1, ""},  // no END line
        {"-----BEGIN X", -1, ""},               // ends inside the label
        {"--", -1, ""},
        {"-----BEGIN X-----\nYW*Jj\n-----END X-----\n", 0, "616263"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        const Decoded d = fromPem(c.text);
        EXPECT_EQ(d.rc, c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(toHex(d.data), norm(c.data)) << c.text;
        }
    }
}
