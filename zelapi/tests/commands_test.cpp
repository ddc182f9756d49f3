// Command bodies as they go on the wire, argument checks before sending, and what the library
// does with replies that lie about their lengths. A scripted peer records the requests.
#include <gtest/gtest.h>

#include <cstring>

#include "script_peer.h"
#include "zelapi/zel_api.h"

using namespace zeltest;

namespace {

// Thirty-three characters that do not start with 'L', so only the short token form applies; the
// selector 2 case below is refused with -27 for that reason.
const std::string kToken = "X0123456789ABCDEF0123456789ABCDEF";  // 33 characters
// The 136-character key text: "03420004" followed by 128 'A's, so keyBlock turns it into the
// octets 03 42 00 04 and 64 octets of 0xAA.
const std::string kPub = "03420004" + std::string(128, 'A');

// Only reinterprets the string's own storage, so the pointer is good while that string lives and
// is not changed.
const unsigned char *u8(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Runs calls against a peer that answers every request with the body the script gives.
struct Peer {
    // Each request the scripted peer receives is copied into Bytes for the script, and the reply
    // is built by replyFor from that request and the returned fields.
    explicit Peer(std::function<Bytes(const Bytes &)> body)
        : peer([body](std::span<const uint8_t> req) {
              // Returning a value every time means the peer answers every request; none is left
              // without a reply.
              return std::optional<Bytes>(replyFor(req, body(Bytes(req.begin(), req.end()))));
          }),
          sock(connectTo(peer.port())) {}
    // Runs before the members are destroyed, so the connection is closed while the peer is still
    // there.
    ~Peer() { ZEL_Disconnect(sock); }
    // Bodies come back in the order the peer recorded them, which the layout tests rely on to tell
    // successive chunks apart.
    std::vector<std::string> bodies() {
        std::vector<std::string> out;
        for (const auto &r : peer.requests()) out.push_back(bodyText(r));
        return out;
    }
    ScriptPeer peer;
    int32_t sock;
};

// The status "00" decodes as ('0'-'0')*16 + ('0'-'0') = 0, which is success for the
// character-status commands.
Bytes ok(std::string_view fields) {
    return bytesOf("00" + std::string(fields));
}

// Mirrors Packet::keyField and assumes a label of at most 16 characters; for example, label "7"
// and usage "000" give fifteen '0's, "7", "000" and "00000001".
std::string keyField(const std::string &label, const std::string &usage) {
    return std::string(16 - label.size(), '0') + label + usage + "00000001";
}

}  // namespace

TEST(Commands, ArgumentChecksComeBeforeAnythingIsSent) {
    Peer p([](const Bytes &) { return ok(""); });
    const int32_t s = p.sock;
    ASSERT_GE(s, 0);
    unsigned char buf[8192];
    char text[8192];
    int32_t n = 0;
    const std::string digest31(31, 'd'), data(100, 'm'), label17(17, '1');
    // Stores the capacity in n and hands back its address, so each case sets its own capacity at
    // the moment its call runs.
    auto cap = [&n](int32_t v) { return (n = v, &n); };
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t expected;
    };
    // Several cases break more than one rule at once, so the code they expect also fixes the order
    // of the checks. Mode 2 with a length of 0 gives -29, so the length is checked before the
    // mode. A 17-character label with a 31-octet digest gives -26, so the label is checked before
    // the digest.
    const std::vector<Case> cases = {
        {"sign: null label",
         [&] { return ZEL_SM2_Sign_C(s, nullptr, 1, kPub.c_str(), 136, u8(data), 100, buf, cap(72)); }, -27},
        {"sign: null data",
         [&] { return ZEL_SM2_Sign_C(s, "1", 1, kPub.c_str(), 136, nullptr, 100, buf, cap(72)); }, -27},
        {"sign: null count",
         [&] { return ZEL_SM2_Sign_C(s, "1", 1, kPub.c_str(), 136, u8(data), 100, buf, nullptr); }, -27},
        {"sign: empty data",
         [&] { return ZEL_SM2_Sign_C(s, "1", 1, kPub.c_str(), 136, u8(data), 0, buf, cap(72)); }, -29},
        {"sign: data too long",
         [&] { return ZEL_SM2_Sign_C(s, "1", 1, kPub.c_str(), 136, buf, 7169, buf, cap(72)); }, -29},
        {"sign: length before mode",
         [&] { return ZEL_SM2_Sign_C(s, "1", 2, kPub.c_str(), 136, u8(data), 0, buf, cap(72)); }, -29},
        {"sign: mode 2",
         [&] { return ZEL_SM2_Sign_C(s, "1", 2, kPub.c_str(), 136, u8(data), 100, buf, cap(72)); }, -28},
        {"sign: mode 1 without key",
         [&] { return ZEL_SM2_Sign_C(s, "1", 1, nullptr, 136, u8(data), 100, buf, cap(72)); }, -27},
        {"sign: mode 1 short key",
         [&] { return ZEL_SM2_Sign_C(s, "1", 1, kPub.c_str(), 135, u8(data), 100, buf, cap(72)); }, -29},
        {"sign: label of 17",
         [&] { return ZEL_SM2_Sign_C(s, label17.c_str(), 0, nullptr, 0, u8(digest31), 31, buf, cap(72)); },
         -26},
        {"sign: digest of 31",
         [&] { return ZEL_SM2_Sign_C(s, "1", 0, nullptr, 0, u8(digest31), 31, buf, cap(72)); }, -25},
        {"sign (key in): small buffer",
         [&] {
             return ZEL_SM2_Sign(s, kPub.c_str(), 136, 1, kPub.c_str(), 136, u8(data), 100, buf, cap(71));
         },
         -6},
        {"sign (key in): key length",
         [&] {
             return ZEL_SM2_Sign(s, kPub.c_str(), 134, 1, kPub.c_str(), 136, u8(data), 100, buf, cap(72));
         },
         -29},
        {"verify: signature of 73",
         [&] { return ZEL_SM2_Verify(s, kPub.c_str(), 136, 1, u8(data), 100, buf, 73); }, -29},
        {"verify: mode 2", [&] { return ZEL_SM2_Verify(s, kPub.c_str(), 136, 2, u8(data), 100, buf, 70); },
         -28},
        {"verify: key length", [&] { return ZEL_SM2_Verify(s, kPub.c_str(), 0, 1, u8(data), 100, buf, 70); },
         -29},
        {"verify: mode 1 null data",
         [&] { return ZEL_SM2_Verify(s, kPub.c_str(), 136, 1, nullptr, 100, buf, 70); }, -27},
        {"verify: mode 1 long data",
         [&] { return ZEL_SM2_Verify(s, kPub.c_str(), 136, 1, buf, 7169, buf, 70); }, -29},
        {"verify: mode 0 short digest",
         [&] { return ZEL_SM2_Verify(s, kPub.c_str(), 136, 0, u8(digest31), 31, buf, 70); }, -25},
        {"confirm: ciphertext of 257",
         [&] { return ZEL_SM2_ConfirmSessionKey_C(s, "1", text, 257, text, cap(64), buf); }, -29},
        {"confirm: token buffer of 32",
         [&] { return ZEL_SM2_ConfirmSessionKey_C(s, "1", text, 226, text, cap(32), buf); }, -6},
        {"confirm: label of 17",
         [&] { return ZEL_SM2_ConfirmSessionKey_C(s, label17.c_str(), text, 226, text, cap(64), buf); }, -26},
        {"confirm: null check value",
         [&] { return ZEL_SM2_ConfirmSessionKey_C(s, "1", text, 226, text, cap(64), nullptr); }, -27},
        {"public key: selector 2", [&] { return ZEL_SM2_Get_PublicKey_C(s, "1", 2, text, cap(136)); }, -28},
        {"public key: buffer of 135", [&] { return ZEL_SM2_Get_PublicKey_C(s, "1", 0, text, cap(135)); }, -6},
        {"public key: label of 17",
         [&] { return ZEL_SM2_Get_PublicKey_C(s, label17.c_str(), 0, text, cap(136)); }, -26},
        {"sm3: empty", [&] { return ZEL_SM3_Hash_Nopuk(s, u8(data), 0, buf); }, -29},
        {"sm3: null digest", [&] { return ZEL_SM3_Hash_Nopuk(s, u8(data), 10, nullptr); }, -27},
        {"sm3 with key: key length", [&] { return ZEL_SM3_Hash(s, kPub.c_str(), 10, u8(data), 10, buf); },
         -29},
        {"sm4: empty", [&] { return ZEL_SM4_Encrypt_Data(s, kToken.c_str(), u8(data), 0, buf, cap(100)); },
         -29},
        {"sm4: no room for padding",
         [&] { return ZEL_SM4_Encrypt_Data(s, kToken.c_str(), u8(data), 100, buf, cap(115)); }, -6},
        {"sm4: short token", [&] { return ZEL_SM4_Encrypt_Data(s, "X0123", u8(data), 100, buf, cap(116)); },
         -29},
        {"sm4 decrypt: 12 octets",
         [&] { return ZEL_SM4_Decrypt_Data(s, kToken.c_str(), u8(data), 12, buf, cap(100)); }, -29},
        {"sm4 decrypt: small buffer",
         [&] { return ZEL_SM4_Decrypt_Data(s, kToken.c_str(), u8(data), 16, buf, cap(15)); }, -6},
        {"mac: buffer of 15", [&] { return ZEL_SM4_Data_MAC(s, kToken.c_str(), u8(data), 16, buf, cap(15)); },
         -6},
        {"random: 1000", [&] { return ZEL_GenerateRandom(s, 1000, text); }, -29},
        {"random: 0", [&] { return ZEL_GenerateRandom_Bin(s, 0, buf); }, -29},
        {"random: null", [&] { return ZEL_GenerateRandom(s, 10, nullptr); }, -27},
        {"sym: selector 3",
         [&] { return ZEL_SYM_Encrypt_Data_NET(s, 3, kToken.c_str(), u8(data), 16, buf, cap(64)); }, -28},
        {"sym: selector 2 needs an L token",
         [&] { return ZEL_SYM_Encrypt_Data_NET(s, 2, kToken.c_str(), u8(data), 16, buf, cap(64)); }, -27},
        {"key pair: buffer of 135",
         [&] {
             int32_t m = 136;
             return ZEL_SM2_GenKeyPair(s, text, cap(135), text, &m);
         },
         -6},
        {"sm2 encrypt: 5121 octets",
         [&] { return ZEL_SM2_Encrypt(s, kPub.c_str(), 136, buf, 5121, buf, cap(8000)); }, -29},
        {"sm2 encrypt: small buffer",
         [&] { return ZEL_SM2_Encrypt(s, kPub.c_str(), 136, buf, 100, buf, cap(211)); }, -6},
        {"sm2 decrypt: 6001 octets", [&] { return ZEL_SM2_Decrypt_C(s, "1", buf, 6001, buf, cap(8000)); },
         -29},
        {"sm2 decrypt: small buffer", [&] { return ZEL_SM2_Decrypt_C(s, "1", buf, 200, buf, cap(95)); }, -6},
        {"session key: hex buffer",
         [&] {
             int32_t t = 33;
             return ZEL_SM2_GenSessionKey(s, kPub.c_str(), 136, text, cap(247), text, &t, buf);
         },
         -6},
        {"pri2dek: token length",
         [&] { return ZEL_SM2_PRI2DEK_C(s, "1", u8(data), 100, kToken.c_str(), 32, buf, cap(100)); }, -29},
        {"dek2puk: token length",
         [&] {
             return ZEL_SM2_DEK2PUK(s, kToken.c_str(), 32, u8(data), 10, kPub.c_str(), 136, buf, cap(200));
         },
         -27},
        {"detached verify: length differs", [&] { return ZEL_SM2_DetachedVerify(s, u8(data), 10, "abc", 4); },
         -29},
        {"detached sign: name too long",
         [&] {
             std::string nm(257, 'n');
             return ZEL_SM2_DetachedSign(s, u8(data), 10, nm.c_str(), buf, cap(100));
         },
         -29},
        {"cert file: selector 2", [&] { return ZEL_Get_X509_CertFile_C(s, "1", 2, buf, cap(100)); }, -28},
        {"cert info: 8000 octets", [&] { return ZEL_Get_X509_CertInfo(s, buf, 8000, buf, cap(300)); }, -29},
        {"cert info: buffer of 207", [&] { return ZEL_Get_X509_CertInfo(s, buf, 100, buf, cap(207)); }, -6},
        {"device info: buffer of 81", [&] { return ZEL_Get_DevInfo(s, buf, cap(81)); }, -6},
    };
    // The case's name is printed with any mismatch, so one failing check does not hide which call
    // it was.
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // No request reached the peer, so every refusal above happened before anything was sent.
    EXPECT_TRUE(p.peer.requests().empty());
}

