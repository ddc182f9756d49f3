// Layouts and failure statuses of the key, signature and ciphertext codecs. Interoperation with
// OpenSSL lives in openssl_interop_test.cpp.
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace derkit_test;

namespace {

// These two constants are complete OID encodings with tag and length. kP384 is content only, so
// tests wrap it with prim(0x06, …) or pass its 5 octets straight to the ECC encoders.
const char *kEcPublicKey = "06 07 2A 86 48 CE 3D 02 01";
const char *kSm2Curve = "06 08 2A 81 1C CF 55 01 82 2D";
const char *kP384 = "2B 81 04 00 22";

// Builds one element from the concatenated parts under the given identifier. The length is written
// in short form below 128, as 81 xx below 256, and as 82 xxxx above that. For example, 200 content
// octets give the header 30 81 C8.
Bytes seq(std::initializer_list<Bytes> parts, uint8_t ident = 0x30) {
    Bytes content;
    for (const Bytes &p : parts) content.insert(content.end(), p.begin(), p.end());
    Bytes out{ident};
    if (content.size() < 128) {
        out.push_back(static_cast<uint8_t>(content.size()));
    } else if (content.size() < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(content.size() >> 8));
        out.push_back(static_cast<uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// Makes an element with a single content block under any identifier, so it serves for primitives
// and context tags alike.
Bytes prim(uint8_t ident, const Bytes &content) {
    return seq({content}, ident);
}
// Makes n octets with the first octet chosen separately, so tests can set or clear the high bit
// that decides INTEGER sign padding. n = 0 gives an empty buffer.
Bytes filled(size_t n, uint8_t first, uint8_t rest) {
    Bytes b(n, rest);
    if (n) b[0] = first;
    return b;
}

}  // namespace

TEST(Sm2PublicKey, BareBitStringBothWays) {
    const Bytes x = filled(32, 0x81, 0x11), y = filled(32, 0x02, 0x22);
    unsigned char out[300];
    uint32_t len = 0;
    // The bare form is 03 42 00 04 followed by x and y: 4 + 32 + 32 = 68 octets. x begins with
    // 0x81, yet no sign octet is added inside the BIT STRING.
    ASSERT_EQ(ASN1_SM2_PubkeyEncode(x.data(), 32, y.data(), 32, out, &len), 0);
    ASSERT_EQ(len, 68u);
    EXPECT_EQ(toHex(out, 4), "03 42 00 04");
    EXPECT_EQ(Bytes(out + 4, out + 36), x);

    unsigned char rx[32], ry[32];
    uint32_t xl = 0, yl = 0;
    ASSERT_EQ(ASN1_SM2_PubkeyDecode(rx, &xl, ry, &yl, out, len), 0);
    EXPECT_EQ(xl, 32u);
    EXPECT_EQ(yl, 32u);
    EXPECT_EQ(Bytes(rx, rx + 32), x);
    EXPECT_EQ(Bytes(ry, ry + 32), y);

    // The working buffer holds 256 octets: 04, x and y must fit.
    const Bytes big(200, 1);
    // 1 octet for 04, plus 200 for x, plus 55 for y gives exactly 256, which is accepted. 56
    // octets for y gives 257 and fails with -1.
    EXPECT_EQ(ASN1_SM2_PubkeyEncode(big.data(), 200, big.data(), 55, out, &len), 0);
    len = 7;
    EXPECT_EQ(ASN1_SM2_PubkeyEncode(big.data(), 200, big.data(), 56, out, &len), -1);
    EXPECT_EQ(len, 7u) << "length untouched on failure";

    // Content of 0x44 octets leaves 33-octet coordinates, and an empty or unused-bits-only BIT
    // STRING is also rejected: these give -1. A length that disagrees with the octets present
    // gives -2: either too few follow the header, or one extra octet remains.
    const struct {
        Bytes der;
        int32_t rc;
    } bad[] = {
        {cat(hex("03 44 00 04"), Bytes(66, 1)), -1},  // coordinates longer than 32 octets
        {hex("03 00"), -1},
        {hex("03 01 00"), -1},
        {hex("03 42 00 04"), -2},                     // content missing
        {cat(hex("03 42 00 04"), Bytes(65, 1)), -2},  // trailing octet
    };
    for (const auto &c : bad) {
        xl = yl = 99;
        EXPECT_EQ(ASN1_SM2_PubkeyDecode(rx, &xl, ry, &yl, c.der.data(), u32(c.der.size())), c.rc)
            << toHex(c.der);
        // xl keeps its value of 99, so no output length is written on any failure.
        EXPECT_EQ(xl, 99u);
    }
}

TEST(Sm2PublicKey, SubjectPublicKeyInfoLayout) {
    const Bytes x(32, 0xAA), y(32, 0xBB);
    unsigned char out[300];
    uint32_t len = 0;
    ASSERT_EQ(ASN1_SM2_P8PubkeyEncode(x.data(), 32, y.data(), 32, out, &len), 0);
    // The SubjectPublicKeyInfo layout is SEQUENCE { SEQUENCE { ecPublicKey OID, SM2 curve OID },
    // BIT STRING }. Its size is 2 + (2 + 9 + 10) + 68 = 91 octets.
    const Bytes want = seq({seq({hex(kEcPublicKey), hex(kSm2Curve)}), cat(hex("03 42 00 04"), cat(x, y))});
    EXPECT_EQ(toHex(out, len), toHex(want));
    EXPECT_EQ(len, 91u);

    EccPublicKeyRecord rec{};
    // The record decoder reads the same SubjectPublicKeyInfo back and reports a 256-bit key.
    ASSERT_EQ(ASN1_Der2EccPubkey(out, len, &rec), 0);
    EXPECT_EQ(rec.bits, 256u);
    EXPECT_EQ(Bytes(rec.x, rec.x + 32), x);
    EXPECT_EQ(Bytes(rec.y, rec.y + 32), y);
}

TEST(Sm2PrivateKey, Layouts) {
    const Bytes k = filled(32, 0x9C, 0x33);
    unsigned char out[300];
    uint32_t len = 0;

    // k begins with 0x9C, so the INTEGER gets a 00 sign octet: 02 21 00 followed by k. The decoder
    // strips that octet and returns the 32 key octets.
    ASSERT_EQ(ASN1_SM2_PrikeyEncode(k.data(), 32, out, &len), 0);
    EXPECT_EQ(toHex(out, len), toHex(cat(hex("02 21 00"), k)));
    unsigned char back[32];
    uint32_t bl = 0;
    ASSERT_EQ(ASN1_SM2_PrikeyDecode(back, &bl, out, len), 0);
    EXPECT_EQ(Bytes(back, back + bl), k);
    // 33 octets of 0x01 carry no sign octet, so the value is too long for a 32-octet key. The
    // decoder reports status 1004.
    const Bytes long33 = cat(hex("02 21"), Bytes(33, 0x01));
    EXPECT_EQ(ASN1_SM2_PrikeyDecode(back, &bl, long33.data(), u32(long33.size())), 1004);

    ASSERT_EQ(ASN1_SM2_P1PrikeyEncode(k.data(), 32, out, &len), 0);
    // The P1 form is SEQUENCE { INTEGER 1, OCTET STRING k, [0] { NULL } }, with NULL inside [0] in
    // place of a curve OID.
    const Bytes p1 = seq({hex("02 01 01"), prim(0x04, k), hex("A0 02 05 00")});
    EXPECT_EQ(toHex(out, len), toHex(p1));

    const Bytes pub = cat(hex("04"), Bytes(64, 0x44));
    // The X9.62 form puts the SM2 curve OID in [0]. It puts the public point in [1], as a BIT
    // STRING of 00 followed by the 65 octets starting with 04.
    ASSERT_EQ(ASN1_SM2_X962PrikeyEncode(k.data(), 32, pub.data(), 65, out, &len), 0);
    EXPECT_EQ(toHex(out, len), toHex(seq({hex("02 01 01"), prim(0x04, k), prim(0xA0, hex(kSm2Curve)),
                                          prim(0xA1, prim(0x03, cat(hex("00"), pub)))})));

    // PKCS #8 names the SM2 curve (with NULL) as its algorithm and wraps the P1 form.
    ASSERT_EQ(ASN1_SM2_P8PrikeyEncode(k.data(), 32, out, &len), 0);
    // The P8 decoder accepts this { curve OID, NULL } algorithm, and the next test shows it also
    // accepts { ecPublicKey, curve OID }.
    EXPECT_EQ(toHex(out, len),
              toHex(seq({hex("02 01 00"), seq({hex(kSm2Curve), hex("05 00")}), prim(0x04, p1)})));
    bl = 0;
    ASSERT_EQ(ASN1_SM2_P8PrikeyDecode(back, &bl, out, len), 0);
    EXPECT_EQ(bl, 32u);
    EXPECT_EQ(Bytes(back, back + 32), k);

    EccPrivateKeyRecord rec{};
    // The record decoder reads the same PKCS #8 form and reports a 256-bit key.
    ASSERT_EQ(ASN1_Der2EccPrikey(out, len, &rec), 0);
    EXPECT_EQ(rec.bits, 256u);
    EXPECT_EQ(Bytes(rec.k, rec.k + 32), k);
}

// The P8 decoder right-aligns a 30-octet key into 32 octets with two leading zeros. When members
// are missing, its status tells which: 1001 for no key OCTET STRING and 1003 for an inner SEQUENCE
// without a key. It also reports 1004 for a 33-octet key, -7 for an inner element that is not a
// SEQUENCE and -2 for an extra octet after the outer element.
TEST(Sm2PrivateKey, Pkcs8DecodePadsAndReportsMissingMembers) {
    const Bytes k30(30, 0x5A);
    const Bytes inner30 = seq({hex("02 01 01"), prim(0x04, k30)});
    const Bytes alg = seq({hex(kEcPublicKey), hex(kSm2Curve)});
    const struct {
        Bytes der;
        int32_t rc;
    } cases[] = {
        {seq({hex("02 01 00"), alg, prim(0x04, inner30)}), 0},
        {seq({hex("02 01 00"), alg}), 1001},
        {seq({hex("02 01 00"), alg, prim(0x04, seq({hex("02 01 01")}))}), 1003},
        {seq({hex("02 01 00"), alg, prim(0x04, seq({hex("02 01 01"), prim(0x04, Bytes(33, 1))}))}), 1004},
        {seq({hex("02 01 00"), alg, prim(0x04, hex("04 02 01"))}), -7},  // inner is not a SEQUENCE
        {cat(seq({hex("02 01 00"), alg, prim(0x04, inner30)}), hex("00")), -2},
    };
    for (const auto &c : cases) {
        unsigned char k[32];
        uint32_t kl = 0;
        EXPECT_EQ(ASN1_SM2_P8PrikeyDecode(k, &kl, c.der.data(), u32(c.der.size())), c.rc) << toHex(c.der);
        if (c.rc == 0) {
            EXPECT_EQ(kl, 32u);
            EXPECT_EQ(toHex(k, 32), toHex(cat(Bytes(2, 0), k30)));
        }
    }
}

TEST(Sm2Signature, EncodeDecode) {
    const Bytes r = filled(32, 0x80, 0x01), s = filled(32, 0x7F, 0x02);
    unsigned char out[80];
    uint32_t len = 0;
    // r begins with 0x80 and gets a 00 sign octet, giving a 33-octet INTEGER; s begins with 0x7F
    // and is written as is. The size is 2 + (2 + 33) + (2 + 32) = 71 = 0x47, and s starts at
    // offset 2 + 2 + 33 = 37.
    ASSERT_EQ(ASN1_SM2_SM2SignatureEncode(r.data(), 32, s.data(), 32, out, &len), 0);
    EXPECT_EQ(toHex(out, 6), "30 45 02 21 00 80");
    EXPECT_EQ(toHex(out + 37, 3), "02 20 7F");
    EXPECT_EQ(len, 0x47u);

    unsigned char rr[32], ss[32];
    uint32_t rl = 0, sl = 0;
    ASSERT_EQ(ASN1_SM2_SM2SignatureDecode(rr, &rl, ss, &sl, out, len), 0);
    EXPECT_EQ(Bytes(rr, rr + rl), r);
    EXPECT_EQ(Bytes(ss, ss + sl), s);

    // A 32-octet value with leading zeros is written minimally, as DER requires, and reads back
    // short (callers right-align it).
    const Bytes rz = cat(hex("00 00"), Bytes(30, 0x12));
    // The 30 octets left after the leading zeros give INTEGER length 0x1E. The outer length is
    // 0x42 = (2 + 30) + (2 + 32) = 66.
    ASSERT_EQ(ASN1_SM2_SM2SignatureEncode(rz.data(), 32, s.data(), 32, out, &len), 0);
    EXPECT_EQ(toHex(out, 4), "30 42 02 1E");
    ASSERT_EQ(ASN1_SM2_SM2SignatureDecode(rr, &rl, ss, &sl, out, len), 0);
    EXPECT_EQ(rl, 30u);

    // An r of 31 octets is accepted and reported with its own length, 31.
    const Bytes r31 = seq({prim(0x02, Bytes(31, 0x11)), prim(0x02, Bytes(32, 0x22))});
    ASSERT_EQ(ASN1_SM2_SM2SignatureDecode(rr, &rl, ss, &sl, r31.data(), u32(r31.size())), 0);
    EXPECT_EQ(rl, 31u);
    EXPECT_EQ(sl, 32u);

    // Each of these inputs is rejected with a nonzero status. The cases are a 33-octet r with no
    // sign reason, a missing s, a SET identifier and a truncated buffer.
    const Bytes bad[] = {
        seq({prim(0x02, Bytes(33, 0x11)), prim(0x02, Bytes(32, 0x22))}),  // too long for 32 octets
        seq({prim(0x02, Bytes(32, 0x11))}),                               // s missing
        seq({prim(0x02, Bytes(32, 0x11)), prim(0x02, Bytes(32, 0x22))}, 0x31),
        hex("30 44 02 20"),
    };
    for (const Bytes &b : bad) {
        rl = sl = 99;
        EXPECT_NE(ASN1_SM2_SM2SignatureDecode(rr, &rl, ss, &sl, b.data(), u32(b.size())), 0) << toHex(b);
        // rl stays at 99, so no output length is written when decoding fails.
        EXPECT_EQ(rl, 99u);
    }
}

TEST(Sm2Cipher, EncodeDecodeAndMemberStatuses) {
    const Bytes x = filled(32, 0x00, 0x31), y = filled(32, 0xF0, 0x32), h(32, 0x33), c(19, 0x34);
    unsigned char out[200];
    uint32_t len = 0;
    // x begins with 00, so it is written minimally as 31 octets. y begins with 0xF0 and gets a 00
    // sign octet. The hash and the ciphertext are written as OCTET STRINGs.
    ASSERT_EQ(ASN1_SM2_SM2CipherEncode(x.data(), 32, y.data(), 32, h.data(), 32, c.data(), 19, out, &len), 0);
    const Bytes want = seq({prim(0x02, Bytes(x.begin() + 1, x.end())), prim(0x02, cat(hex("00"), y)),
                            prim(0x04, h), prim(0x04, c)});
    EXPECT_EQ(toHex(out, len), toHex(want));

    unsigned char ox[32], oy[32], oh[32], oc[200];
    uint32_t xl, yl, hl, cl;
    ASSERT_EQ(ASN1_SM2_SM2CipherDecode(ox, &xl, oy, &yl, oh, &hl, oc, &cl, out, len), 0);
    EXPECT_EQ(xl, 31u);
    EXPECT_EQ(Bytes(oy, oy + yl), y);
    EXPECT_EQ(Bytes(oh, oh + hl), h);
    EXPECT_EQ(Bytes(oc, oc + cl), c);

    const Bytes X = prim(0x02, Bytes(32, 1)), Y = prim(0x02, Bytes(32, 2)), H = prim(0x04, h),
                C = prim(0x04, c);
    // Statuses -2 to -5 name the member at fault: x, y, hash and ciphertext in that order. A
    // missing member gives the status of the first one absent, so an empty SEQUENCE gives -2.
    // Status -1 is kept for the outer element: a SET identifier, truncation or a non-SEQUENCE.
    const struct {
        Bytes der;
        int32_t rc;
    } cases[] = {
        {seq({X, Y, H}), -5},
        {seq({X, Y}), -4},
        {seq({X}), -3},
        {seq({}), -2},
        {seq({prim(0x02, Bytes(33, 1)), Y, H, C}), -2},
        {seq({X, prim(0x02, Bytes(33, 1)), H, C}), -3},
        {seq({X, Y, prim(0x04, Bytes(33, 1)), C}), -4},
        {seq({X, Y, H, C}, 0x31), -1},
        {hex("30 05 02 01"), -1},
        {hex("05 00"), -1},
    };
    for (const auto &cs : cases) {
        EXPECT_EQ(
            ASN1_SM2_SM2CipherDecode(ox, &xl, oy, &yl, oh, &hl, oc, &cl, cs.der.data(), u32(cs.der.size())),
            cs.rc)
            << toHex(cs.der);
    }
}

// Only the DER form is read: each member with its own tag and minimal lengths and integers, and
// nothing around or after them.
TEST(Sm2Cipher, DecodeTakesOnlyDer) {
    const Bytes h(32, 0x33), c(19, 0x34);
    const Bytes X = prim(0x02, Bytes(32, 1)), Y = prim(0x02, Bytes(32, 2)), H = prim(0x04, h),
                C = prim(0x04, c);
    // Replaces only the identifier octet, so the length and content stay valid and only the tag
    // check can fail.
    auto tagged = [](const Bytes &member, uint8_t tag) {
        Bytes out = member;
        out[0] = tag;
        return out;
    };
    unsigned char ox[32], oy[32], oh[32], oc[200];
    uint32_t xl, yl, hl, cl;
    // This correctly formed input must decode, which shows that the members built below are
    // otherwise acceptable.
    const Bytes honest = seq({X, Y, H, C});
    ASSERT_EQ(ASN1_SM2_SM2CipherDecode(ox, &xl, oy, &yl, oh, &hl, oc, &cl, honest.data(), u32(honest.size())),
              0);

    // Rewrites the outer header as 30 81 followed by the same length: a valid long form that is
    // not minimal.
    Bytes longOuter = {0x30, 0x81, honest[1]};
    longOuter.insert(longOuter.end(), honest.begin() + 2, honest.end());
    // A 32-octet hash whose length is written as 81 20 instead of the short form 20.
    Bytes longMember = {0x04, 0x81, 0x20};
    longMember.insert(longMember.end(), h.begin(), h.end());
    // Each case breaks one DER rule and expects the status of the member concerned. Examples are
    // an INTEGER with a redundant 00 before 01, a y whose first octet 0x82 makes it negative, and
    // an empty x. Breaking the outer element, or adding a fifth member, gives -1.
    const struct {
        const char *what;
        Bytes der;
        int32_t rc;
    } cases[] = {
        {"x tagged 00", seq({tagged(X, 0x00), Y, H, C}), -2},
        {"x tagged 80", seq({tagged(X, 0x80), Y, H, C}), -2},
        {"x and hash tags swapped", seq({tagged(X, 0x04), Y, tagged(H, 0x02), C}), -2},
        {"y tagged OCTET STRING", seq({X, tagged(Y, 0x04), H, C}), -3},
        {"hash tagged 80", seq({X, Y, tagged(H, 0x80), C}), -4},
        {"ciphertext tagged 00", seq({X, Y, H, tagged(C, 0x00)}), -5},
        {"ciphertext tagged INTEGER", seq({X, Y, H, tagged(C, 0x02)}), -5},
        {"x with a redundant zero octet", seq({prim(0x02, cat(hex("00"), Bytes(31, 1))), Y, H, C}), -2},
        {"y negative", seq({X, prim(0x02, Bytes(32, 0x82)), H, C}), -3},
        {"x empty", seq({prim(0x02, {}), Y, H, C}), -2},
        {"hash length in long form", seq({X, Y, longMember, C}), -4},
        {"outer length in long form", longOuter, -1},
        {"a fifth member", seq({X, Y, H, C, hex("05 00")}), -1},
    };
    for (const auto &cs : cases) {
        xl = yl = hl = cl = 99;
        EXPECT_EQ(
            ASN1_SM2_SM2CipherDecode(ox, &xl, oy, &yl, oh, &hl, oc, &cl, cs.der.data(), u32(cs.der.size())),
            cs.rc)
            << cs.what;
        // xl stays at 99 even when the fault lies in a later member, so no output is written until
        // every member has been checked.
        EXPECT_EQ(xl, 99u) << cs.what;
    }
}

TEST(Sm2EnvelopedKey, Parts) {
    const Bytes algOid = hex("2A 81 1C CF 55 01 68 01");
    const Bytes cipher = seq({prim(0x02, Bytes(32, 1)), prim(0x02, Bytes(32, 2)), prim(0x04, Bytes(32, 3)),
                              prim(0x04, Bytes(16, 4))});
    const Bytes pub = cat(hex("04"), Bytes(64, 5)), priv(32, 6);
    // The layout is SEQUENCE { SEQUENCE { OID }, cipher SEQUENCE, BIT STRING public key, BIT
    // STRING private key }.
    const Bytes der = seq({seq({prim(0x06, algOid)}), cipher, prim(0x03, cat(hex("00"), pub)),
                           prim(0x03, cat(hex("00"), priv))});
    unsigned char a[300], s[300], p[300], q[300];
    uint32_t al, sl = 0, pl, ql;
    // The algorithm comes back as OID content without its header. The cipher comes back as its
    // full encoding. Both keys come back without the BIT STRING's leading unused-bits octet.
    ASSERT_EQ(ASN1_SM2_SM2EnvelopedKeyDecode(der.data(), u32(der.size()), a, &al, s, &sl, p, &pl, q, &ql), 0);
    EXPECT_EQ(Bytes(a, a + al), algOid);
    EXPECT_EQ(Bytes(s, s + sl), cipher);
    EXPECT_EQ(Bytes(p, p + pl), pub);
    EXPECT_EQ(Bytes(q, q + ql), priv);
    // The ciphertext is optional on the caller's side.
    EXPECT_EQ(
        ASN1_SM2_SM2EnvelopedKeyDecode(der.data(), u32(der.size()), a, &al, nullptr, nullptr, p, &pl, q, &ql),
        0);
    const Bytes three = seq({seq({prim(0x06, algOid)}), cipher, prim(0x03, cat(hex("00"), pub))});
    // With the private-key BIT STRING missing, decoding must fail.
    EXPECT_NE(ASN1_SM2_SM2EnvelopedKeyDecode(three.data(), u32(three.size()), a, &al, s, &sl, p, &pl, q, &ql),
              0);
}

TEST(EccKeys, NamedCurveForms) {
    const Bytes curve = hex(kP384), k(48, 0x71), x(48, 0x72), y(48, 0x73);
    unsigned char out[600];
    uint32_t len = 0;
    // The curve is passed as the 5 content octets of the OID, and the coordinates are 48 octets
    // each.
    ASSERT_EQ(ASN1_ECC_P8PubkeyEncode(curve.data(), 5, x.data(), 48, y.data(), 48, out, &len), 0);
    unsigned char ox[66], oy[66], ok[66];
    uint32_t xl, yl, kl;
    ASSERT_EQ(ASN1_ECC_P8PubkeyDecode(ox, &xl, oy, &yl, out, len), 0);
    EXPECT_EQ(xl, 48u);
    EXPECT_EQ(Bytes(ox, ox + 48), x);
    EXPECT_EQ(Bytes(oy, oy + 48), y);

    ASSERT_EQ(ASN1_ECC_X962PrikeyEncode(curve.data(), 5, k.data(), 48, x.data(), 48, y.data(), 48, out, &len),
              0);
    // [1] holds a BIT STRING of 00 04 followed by x and y; [0] holds the curve as a complete OID
    // element.
    EXPECT_EQ(toHex(out, len), toHex(seq({hex("02 01 01"), prim(0x04, k), prim(0xA0, prim(0x06, curve)),
                                          prim(0xA1, prim(0x03, cat(hex("00 04"), cat(x, y))))})));
    ASSERT_EQ(ASN1_ECC_X962PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, out, len), 0);
    EXPECT_EQ(Bytes(ok, ok + kl), k);
    EXPECT_EQ(Bytes(oy, oy + yl), y);
    // The X9.62 encoding is copied before out is reused, because the PKCS #8 form must contain it
    // unchanged.
    const Bytes x962(out, out + len);

    ASSERT_EQ(ASN1_ECC_P8PrikeyEncode(curve.data(), 5, k.data(), 48, x.data(), 48, y.data(), 48, out, &len),
              0);
    // The ECC PKCS #8 algorithm is { ecPublicKey, curve OID }, unlike the SM2 P8 encoder's { curve
    // OID, NULL }.
    EXPECT_EQ(toHex(out, len),
              toHex(seq({hex("02 01 00"), seq({hex(kEcPublicKey), prim(0x06, curve)}), prim(0x04, x962)})));
    ASSERT_EQ(ASN1_ECC_P8PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, out, len), 0);
    EXPECT_EQ(Bytes(ok, ok + kl), k);

