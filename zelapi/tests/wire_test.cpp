// The frame: request layout, serial numbers, reply checks, status decoding, size limits, transport
// errors and the debug dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "script_peer.h"
#include "testsupport/testsupport.h"
#include "wire.h"
#include "zelapi/zel_api.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// A binary status of 00 00, the success reply for commands whose status is binary, such as the
// heartbeat.
const Bytes kOkBinary = {0x00, 0x00};

ScriptPeer::Script answerAll(Bytes body) {
    return [body](std::span<const uint8_t> req) { return replyFor(req, body); };
}

// The serial sits big-endian in octets 8 and 9 of every frame.
uint16_t serialOf(const Bytes &frame) {
    return static_cast<uint16_t>((frame[8] << 8) | frame[9]);
}

// A missing file yields an empty vector, because the stream fails and both iterators are at the
// end.
Bytes readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Frame, HeartbeatRequestIsExactlyTwelveOctets) {
    ScriptPeer peer(answerAll(kOkBinary));
    const int32_t sock = connectTo(peer.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    ZEL_Disconnect(sock);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const Bytes &r = reqs[0];
    ASSERT_EQ(r.size(), 12u);
    // Octets 0 and 1 are the length 00 0A, octets 2 to 7 are zero, and 80 01 is the heartbeat's
    // code.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 8), (Bytes{0x00, 0x0A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r[10], 0x80);
    EXPECT_EQ(r[11], 0x01);
    // Each request takes the next serial, and the 16-bit cast lets FF FF roll over to 00 00.
    EXPECT_EQ(static_cast<uint16_t>(serialOf(r) + 1), serialOf(reqs[1]));
}

TEST(Frame, SerialNumberWrapsAfter65536Requests) {
    std::vector<uint16_t> serials;
    ScriptPeer peer([&serials](std::span<const uint8_t> req) {
        serials.push_back(static_cast<uint16_t>((req[8] << 8) | req[9]));
        return replyFor(req, kOkBinary);
    });
    const int32_t sock = connectTo(peer.port());
    ASSERT_GE(sock, 0);
    // 65537 heartbeats is one more than the serial space holds, so the last serial must repeat the
    // first.
    for (int i = 0; i <= 65536; ++i) ASSERT_EQ(ZEL_Heart_Beat(sock), 0) << "request " << i;
    ZEL_Disconnect(sock);
    ASSERT_EQ(serials.size(), 65537u);
    EXPECT_EQ(serials[65536], serials[0]);
    EXPECT_EQ(static_cast<uint16_t>(serials[65535] + 1), serials[0]);
    for (size_t i = 1; i < serials.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(serials[i - 1] + 1), serials[i]);
}

TEST(Frame, RepliesThatDoNotBelongToTheRequestAreRefused) {
    struct Case {
        const char *what;
        std::function<Bytes(std::span<const uint8_t>)> reply;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"serial of an earlier request",
         [](std::span<const uint8_t> req) {
             Bytes r = replyFor(req, kOkBinary);
             // Subtracts one from the 16-bit serial with a borrow: when the low octet wraps to FF,
             // the high octet drops too, so 01 00 becomes 00 FF.
             r[9] = static_cast<uint8_t>(r[9] - 1);
             if (r[9] == 0xFF) r[8] = static_cast<uint8_t>(r[8] - 1);
             return r;
         },
         ZEL_ERR_SERIAL},
        {"response code not the command's plus one",
         [](std::span<const uint8_t> req) {
             Bytes r = replyFor(req, kOkBinary);
             r[11] = req[11];
             return r;
         },
         ZEL_ERR_CODE},
        {"too short for a status",
         [](std::span<const uint8_t> req) {
             // With an empty body the length is 10, so the reply ends right after the code and
             // carries no status octets.
             Bytes r = replyFor(req, {});
             return r;
         },
         ZEL_ERR_PACKET},
        {"too short for serial and code",
         [](std::span<const uint8_t>) { return Bytes{0x00, 0x04, 0, 0, 0, 0}; }, ZEL_ERR_PACKET},
    };
    for (const auto &c : cases) {
        ScriptPeer peer([&c](std::span<const uint8_t> req) { return std::optional<Bytes>(c.reply(req)); });
        const int32_t sock = connectTo(peer.port());
        ASSERT_GE(sock, 0);
        EXPECT_EQ(ZEL_Heart_Beat(sock), c.expected) << c.what;
        ZEL_Disconnect(sock);
    }
}