// The reply's count is 128 hex characters of x ‖ y. The library writes them after "03420004",
// giving 136 characters and no terminator.
TEST(Commands, PublicKeyRequestAndOutput) {
    const std::string xy(128, 'C');
    Peer p([&](const Bytes &) { return ok("0128" + xy); });
    char out[140];
    std::memset(out, '#', sizeof out);
    int32_t n = 140;
    ASSERT_EQ(ZEL_SM2_Get_PublicKey_C(p.sock, "ab", 1, out, &n), 0);
    EXPECT_EQ(n, 136);
    EXPECT_EQ(std::string(out, 136), "03420004" + xy);
    // The byte after the key is still the fill value, so nothing was written past the 136
    // characters.
    EXPECT_EQ(out[136], '#');  // no NUL
    n = 136;
    ASSERT_EQ(ZEL_SM2_Get_PublicKey_VEL(p.sock, 0, out, &n), 0);
    // Selector 1 puts usage "001" in the key field and selector 0 puts "000"; the VEL call sends
    // "00000000" as its label.
    EXPECT_EQ(p.bodies(),
              (std::vector<std::string>{"00000000000000ab00100000001", keyField("00000000", "000")}));
}

// Mode 1 sends the default user ID, the key block, a D4 length and the message. Mode 0 sends only
// the 32-octet digest. Both end with the key field.
TEST(Commands, SignRequestLayouts) {
    Peer p([](const Bytes &) { return ok("0003SIG"); });
    const std::string msg = "message", digest(32, 'e');
    unsigned char sig[72];
    int32_t n = 72;
    ASSERT_EQ(ZEL_SM2_Sign_C(p.sock, "7", 1, kPub.c_str(), 136, u8(msg), 7, sig, &n), 0);
    // The reply "0003SIG" is read as the count 3 and three octets, and the count replaces the
    // capacity in n.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sig), 3), "SIG");
    n = 72;
    ASSERT_EQ(ZEL_SM2_Sign_C(p.sock, "7", 0, nullptr, 0, u8(digest), 32, sig, &n), 0);
    const auto bodies = p.bodies();
    // The four leading hex pairs decode to 03 42 00 04, and each "AA" pair of kPub becomes 0xAA.
    std::string keyBlock = "0068" + std::string("\x03\x42\x00\x04", 4) + std::string(64, '\xAA');
    EXPECT_EQ(bodies[0], "1161234567812345678" + keyBlock + "0007message" + keyField("7", "000"));
    EXPECT_EQ(bodies[1], "0" + digest + keyField("7", "000"));
}