    const Bytes big(300, 1);
    // Point size is 1 + 255 + 256 = 512 octets, which passes; 1 + 256 + 256 = 513 fails with -1.
    // The X9.62 encoder below fails on the same oversized coordinates.
    EXPECT_EQ(ASN1_ECC_P8PubkeyEncode(curve.data(), 5, big.data(), 255, big.data(), 256, out, &len), 0);
    EXPECT_EQ(ASN1_ECC_P8PubkeyEncode(curve.data(), 5, big.data(), 256, big.data(), 256, out, &len), -1);
    EXPECT_EQ(
        ASN1_ECC_X962PrikeyEncode(curve.data(), 5, k.data(), 48, big.data(), 256, big.data(), 256, out, &len),
        -1);
}

TEST(EccKeys, DecoderStatuses) {
    const Bytes point = prim(0x03, cat(hex("00 04"), Bytes(64, 9)));
    const Bytes alg = seq({hex(kEcPublicKey), hex(kSm2Curve)});
    // An algorithm whose curve OID the decoder does not recognise.
    const Bytes unknown = seq({hex(kEcPublicKey), hex("06 03 2B 65 71")});
    unsigned char ok[66], ox[66], oy[66];
    uint32_t kl, xl, yl;
    // Public-key statuses: -1 for an unknown curve or a point with 63-octet y. -2 for a missing
    // BIT STRING, -3 for an algorithm without a curve OID, and -7 for a SET identifier.
    const struct {
        Bytes der;
        int32_t rc;
    } pub[] = {
        {seq({alg, point}), 0},
        {seq({unknown, point}), -1},
        {seq({alg}), -2},
        {seq({seq({hex(kEcPublicKey)}), point}), -3},
        {seq({alg, prim(0x03, cat(hex("00 04"), Bytes(63, 9)))}), -1},  // point too short
        {seq({alg, point}, 0x31), -7},
    };
    for (const auto &c : pub)
        EXPECT_EQ(ASN1_ECC_P8PubkeyDecode(ox, &xl, oy, &yl, c.der.data(), u32(c.der.size())), c.rc)
            << toHex(c.der);

    const Bytes k = prim(0x04, Bytes(32, 7));
    const Bytes curve = prim(0xA0, hex(kSm2Curve)), key = prim(0xA1, point);
    // Private-key statuses 1001 to 1003 count up with the members present after the version: none,
    // only the key, and no [1] point. A 33-octet scalar for the 256-bit SM2 curve gives -1. An
    // extra octet inside [0] after the OID gives -2.
    const struct {
        Bytes der;
        int32_t rc;
    } priv[] = {
        {seq({hex("02 01 01"), k, curve, key}), 0},
        {seq({hex("02 01 01")}), 1001},
        {seq({hex("02 01 01"), k}), 1002},
        {seq({hex("02 01 01"), k, curve}), 1003},
        {seq({hex("02 01 01"), k, prim(0xA0, hex("06 03 2B 65 71")), key}), -1},
        {seq({hex("02 01 01"), prim(0x04, Bytes(33, 7)), curve, key}), -1},  // scalar longer than the curve
        {seq({hex("02 01 01"), k, prim(0xA0, cat(hex(kSm2Curve), hex("00"))), key}), -2},
    };
    for (const auto &c : priv)
        EXPECT_EQ(ASN1_ECC_X962PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, c.der.data(), u32(c.der.size())), c.rc)
            << toHex(c.der);

    // PKCS #8 with only a version gives 1001, and with a version and algorithm gives 1002. A
    // 2049-octet key OCTET STRING is refused with -1.
    const Bytes p8short = seq({hex("02 01 00")});
    EXPECT_EQ(ASN1_ECC_P8PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, p8short.data(), u32(p8short.size())), 1001);
    const Bytes p8two = seq({hex("02 01 00"), alg});
    EXPECT_EQ(ASN1_ECC_P8PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, p8two.data(), u32(p8two.size())), 1002);
    const Bytes p8big = seq({hex("02 01 00"), alg, prim(0x04, Bytes(2049, 0))});
    EXPECT_EQ(ASN1_ECC_P8PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, p8big.data(), u32(p8big.size())), -1);

    EccPublicKeyRecord rec;
    EXPECT_EQ(ASN1_Der2EccPubkey(nullptr, 0, &rec), -1);
    // A null record is rejected with -1 even though the input buffer is non-empty.
    EXPECT_EQ(ASN1_Der2EccPubkey(point.data(), u32(point.size()), nullptr), -1);
    const Bytes shortPoint = seq({alg, prim(0x03, hex("00 04 01"))});
    EXPECT_EQ(ASN1_Der2EccPubkey(shortPoint.data(), u32(shortPoint.size()), &rec), -1);
}