TEST(Frame, OversizedReplyFailsWithoutReadingFurther) {
    // The peer announces 8203 octets and sends nothing more: reading on would wait for the
    // receive time-out (-3) instead of failing at once with -9.
    ZEL_Set_RecvTimeout(20);
    // 20 0B announces 8203 octets, one more than the largest reply the client accepts.
    ScriptPeer peer([](std::span<const uint8_t>) { return std::optional<Bytes>(Bytes{0x20, 0x0B}); });
    const int32_t sock = connectTo(peer.port());
    ASSERT_GE(sock, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_PACKET);
    // The ten-second bound is far below the time-out wait set above, so passing it shows the
    // client gave up on the length alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ZEL_Disconnect(sock);

    // 8202 is the largest reply that fits the buffer and is read whole.
    ScriptPeer big([](std::span<const uint8_t> req) {
        // The body is a text status "00" followed by 8190 'A' octets, giving a length field of
        // 8202 and a 8204-octet frame.
        Bytes body(8192, 'A');
        body[0] = '0';
        body[1] = '0';
        return std::optional<Bytes>(replyFor(req, body));
    });
    const int32_t sock2 = connectTo(big.port());
    ASSERT_GE(sock2, 0);
    uint8_t info[82];
    int32_t len = sizeof info;
    EXPECT_EQ(ZEL_Get_DevInfo(sock2, info, &len), 0);
    EXPECT_EQ(len, 82);
    ZEL_Disconnect(sock2);
}

TEST(Frame, RequestLargerThanTheBufferIsNotSent) {
    ScriptPeer peer([](std::span<const uint8_t> req) {
        // Only the heartbeat, whose first code octet is 0x80, gets a binary status; every other
        // request gets a text reply starting with "00".
        return std::optional<Bytes>(replyFor(req, req[10] == 0x80 ? kOkBinary : bytesOf("000000")));
    });
    const int32_t sock = connectTo(peer.port());
    ASSERT_GE(sock, 0);
    // Two 4096-octet fields plus their length prefixes give an 8198-octet body, which with the ten
    // header octets is a length field of 8208, above the limit of 8200.
    std::vector<unsigned char> data(4096, 'd');
    std::string sig(4096, 's');
    // 2 + 4096 + 2 + 4096 + 2 octets of body: more than a request may hold.
    EXPECT_EQ(ZEL_SM2_DetachedVerify(sock, data.data(), 4096, sig.c_str(), 4096), ZEL_ERR_PACKET);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    // '0', D4 of the empty name, D4 and the data: 8190 octets of body is a length field of 8200,
    // the most a request may carry; one octet more is refused.
    std::vector<unsigned char> big(8182, 'b');
    unsigned char sigOut[8];
    int32_t n = sizeof sigOut;
    // 1 + 4 + 4 + 8182 = 8191 octets of body, which is a length field of 8201, one too many; with
    // 8181 the body is 8190 and the length field is exactly 8200.
    EXPECT_EQ(ZEL_Net_Sign(sock, "", big.data(), 8182, sigOut, &n), ZEL_ERR_PACKET);
    EXPECT_EQ(ZEL_Net_Sign(sock, "", big.data(), 8181, sigOut, &n), 0);
    ZEL_Disconnect(sock);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);  // the heartbeat and the largest request
    // The second request is the heartbeat, which shows the refused request never reached the wire.
    EXPECT_EQ(reqs[0][11], 0x01);
    EXPECT_EQ(reqs[1].size(), 8202u);
    EXPECT_EQ((reqs[1][0] << 8) | reqs[1][1], 8200);
}