// The 226 hex characters travel as 113 raw octets behind a D4 of 113. The 33-character token comes
// back NUL-terminated because a buffer of 64 has room.
TEST(Commands, ConfirmSessionKeyRequestAndToken) {
    const std::string kcv(16, 'K');
    Peer p([&](const Bytes &) { return ok(kToken + kcv); });
    std::string hex;
    for (int i = 0; i < 113; ++i) hex += "0a";
    char token[64];
    std::memset(token, '#', sizeof token);
    int32_t n = 64;
    unsigned char check[32];
    ASSERT_EQ(ZEL_SM2_ConfirmSessionKey_C(p.sock, "12", hex.c_str(), 226, token, &n, check), 0);
    EXPECT_EQ(n, 33);
    EXPECT_STREQ(token, kToken.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(check), 16), kcv);
    EXPECT_EQ(p.bodies().at(0), "0000" + keyField("12", "001") + "0113" + std::string(113, '\x0a') + "X");
}

// 300 octets are fetched as a block of 255 and then one of 45, each sent as a D3 count. The output
// is 600 hex characters, so the two characters after them stay '#'.
TEST(Commands, RandomComesInBlocksOf255) {
    Peer p([](const Bytes &req) {
        // The request body is the D3 size as text, so it tells the script which block it is
        // answering.
        const int size = std::stoi(bodyText(req));
        return ok(std::string(2 * static_cast<size_t>(size), size == 255 ? 'A' : 'b'));
    });
    std::string out(602, '#');
    ASSERT_EQ(ZEL_GenerateRandom(p.sock, 300, out.data()), 0);
    EXPECT_EQ(out.substr(0, 510), std::string(510, 'A'));
    EXPECT_EQ(out.substr(510, 90), std::string(90, 'b'));
    EXPECT_EQ(out.substr(600), "##");
    EXPECT_EQ(p.bodies(), (std::vector<std::string>{"255", "045"}));

    unsigned char bin[3];
    // Three octets fit in one block; the peer's "bbbbbb" is decoded pairwise, so each octet is
    // 0xBB.
    ASSERT_EQ(ZEL_GenerateRandom_Bin(p.sock, 3, bin), 0);
    EXPECT_EQ(bin[0], 0xBB);
}