TEST(EccKeys, ExplicitParameterSpki) {
    EccPublicKeyRecord rec{};
    // bits is set to a value nothing checks; the output below is the same whatever it holds.
    rec.bits = 12345;  // not read
    std::memset(rec.x, 0xC1, 32);
    std::memset(rec.y, 0xC2, 32);
    unsigned char out[400];
    uint32_t len = 0;
    ASSERT_EQ(ASN1_EccPubkey2Der(&rec, out, &len), 0);

    const Bytes p = hex("8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3");
    const Bytes a = hex("787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498");
    const Bytes b = hex("63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A");
    const Bytes gx = hex("421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D");
    const Bytes gy = hex("0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2");
    const Bytes n = hex("8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7");
    // The parameters are written out in full instead of as a named curve. The layout is: version
    // 1; { SM2 curve OID, p with a 00 sign octet }; { a, b }; the point 04 ‖ gx ‖ gy; n with a
    // sign octet; and cofactor 1.
    const Bytes params = seq({hex("02 01 01"), seq({hex(kSm2Curve), prim(0x02, cat(hex("00"), p))}),
                              seq({prim(0x04, a), prim(0x04, b)}), prim(0x04, cat(hex("04"), cat(gx, gy))),
                              prim(0x02, cat(hex("00"), n)), hex("02 01 01")});
    const Bytes want = seq({seq({hex(kEcPublicKey), params}),
                            prim(0x03, cat(hex("00 04"), cat(Bytes(32, 0xC1), Bytes(32, 0xC2))))});
    EXPECT_EQ(toHex(out, len), toHex(want));

    EccPublicKeyRecord back{};
    // The record decoder reads this explicit-parameter form back to the same x and y.
    ASSERT_EQ(ASN1_Der2EccPubkey(out, len, &back), 0);
    EXPECT_EQ(0, std::memcmp(back.x, rec.x, 32));
    EXPECT_EQ(0, std::memcmp(back.y, rec.y, 32));
    EXPECT_EQ(ASN1_EccPubkey2Der(nullptr, out, &len), -1);
}