TEST(Frame, StatusDecoding) {
    struct Case {
        zel::CommandCode response;
        uint8_t s0, s1;
        int32_t expected;
    };
    // A text status is two characters read as a hexadecimal number, so "13" is 19 and "21" is 33.
    // A binary status is the two octets taken as one value, and applies only to codes 80 01 to 80
    // 20 and to 3E 80 through 3E 8F. Codes outside those, such as 80 00, 80 21 and 3E 90, fall
    // back to text.
    const Case cases[] = {
        {{'7', '5'}, '0', '0', 0},          {{'7', '5'}, '0', '2', 2},
        {{'7', '5'}, '1', '3', 19},         {{'7', '5'}, '1', '5', 21},
        {{'7', '5'}, '2', '1', 33},         {{0x80, 0x06}, 0x80, 0x06, 0x8006},
        {{0x80, 0x02}, 0x00, 0x00, 0},      {{0x80, 0x20}, 0x90, 0x04, 0x9004},
        {{0x80, 0x21}, '0', '2', 2},  // the binary range ends below 80 21
        {{0x80, 0x00}, '0', '2', 2},  // and starts above 80 00
        {{0x3E, 0x80}, 0x12, 0x34, 0x1234}, {{0x3E, 0x8F}, 0x00, 0x01, 1},
        {{0x3E, 0x90}, '1', '5', 21},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zel::decodeStatus(c.response, c.s0, c.s1), c.expected)
            << std::hex << int(c.response.first) << " " << int(c.response.second);
}

TEST(Frame, MachineStatusesReachTheCaller) {
    // A text status on a text command, a binary one on a certificate command.
    ScriptPeer peer([](std::span<const uint8_t> req) {
        // Binary 80 06 becomes 0x8006, and the text "15" in the other reply becomes 21.
        if (req[10] == 0x80) return std::optional<Bytes>(replyFor(req, {0x80, 0x06}));
        return std::optional<Bytes>(replyFor(req, bytesOf("15")));
    });
    const int32_t sock = connectTo(peer.port());
    ASSERT_GE(sock, 0);
    unsigned char out[64];
    int32_t len = sizeof out;
    EXPECT_EQ(
        ZEL_SM2_DetachedSign(sock, reinterpret_cast<const unsigned char *>("abc"), 3, "name", out, &len),
        0x8006);
    char pub[136];
    len = sizeof pub;
    EXPECT_EQ(ZEL_SM2_Get_PublicKey_C(sock, "1", 0, pub, &len), 21);
    EXPECT_EQ(len, 136);  // outputs are left alone on failure
    ZEL_Disconnect(sock);
}

TEST(Frame, TransportErrors) {
    // Closed by the peer: -2, and the connection counts as down.
    {
        ScriptPeer peer([](std::span<const uint8_t>) { return std::optional<Bytes>(); });
        const int32_t sock = connectTo(peer.port());
        ASSERT_GE(sock, 0);
        EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_CLOSED);
        ZEL_Disconnect(sock);
    }
    // A peer that never answers runs into the receive time-out: -3.
    {
        // The receive time-out is set without a socket, so it applies to every later call in the
        // process; a negative value is refused with ZEL_ERR_LENGTH.
        ASSERT_EQ(ZEL_Set_RecvTimeout(1), 0);
        ScriptPeer peer([](std::span<const uint8_t>) { return std::optional<Bytes>(Bytes{}); });
        const int32_t sock = connectTo(peer.port());
        ASSERT_GE(sock, 0);
        EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_TIMEOUT);
        // Unlike a close by the peer, a time-out leaves the connection counted as up.
        EXPECT_EQ(ZEL_Connect_Status(sock), 0);
        ZEL_Disconnect(sock);
        EXPECT_EQ(ZEL_Set_RecvTimeout(-1), ZEL_ERR_LENGTH);
    }
    // A descriptor that is not a socket: -1.
    EXPECT_EQ(ZEL_Heart_Beat(-1), ZEL_ERR_NETWORK);
}

