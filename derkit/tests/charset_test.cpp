// GB2312 table, UTF-8 sequences and the GB2312 <-> UTF-8 text conversions, checked against the
// system's iconv where it has an answer.
#include "test_util.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>

using namespace derkit_test;

namespace {

class Iconv {
  public:
    // A failed iconv_open leaves cd_ as (iconv_t)-1, which ok() and the destructor test for.
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    std::optional<Bytes> run(const Bytes &in) {
        // Calling iconv with null buffers resets the shift state, so each run starts fresh
        // whatever the previous run left.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four output octets per input octet plus eight leaves room for UTF-32 output: a 2-octet
        // input gets 16 octets and uses 4.
        Bytes out(in.size() * 4 + 8);
        char *src = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
        char *dst = reinterpret_cast<char *>(out.data());
        size_t srcLeft = in.size(), dstLeft = out.size();
        // A failed call or unconsumed input yields nothing, which the callers treat as no mapping.
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft)
            return std::nullopt;
        out.resize(out.size() - dstLeft);
        return out;
    }

  private:
    iconv_t cd_;
};

Bytes utf8(const char *s) {
    // The terminating NUL is not included.
    return Bytes(s, s + std::char_traits<char>::length(s));
}

Bytes toZhs(const Bytes &in) {
    // The extra octet and the 0xEE fill expose writes past the expected output. len starts at
    // 12345, so a length that was never written shows up.
    Bytes out(in.size() + 1, 0xEE);
    uint32_t len = 12345;
    utf8sToZhs(in.data(), static_cast<uint32_t>(in.size()), out.data(), &len);
    // The converted text must never be longer than its UTF-8 input.
    EXPECT_LE(len, in.size());
    out.resize(len);
    return out;
}

Bytes toUtf8(const Bytes &gb) {
    // Each GB2312 pair becomes at most three UTF-8 octets, and an odd last octet adds nothing.
    Bytes out(3 * (gb.size() / 2) + 1, 0xEE);
    uint32_t len = 12345;
    zhsToUtf8s(gb.data(), static_cast<uint32_t>(gb.size()), out.data(), &len);
    out.resize(len);
    return out;
}

}  // namespace

TEST(Gb2312Table, EqualsTheSystemMappingExactly) {
    Iconv conv("UTF-32BE", "GB2312");
    ASSERT_TRUE(conv.ok());
    size_t count = 0;
    uint32_t firstCode = 0, firstUni = 0, lastCode = 0, lastUni = 0;
    // Both octets range over 0xA1 to 0xFE, giving 94 by 94 = 8836 codes, of which 7445 map.
    for (uint32_t hi = 0xA1; hi <= 0xFE; ++hi) {
        for (uint32_t lo = 0xA1; lo <= 0xFE; ++lo) {
            const uint32_t code = hi << 8 | lo;
            const auto ucs = conv.run({static_cast<uint8_t>(hi), static_cast<uint8_t>(lo)});
            // Codes that iconv rejects must give 0xFFFD from ctouni.
            if (!ucs || ucs->size() != 4) {
                ASSERT_EQ(ctouni(code), 0xFFFDu) << std::hex << code;
                continue;
            }
            const uint32_t uni = (*ucs)[0] << 24 | (*ucs)[1] << 16 | (*ucs)[2] << 8 | (*ucs)[3];
            ASSERT_EQ(ctouni(code), uni) << std::hex << code;
            // For mapped codes, the table must agree with iconv in both directions.
            ASSERT_EQ(unitoc(uni), code) << std::hex << uni;
            if (!count++) firstCode = code, firstUni = uni;
            lastCode = code, lastUni = uni;
        }
    }
    EXPECT_EQ(count, 7445u);
    EXPECT_EQ(firstCode, 0xA1A1u);
    EXPECT_EQ(firstUni, 0x3000u);
    EXPECT_EQ(lastCode, 0xF7FEu);
    EXPECT_EQ(lastUni, 0x9F44u);
}

TEST(Gb2312Table, Lookups) {
    EXPECT_EQ(unitoc(0x4E2D), 0xD6D0u);
    EXPECT_EQ(ctouni(0xD6D0), 0x4E2Du);
    EXPECT_EQ(unitoc(0x0041), 0u);  // ASCII is not in the double-octet set
    EXPECT_EQ(unitoc(0x1F600), 0u);
    EXPECT_EQ(ctouni(0x4142), 0xFFFDu);  // not a GB2312 code
}

TEST(Utf8, DecodeOneSequence) {
    // rc is the octet count on success. It is -1 when too few octets are available, -2 for an
    // octet that cannot lead, -3 for a bad continuation, -4 for an overlong form and 0 when
    // nothing is available. Five- and six-octet forms up to 0x7FFFFFFF are accepted.
    const struct {
        const char *bytes;
        int32_t available;
        int32_t rc;
        uint32_t cp;
    } cases[] = {
        {"41", 1, 1, 0x41},
        {"C3 A9", 2, 2, 0xE9},
        {"E4 B8 AD", 3, 3, 0x4E2D},
        {"F0 9F 98 80", 4, 4, 0x1F600},
        {"F8 88 80 80 80", 5, 5, 0x200000},
        {"FC 84 80 80 80 80", 6, 6, 0x4000000},
        {"FD BF BF BF BF BF", 6, 6, 0x7FFFFFFF},
        {"C0 80", 2, -4, 0},  // overlong
        {"E0 80 80", 3, -4, 0},
        {"F8 80 80 80 80", 5, -4, 0},
        {"E4 B8", 2, -1, 0},     // truncated
        {"E4 B8 AD", 2, -1, 0},  // the third octet is not available
        {"80", 1, -2, 0},        // continuation octet as lead
        {"FE", 1, -2, 0},
        {"FF", 1, -2, 0},
        {"E4 41 AD", 3, -3, 0},  // bad continuation
        {"41", 0, 0, 0},
        {"41", -5, 0, 0},
    };
    for (const auto &c : cases) {
        const Bytes b = hex(c.bytes);
        uint32_t cp = 0xDEAD;
        EXPECT_EQ(utf8ToUni(b.data(), c.available, &cp), c.rc) << c.bytes;
        // cp is compared only on success; its value after a failure is not checked.
        if (c.rc > 0) {
            EXPECT_EQ(cp, c.cp) << c.bytes;
        }
    }
}