TEST(Commands, Sm4ChunksAndPadding) {
    // The peer echoes each chunk; on the last one it adds a block, as padding would.
    Peer p([](const Bytes &req) {
        const std::string body = bodyText(req);
        const bool last = body[0] == '3' || body[0] == '0';
        const size_t x3At = 1 + 3 + 33 + 2 + (last ? 6 : 0);
        const size_t len = std::stoul(body.substr(x3At, 3), nullptr, 16);
        std::string data = body.substr(x3At + 3, len);
        if (last) data += std::string(16, 'P');
        char x3[4];
        std::snprintf(x3, sizeof x3, "%03zX", data.size());
        return ok("0" + std::string(x3) + data);
    });
    // 5000 octets split as 2048, 2048 and 904. 904 is 0x388, and the peer adds one block to the
    // last chunk, so 5016 come back.
    std::string data(5000, 'q');
    std::vector<unsigned char> out(5016);
    int32_t n = 5016;
    ASSERT_EQ(ZEL_SM4_Encrypt_Data(p.sock, kToken.c_str(), u8(data), 5000, out.data(), &n), 0);
    EXPECT_EQ(n, 5016);
    const auto bodies = p.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], "1810" + kToken + "00" + "800" + data.substr(0, 2048));
    EXPECT_EQ(bodies[1], "2810" + kToken + "00" + "800" + data.substr(2048, 2048));
    EXPECT_EQ(bodies[2], "3810" + kToken + "00" + "180000" + "388" + data.substr(4096));
}