TEST(RsaKeys, PublicRecordPlacesShortExponentAtFourthOctet) {
    const Bytes n = filled(256, 0xC3, 0x5A);
    const Bytes der = seq({prim(0x02, cat(hex("00"), n)), hex("02 03 01 00 01")});
    RsaPublicKeyRecord rec;
    // Filling the record with 0xEE first shows which octets the decoder clears.
    std::memset(&rec, 0xEE, sizeof rec);
    ASSERT_EQ(QPDecodePublicKey(&rec, der.data(), u32(der.size())), 0);
    EXPECT_EQ(Bytes(rec.n, rec.n + 256), n);
    // n is given 256 octets, and the octet after them is cleared to 0 instead of keeping 0xEE.
    EXPECT_EQ(rec.n[256], 0);
    // The 3-octet exponent 01 00 01 is right-aligned into four octets behind a 00, and the fifth
    // octet is cleared as well.
    EXPECT_EQ(toHex(rec.e, 5), "00 01 00 01 00");  // record offsets 513..515

    unsigned char out[600];
    uint32_t len = 0;
    ASSERT_EQ(QPEncodePublicKey(&rec, out, &len), 0);
    EXPECT_EQ(toHex(out, len), toHex(der));
    EXPECT_EQ(toHex(out + len - 5, 5), "02 03 01 00 01");
    uint32_t onlyLen = 0;
    // A null output buffer returns only the length, which equals the length of the real encoding.
    ASSERT_EQ(QPEncodePublicKey(&rec, nullptr, &onlyLen), 0);
    EXPECT_EQ(onlyLen, len);

    std::memset(rec.e, 0, sizeof rec.e);
    EXPECT_EQ(QPEncodePublicKey(&rec, out, &len), -1);  // all-zero exponent

    // An n of 513 octets and a SEQUENCE missing its exponent are both refused with -1.
    const Bytes tooLong = seq({prim(0x02, Bytes(513, 0x11)), hex("02 01 03")});
    EXPECT_EQ(QPDecodePublicKey(&rec, tooLong.data(), u32(tooLong.size())), -1);
    const Bytes oneMember = seq({prim(0x02, n)});
    EXPECT_EQ(QPDecodePublicKey(&rec, oneMember.data(), u32(oneMember.size())), -1);
}