TEST(Utf8, EncodeOneCodePoint) {
    const struct {
        uint32_t cp;
        const char *bytes;
    } cases[] = {
        {0x00, "00"},
        {0x7F, "7F"},
        {0x80, "C2 80"},
        {0x7FF, "DF BF"},
        {0x800, "E0 A0 80"},
        {0x4E2D, "E4 B8 AD"},
        {0xFFFF, "EF BF BF"},
        {0x10000, "F0 90 80 80"},
        {0x1FFFFF, "F7 BF BF BF"},
        {0x200000, "F8 88 80 80 80"},
        {0x3FFFFFF, "FB BF BF BF BF"},
        {0x4000000, "FC 84 80 80 80 80"},
        {0x7FFFFFFF, "FD BF BF BF BF BF"},
    };
    for (const auto &c : cases) {
        const Bytes want = hex(c.bytes);
        unsigned char out[6];
        // Each case sits on a length boundary: for example, 0x7FF is the last two-octet value and
        // 0x800 the first three-octet one.
        const int32_t n = uniToUTF8(out, 6, c.cp);
        ASSERT_EQ(n, static_cast<int32_t>(want.size())) << std::hex << c.cp;
        EXPECT_EQ(toHex(out, n), toHex(want));
        EXPECT_EQ(uniToUTF8(nullptr, 0, c.cp), n) << "a null output asks for the count";
        EXPECT_EQ(uniToUTF8(out, n - 1, c.cp), -1) << "capacity one short";
        uint32_t back = 0;
        // Decoding what was written must give back the same value and the same length.
        EXPECT_EQ(utf8ToUni(out, n, &back), n);
        EXPECT_EQ(back, c.cp);
    }
    unsigned char out[6];
    EXPECT_EQ(uniToUTF8(out, 0, 0x41), -1);
    EXPECT_EQ(uniToUTF8(out, 6, 0x80000000u), -1);  // more than six octets can carry
}

TEST(GbText, Utf8ToGb2312) {
    EXPECT_EQ(toHex(toZhs(hex("41 E4 B8 AD"))), norm("41 D6 D0"));
    // Stray octets, characters outside GB2312 and a cut-off sequence pass their first octet.
    EXPECT_EQ(toHex(toZhs(hex("80 41 FE FF"))), norm("80 41 FE FF"));
    // The four-octet sequence is consumed whole, and only its first octet F0 is kept before 41.
    EXPECT_EQ(toHex(toZhs(hex("F0 9F 98 80 41"))), norm("F0 41"));
    // The cut-off sequence E4 B8 keeps only E4.
    EXPECT_EQ(toHex(toZhs(hex("41 E4 B8"))), norm("41 E4"));
    EXPECT_TRUE(toZhs({}).empty());
    uint32_t len = 77;
    unsigned char out[4];
    // A null input gives a zero length, whatever length is claimed.
    utf8sToZhs(nullptr, 10, out, &len);
    EXPECT_EQ(len, 0u);

    // A mixed Chinese and ASCII text equals iconv's GB2312 form.
    Iconv conv("GB2312", "UTF-8");
    ASSERT_TRUE(conv.ok());
    // Fullwidth punctuation and digits are mixed in with the Chinese characters and ASCII.
    const Bytes text = utf8("证券公司 CN=中国金融期货交易所，第１号。");
    EXPECT_EQ(toHex(toZhs(text)), toHex(*conv.run(text)));
}

TEST(GbText, Gb2312ToUtf8) {
    Iconv conv("GB2312", "UTF-8");
    const Bytes text = utf8("中文证书主题");
    const Bytes gb = *conv.run(text);
    EXPECT_EQ(toUtf8(gb), text);
    Bytes odd = gb;
    odd.push_back(0xD6);  // an odd last octet is ignored
    EXPECT_EQ(toUtf8(odd), text);
    // EF BF BD is U+FFFD in UTF-8, which stands in for a pair outside GB2312.
    EXPECT_EQ(toHex(toUtf8(hex("41 42"))), norm("EF BF BD"));  // ASCII pairs are no GB2312 code
}

TEST(GbText, SixteenBitUnits) {
    const Bytes two = hex("D6 D0");
    // The two octets form one big-endian unit; with only one octet available, the result is 0.
    EXPECT_EQ(zhToWc(two.data(), 2), 0xD6D0u);
    EXPECT_EQ(zhToWc(two.data(), 1), 0u);
    unsigned char out[2];
    uint32_t len = 0;
    // wcToZh writes the unit high octet first, sets len to 2 and returns the high octet.
    EXPECT_EQ(wcToZh(out, &len, 0x4E2D), 0x4E);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(toHex(out, 2), "4E 2D");
}