// The machine's plaintext still carries the 0x80-then-zeros marker. Only a marker inside the last
// 16 octets, with only zeros after it, is removed; otherwise the whole length is kept.
TEST(Commands, Sm4DecryptRemovesPadding) {
    struct Case {
        std::string plain;  // what the machine returns
        size_t expected;
    };
    const std::string body14(13, 'z');
    const std::vector<Case> cases = {
        {body14 + std::string("\x80\x00\x00", 3), 13},
        {std::string(15, 'z') + "\x80", 15},
        {std::string(16, '\0'), 16},                              // sixteen zeros: no marker
        {std::string(14, 'z') + std::string("\x01\x00", 2), 16},  // another octet before the zeros
        {"\x80" + std::string(31, '\0'), 32},                     // the marker lies too far back
        {std::string(16, 'z') + "\x80" + std::string(15, '\0'), 16},
    };
    for (const auto &c : cases) {
        // A fresh peer and connection for each case, so replies from one case cannot reach the
        // next.
        Peer p([&](const Bytes &) {
            char x3[4];
            std::snprintf(x3, sizeof x3, "%03zX", c.plain.size());
            return ok("0" + std::string(x3) + c.plain);
        });
        std::vector<unsigned char> out(c.plain.size());
        int32_t n = static_cast<int32_t>(c.plain.size());
        const std::string cipher(c.plain.size(), 'c');
        ASSERT_EQ(ZEL_SM4_Decrypt_Data(p.sock, kToken.c_str(), u8(cipher), n, out.data(), &n), 0);
        EXPECT_EQ(static_cast<size_t>(n), c.expected);
    }
}