TEST(RsaKeys, PrivateRecordMembersAndLimits) {
    const Bytes values[] = {filled(128, 0xB1, 0x11), hex("01 00 01"),        filled(128, 0x41, 0x13),
                            filled(64, 0xE1, 0x14),  filled(64, 0xD1, 0x15), filled(64, 0x31, 0x16),
                            filled(64, 0x21, 0x17),  filled(64, 0x51, 0x18)};
    Bytes members = hex("02 01 00");
    // Each value gets a 00 sign octet when its first octet has the high bit set, so every value
    // that begins with 0xB1, 0xE1 or 0xD1 grows by one octet.
    for (const Bytes &v : values) members = cat(members, prim(0x02, (v[0] & 0x80) ? cat(hex("00"), v) : v));
    const Bytes pkcs1 = prim(0x30, members);

    RsaPrivateKeyRecord rec;
    ASSERT_EQ(QPDecodePrivateKey(&rec, pkcs1.data(), u32(pkcs1.size())), 0);
    EXPECT_EQ(Bytes(rec.n, rec.n + 128), values[0]);
    // e 01 00 01 is stored right-aligned in four octets as 00 01 00 01.
    EXPECT_EQ(toHex(rec.e, 4), "00 01 00 01");
    EXPECT_EQ(Bytes(rec.qinv, rec.qinv + 64), values[7]);

    unsigned char out[1500];
    uint32_t len = 0, onlyLen = 0;
    ASSERT_EQ(QPEncodePrivateKey(&rec, nullptr, &onlyLen), 0);  // a null buffer asks for the length
    ASSERT_EQ(QPEncodePrivateKey(&rec, out, &len), 0);
    EXPECT_EQ(onlyLen, len);
    EXPECT_EQ(toHex(out, len), toHex(pkcs1));

    // PKCS #8 around it decodes alike, recognised by its 13-octet algorithm identifier.
    unsigned char p8[1600];
    uint32_t p8len = 0;
    ASSERT_EQ(ASN1_RSA_PrikeyEncode(pkcs1.data(), u32(pkcs1.size()), p8, &p8len), 0);
    RsaPrivateKeyRecord rec8;
    // The decoder accepts the PKCS #8 wrapping as well as the bare form, and fills the record
    // octet for octet the same, as the memcmp over the whole record shows.
    ASSERT_EQ(QPDecodePrivateKey(&rec8, p8, p8len), 0);
    EXPECT_EQ(0, std::memcmp(&rec, &rec8, sizeof rec));
    unsigned char inner[4096];
    uint32_t innerLen = 0;
    ASSERT_EQ(ASN1_RSA_PrikeyDecode(p8, p8len, inner, &innerLen), 0);
    EXPECT_EQ(Bytes(inner, inner + innerLen), pkcs1);

    // With dq all zero, the encoder refuses the record with -1.
    std::memset(rec.dq, 0, sizeof rec.dq);
    EXPECT_EQ(QPEncodePrivateKey(&rec, out, &len), -1);

    // The last member, qinv, is 02 40 followed by 64 octets, which is 66 octets. Cutting those
    // leaves seven integers, and decoding fails.
    const Bytes seven = prim(0x30, Bytes(members.begin(), members.end() - 66));  // qinv missing
    EXPECT_EQ(QPDecodePrivateKey(&rec, seven.data(), u32(seven.size())), -1);
    Bytes longP = hex("02 01 00");
    // The fourth integer after the version is 257 octets long and the rest are 8 octets, so
    // decoding fails with -1.
    for (int i = 0; i < 8; ++i) longP = cat(longP, prim(0x02, i == 3 ? Bytes(257, 0x11) : Bytes(8, 0x11)));
    const Bytes badP = prim(0x30, longP);
    EXPECT_EQ(QPDecodePrivateKey(&rec, badP.data(), u32(badP.size())), -1);

    // A 4097-octet OCTET STRING is larger than the 4096-octet inner buffer, and both decoders
    // refuse it with -1.
    const Bytes huge = seq({hex("02 01 00"), prim(0x04, Bytes(4097, 1))});
    EXPECT_EQ(ASN1_RSA_PrikeyDecode(huge.data(), u32(huge.size()), inner, &innerLen), -1);
    EXPECT_EQ(ASN1_RSA_PubkeyDecode_Card(huge.data(), u32(huge.size()), inner, &innerLen), -1);
}