TEST(Frame, EmulatorFaultsGiveTheLibraryErrors) {
    struct Case {
        zelsim::Fault fault;
        int32_t expected;
    };
    // Resets the process-wide receive time-out that the previous test left at 1.
    ZEL_Set_RecvTimeout(20);
    const Case cases[] = {
        {zelsim::Fault::badSerial, ZEL_ERR_SERIAL},
        {zelsim::Fault::badCode, ZEL_ERR_CODE},
        {zelsim::Fault::oversize, ZEL_ERR_PACKET},
        {zelsim::Fault::close, ZEL_ERR_CLOSED},
    };
    for (const auto &c : cases) {
        // A fresh emulator for each case, so one fault cannot carry over into the next.
        Sim sim;
        sim.server().setFault(c.fault, 1);  // the first request is answered properly
        const int32_t sock = connectTo(sim.port());
        ASSERT_GE(sock, 0);
        EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
        EXPECT_EQ(ZEL_Heart_Beat(sock), c.expected) << static_cast<int>(c.fault);
        ZEL_Disconnect(sock);
    }
}

TEST(Frame, DebugModeDumpsPacketsWithoutSecrets) {
    const vt::TempDir tmp;
    const fs::path &dir = tmp.path();
    const fs::path before = fs::current_path();
    // The dumps are written as Send.bin and Recv.bin in the working directory, so the test moves
    // into a temporary one and checks the files there.
    fs::current_path(dir);

    Sim sim;
    const int32_t sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    EXPECT_FALSE(fs::exists(dir / "Send.bin"));  // off until asked for

    ZEL_SetDebug_Mode();
    // Clearing here makes requests().at(0) the same heartbeat whose frame was just dumped.
    sim.clearRequests();
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    const Bytes sent = readFile(dir / "Send.bin");
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent, sim.requests().at(0));
    const Bytes received = readFile(dir / "Recv.bin");
    // The dumped reply is the 12-octet header plus a two-octet status, and its code 80 02 answers
    // the heartbeat's 80 01.
    ASSERT_EQ(received.size(), 14u);
    EXPECT_EQ(received[11], 0x02);

    // Plaintext never reaches the dump: the body keeps its length but not its content.
    char pub[137] = {};
    int32_t pubLen = 136;
    ASSERT_EQ(ZEL_SM2_Get_PublicKey_C(sock, "dump", 1, pub, &pubLen), 0);
    const std::string secret = "PLAINTEXT-SECRET-PLAINTEXT-SECRET";
    unsigned char out[256];
    int32_t outLen = sizeof out;
    ASSERT_EQ(ZEL_SM2_Encrypt(sock, pub, 136, reinterpret_cast<const unsigned char *>(secret.data()),
                              static_cast<int32_t>(secret.size()), out, &outLen),
              0);
    const Bytes dumped = readFile(dir / "Send.bin");
    const Bytes request = sim.requests().back();
    // The dumped request keeps the sent frame's size and header, while every body octet is
    // replaced by zero.
    ASSERT_EQ(dumped.size(), request.size());
    EXPECT_EQ(Bytes(dumped.begin(), dumped.begin() + 12), Bytes(request.begin(), request.begin() + 12));
    EXPECT_EQ(std::string(dumped.begin(), dumped.end()).find("PLAINTEXT"), std::string::npos);
    for (size_t i = 12; i < dumped.size(); ++i) ASSERT_EQ(dumped[i], 0) << i;

    ZEL_Disconnect(sock);
    // The original working directory is restored so later tests resolve paths as before.
    fs::current_path(before);
}