// Format character '1' means hexadecimal. X3 "010" is 16 octets, sent as 32 characters, and each
// pair is turned back into one octet, so 16 octets come back, from 0x00 to 0xFF.
TEST(Commands, HexadecimalChunkOutputIsConverted) {
    Peer p([](const Bytes &) {
        return ok(
            "1010"
            "00112233445566778899aabbccddeeff");
    });
    unsigned char out[32];
    int32_t n = 32;
    ASSERT_EQ(ZEL_SYM_Decrypt_Data_NET(p.sock, 1, kToken.c_str(), u8(std::string(16, 'c')), 16, out, &n), 0);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[15], 0xFF);
    EXPECT_EQ(p.bodies().at(0), "0910" + kToken + "00" + "000002" + "010" + std::string(16, 'c'));
}

// 2050 octets make a chunk of 2048 and one of 2. The first request carries a zero chain value, 32
// '0' characters. The second carries the last block of the first reply as 32 hex characters.
TEST(Commands, MacChainsChunks) {
    int calls = 0;
    Peer p([&calls](const Bytes &) {
        ++calls;
        // The first reply's block is 0x5A and later ones are 0x11, so the test can tell which
        // reply the chain and the final MAC came from.
        const std::string block(16, static_cast<char>(calls == 1 ? 0x5A : 0x11));
        return ok("0010" + block);
    });
    std::string data(2050, 'm');
    unsigned char mac[16];
    int32_t n = 16;
    ASSERT_EQ(ZEL_SM4_Data_MAC(p.sock, kToken.c_str(), u8(data), 2050, mac, &n), 0);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(mac[0], 0x11);
    const auto bodies = p.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "1820" + kToken + "00" + std::string(32, '0') + "800" + data.substr(0, 2048));
    std::string chain;
    for (int i = 0; i < 16; ++i) chain += "5A";  // the first chunk's last block, as text
    EXPECT_EQ(bodies[1], "3820" + kToken + "00" + "180000" + chain + "002" + "mm");
}

// Exactly 2048 octets still fit in one request, phase '0'. 4097 octets need three: phases '1', '2'
// and '3', the last with one octet. Each later request sends back the state from the previous
// reply, here D4 5 and "STATE". The user ID and "0000" appear only in a first request.
TEST(Commands, Sm3ChunksCarryTheMachinesState) {
    Peer p([](const Bytes &req) {
        const char phase = bodyText(req)[0];
        if (phase == '1' || phase == '2') return ok("0005STATE");
        return ok(std::string(32, 'D'));
    });
    std::string exact(2048, 'h');
    unsigned char digest[32];
    ASSERT_EQ(ZEL_SM3_Hash_Nopuk(p.sock, u8(exact), 2048, digest), 0);
    std::string more(2049 + 2048, 'h');
    ASSERT_EQ(ZEL_SM3_Hash_Nopuk(p.sock, u8(more), static_cast<int32_t>(more.size()), digest), 0);
    EXPECT_EQ(digest[31], 'D');
    const auto bodies = p.bodies();
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0], "02048" + exact + "161234567812345678" + "0000");
    EXPECT_EQ(bodies[1], "12048" + exact + "161234567812345678" + "0000");
    EXPECT_EQ(bodies[2], "22048" + exact + "0005STATE");
    EXPECT_EQ(bodies[3], "30001h0005STATE");
}

// Each case has a reply whose counts disagree with the caller's capacity or with what arrived. A
// count over the capacity gives -6, and one over what arrived, or one that is not a number, gives
// -9.
TEST(Commands, LyingRepliesNeverOverrun) {
    struct Case {
        const char *what;
        std::string fields;  // after the status
        std::function<int32_t(int32_t)> call;
        int32_t expected;
    };
    // These are static so the capture-less cap lambda and the case lambdas can reach them without
    // capturing.
    static unsigned char buf[8192];
    static char text[8192];
    static int32_t n;
    auto cap = [](int32_t v) { return (n = v, &n); };
    const std::string digest(32, 'e');
    auto sign = [&](int32_t s) {
        return ZEL_SM2_Sign_C(s, "1", 0, nullptr, 0, u8(digest), 32, buf, cap(72));
    };
    // Some worked sizes: 129 hex characters plus the 8-character prefix would be 137, over 136.
    // "0020" claims 32 binary octets for a buffer of 16. "2049" is a hash state larger than the
    // buffer kept for it. 191 key-pair characters are one short of 64 + 128. A B2 of 0x0100 is 256
    // certificate octets for a buffer of 255. 125 session-key octets would be 250 hex characters,
    // more than 248.
    const std::vector<Case> cases = {
        {"signature longer than the buffer", "0080" + std::string(80, 's'), sign, -6},
        {"signature longer than the packet", "0050" + std::string(10, 's'), sign, -9},
        {"count that is not a number", "00x1s", sign, -9},
        {"public key longer than the buffer", "0129" + std::string(129, 'A'),
         [&](int32_t s) { return ZEL_SM2_Get_PublicKey_C(s, "1", 0, text, cap(136)); }, -6},
        {"public key cut short", "0128" + std::string(100, 'A'),
         [&](int32_t s) { return ZEL_SM2_Get_PublicKey_C(s, "1", 0, text, cap(136)); }, -9},
        {"token cut short", kToken.substr(0, 20),
         [&](int32_t s) { return ZEL_SM2_ConfirmSessionKey_C(s, "1", "00", 2, text, cap(64), buf); }, -9},
        {"chunk larger than the buffer", "0020" + std::string(32, 'c'),
         [&](int32_t s) { return ZEL_SM4_Decrypt_Data(s, kToken.c_str(), buf, 16, buf, cap(16)); }, -6},
        {"chunk larger than the packet", "0010" + std::string(8, 'c'),
         [&](int32_t s) { return ZEL_SM4_Decrypt_Data(s, kToken.c_str(), buf, 16, buf, cap(16)); }, -9},
        {"hex chunk cut short", "1010" + std::string(20, 'c'),
         [&](int32_t s) { return ZEL_SM4_Decrypt_Data(s, kToken.c_str(), buf, 16, buf, cap(16)); }, -9},
        {"mac output under a block", "0008" + std::string(8, 'c'),
         [&](int32_t s) { return ZEL_SM4_Data_MAC(s, kToken.c_str(), buf, 16, buf, cap(16)); }, -9},
        {"random block cut short", std::string(100, 'A'),
         [&](int32_t s) { return ZEL_GenerateRandom(s, 255, text); }, -9},
        {"hash state larger than kept", "2049" + std::string(2049, 'S'),
         [&](int32_t s) { return ZEL_SM3_Hash_Nopuk(s, buf, 4096, buf); }, -6},
        {"digest cut short", std::string(31, 'D'),
         [&](int32_t s) { return ZEL_SM3_Hash_Nopuk(s, buf, 10, buf); }, -9},
        {"device information cut short", std::string(81, 'i'),
         [&](int32_t s) { return ZEL_Get_DevInfo(s, buf, cap(82)); }, -9},
        {"key pair cut short", std::string(191, 'k'),
         [&](int32_t s) {
             int32_t m = 136;
             return ZEL_SM2_GenKeyPair(s, text, cap(136), text + 200, &m);
         },
         -9},
        {"certificate longer than the buffer", std::string("\x01\x00", 2) + std::string(256, 'c'),
         [&](int32_t s) { return ZEL_Get_X509_CertFile_C(s, "1", 0, buf, cap(255)); }, -6},
        {"session key ciphertext beyond the buffer", "0125" + std::string(125, 'c'),
         [&](int32_t s) {
             int32_t t = 33;
             return ZEL_SM2_GenSessionKey(s, kPub.c_str(), 136, text, cap(248), text + 300, &t, buf);
         },
         -6},
    };
    for (const auto &c : cases) {
        Peer p([&](const Bytes &req) {
            // Certificate commands carry a binary status.
            Bytes body = req[10] == 0x80 ? Bytes{0x00, 0x00} : bytesOf("00");
            body.insert(body.end(), c.fields.begin(), c.fields.end());
            return body;
        });
        EXPECT_EQ(c.call(p.sock), c.expected) << c.what;
    }
}
