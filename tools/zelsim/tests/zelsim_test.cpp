// The emulator on its own: framing, key provisioning and persistence, unsupported commands. The
// client library's tests exercise its commands end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "keystore.h"
#include "platform/socket.h"
#include "sm_crypto.h"
#include "zelsim/server.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Acts as the test-side peer. It sends frames with serial 7 and checks that each reply echoes that
// serial, the same first code octet, and the second code octet plus one.
class Client {
  public:
    explicit Client(uint16_t port) : s_(platform::tcpSocket()) {
        EXPECT_EQ(platform::connectWithTimeout(s_.get(), "127.0.0.1", port, 2000),
                  platform::ConnectResult::ok);
        // With a 5-second receive timeout, a silent emulator makes recvSome fail instead of
        // hanging the test.
        platform::setRecvTimeout(s_.get(), 5000);
    }
    void sendRaw(const Bytes &b) {
        // Requires the whole buffer to go out in one send, which these short frames allow.
        ASSERT_EQ(platform::sendSome(s_.get(), b.data(), b.size()), long(b.size()));
    }
    // Sends one frame with the given code and body; returns the reply body (status first), or
    // nothing when the emulator closed the connection.
    std::optional<Bytes> call(uint8_t c0, uint8_t c1, const std::string &body) {
        // The length counts the ten header octets plus the body. Octets 2–8 stay zero, and octet 9
        // carries serial 7.
        const size_t length = body.size() + 10;
        Bytes f(12, 0);
        f[0] = static_cast<uint8_t>(length >> 8);
        f[1] = static_cast<uint8_t>(length);
        f[9] = 7;
        f[10] = c0;
        f[11] = c1;
        f.insert(f.end(), body.begin(), body.end());
        sendRaw(f);
        return reply(c0, c1);
    }
    std::optional<Bytes> reply(uint8_t c0, uint8_t c1) {
        uint8_t head[12];
        if (!readExact(head, 12)) return std::nullopt;
        EXPECT_EQ(head[9], 7);
        EXPECT_EQ(head[10], c0);
        EXPECT_EQ(head[11], c1 + 1);
        // The body is the announced length minus the ten header octets. Example: a length of 12
        // gives a 2-octet body.
        Bytes body(((head[0] << 8) | head[1]) - 10);
        if (!readExact(body.data(), body.size())) return std::nullopt;
        return body;
    }
    bool closedByPeer() {
        uint8_t b;
        // A zero return means an orderly close. With the receive timeout, a stalled peer returns a
        // negative value instead, which gives false.
        return platform::recvSome(s_.get(), &b, 1) == 0;
    }

  private:
    bool readExact(uint8_t *p, size_t n) {
        while (n) {
            const long got = platform::recvSome(s_.get(), p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    platform::Socket s_;
};

// The label is left-padded with '0' to 16 characters, followed by the usage and "00000001". Labels
// must be at most 16 characters. Example: "77" gives "0000000000000077" followed by "000" and
// "00000001".
std::string keyField(const std::string &label, const char *usage) {
    return std::string(16 - label.size(), '0') + label + usage + "00000001";
}

// Uses a fresh connection for each query. It returns the reply body as text, or an empty string if
// the emulator closed the connection.
std::string publicKeyOf(zelsim::Server &server, const std::string &label) {
    Client c(server.port());
    auto r = c.call('Q', 'Q', keyField(label, "000"));
    if (!r) return {};
    return std::string(r->begin(), r->end());
}

struct TempDir {
    // Including the process id keeps the directories of concurrently running test processes apart.
    // The destructor removes the whole tree.
    TempDir() : path(fs::temp_directory_path() / ("zelsim_" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

}  // namespace

TEST(Emulator, KeysPersistInTheKeyFile) {
    TempDir dir;
    zelsim::Options options;
    options.keyFile = (dir.path / "keys").string();
    std::string first;
    {
        // This server stops in its destructor at the end of the block, before the file mode is
        // checked and the file is reopened.
        zelsim::Server server(options);
        std::string error;
        ASSERT_EQ(server.start(error), 0) << error;
        first = publicKeyOf(server, "77");
        // Only the fixed opening of the reply is checked here. The full key is compared across
        // restarts below.
        ASSERT_EQ(first.substr(0, 6), "000128");
        EXPECT_EQ(publicKeyOf(server, "77"), first);
        // Different labels must give different keys, so the store does not hand out a single key
        // for everything.
        EXPECT_NE(publicKeyOf(server, "78"), first);
    }
    struct stat st;
    ASSERT_EQ(::stat(options.keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A restart, and a second emulator on the same file, hold the same key.
    zelsim::Server again(options), second(options);
    std::string error;
    ASSERT_EQ(again.start(error), 0) << error;
    ASSERT_EQ(second.start(error), 0) << error;
    EXPECT_EQ(publicKeyOf(again, "77"), first);
    // "77" and "0000000000000077" pad to the same 16-character field, so they must name the same
    // key.
    EXPECT_EQ(publicKeyOf(second, "0000000000000077"), first);
}

TEST(Emulator, ProvisionedKeysAndBadKeyFiles) {
    TempDir dir;
    // d = 1 gives the curve's base point as public key.
    const fs::path file = dir.path / "keys";
    // Writes a 64-digit scalar that is zero except for its last digit, 1.
    std::ofstream(file) << "# provisioned\nkey 9 000 " << std::string(63, '0') << "1\n";
    zelsim::Options options;
    options.keyFile = file.string();
    options.autoGenerate = false;
    zelsim::Server server(options);
    std::string error;
    ASSERT_EQ(server.start(error), 0) << error;
    EXPECT_EQ(publicKeyOf(server, "9"),
              "000128"
              "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
              "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
    EXPECT_EQ(publicKeyOf(server, "10"), "21");  // no key, none generated

    for (const char *bad : {"key 9 002 00\n",
                            "key 9 000 "
                            "0000000000000000000000000000000000000000000000000000000000000000\n",
                            "nonsense\n", "master 12\n"}) {
        std::ofstream(file) << bad;
        zelsim::Server s(options);
        EXPECT_EQ(s.start(error), -1) << bad;
        EXPECT_NE(error.find("keys:1"), std::string::npos) << error;
    }
}

// Key-file and token hex: exactly two digits per octet, either case, nothing else; what the
// emulator writes is upper case.
TEST(Emulator, HexInKeyFilesAndTokens) {
    TempDir dir;
    const fs::path file = dir.path / "keys";
    std::string error;
    const struct {
        std::string line;
        bool ok;
    } cases[] = {
        {"master 00112233445566778899aabbccddeeff", true},
        {"master 00112233445566778899AaBbCcDdEeFf", true},
        {"master 00112233445566778899aabbccddeef", false},
        {"master 00112233445566778899aabbccddeeff0", false},
        {"master 00112233445566778899aabbccddeefg", false},
        {"master 0x112233445566778899aabbccddeeff", false},
        {"key 9 000 " + std::string(63, '0') + "a", true},
        {"key 9 000 " + std::string(63, '0') + "G", false},
        {"key 9 000 " + std::string(62, '0') + "1", false},
    };
    // The cases cover 31 and 33 digits, a non-hex digit, a 0x prefix, and a key that is one digit
    // short.
    for (const auto &c : cases) {
        std::ofstream(file) << c.line << "\n";
        zelsim::KeyStore keys;
        EXPECT_EQ(keys.open(file.string(), false, error), c.ok) << c.line << ": " << error;
    }

    // With no key file and autoGenerate false, opening still succeeds and writes a new master
    // line, which is checked next.
    fs::remove(file);
    zelsim::KeyStore keys;
    ASSERT_TRUE(keys.open(file.string(), false, error)) << error;
    std::ifstream in(file);
    std::string word, master;
    in >> word >> master;
    EXPECT_EQ(word, "master");
    EXPECT_EQ(master.size(), 32u);
    EXPECT_EQ(master.find_first_not_of("0123456789ABCDEF"), std::string::npos) << master;

    const zelsim::Block session{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string token = keys.wrapSessionKey(session);
    // The token is 33 characters. The check for upper-case hex starts at index 1, so the first
    // character is left unchecked.
    ASSERT_EQ(token.size(), 33u);
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << token;
    std::string lower = token;
    for (size_t i = 1; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    EXPECT_EQ(keys.unwrapSessionKey(lower), session);
    EXPECT_EQ(keys.unwrapSessionKey(token + "tail"), session) << "only the first 33 characters count";
    EXPECT_EQ(keys.unwrapSessionKey(token.substr(0, 32) + "g"), std::nullopt);
    EXPECT_EQ(keys.unwrapSessionKey(token.substr(0, 32)), std::nullopt);
}

TEST(Emulator, FramesItDoesNotAccept) {
    zelsim::Server server(zelsim::Options{});
    std::string error;
    ASSERT_EQ(server.start(error), 0) << error;
    {
        Client c(server.port());
        auto r = c.call('Z', 'Z', "");  // unknown command: a status, not a dropped connection
        ASSERT_TRUE(r);
        EXPECT_EQ(std::string(r->begin(), r->end()), "99");
        // This code gets the two octets FF FF as its body, not a text status.
        r = c.call(0x80, 0x16, "");
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (Bytes{0xFF, 0xFF}));
        r = c.call('7', '4', "9");  // malformed body: input format error
        ASSERT_TRUE(r);
        EXPECT_EQ(std::string(r->begin(), r->end()), "15");
        r = c.call('E', '0',
                   "0810" + std::string(33, 'Y') +
                       "00180000"
                       "010" +
                       std::string(16, 'd'));
        ASSERT_TRUE(r);
        EXPECT_EQ(std::string(r->begin(), r->end()), "15");  // not a token of this machine
    }
    // 00 05 is below the ten-octet header, and 20 0C (8204) is above the 8202 limit. Either way
    // the emulator closes the connection.
    for (Bytes head : {Bytes{0x00, 0x05}, Bytes{0x20, 0x0C}}) {  // too short, longer than the buffer
        Client c(server.port());
        c.sendRaw(head);
        EXPECT_TRUE(c.closedByPeer());
    }
}

TEST(Emulator, HashStateIsBoundPerConnection) {
    zelsim::Server server(zelsim::Options{});
    std::string error;
    ASSERT_EQ(server.start(error), 0) << error;
    Client a(server.port()), b(server.port());
    // This call starts a hash. The reply begins with "000016", and the rest is taken as the saved
    // state.
    auto r = a.call('7', '6',
                    "10003abc161234567812345678"
                    "0000");
    ASSERT_TRUE(r);
    const std::string reply(r->begin(), r->end());
    ASSERT_EQ(reply.substr(0, 6), "000016");
    const std::string state = reply.substr(6);
    // Another connection cannot continue it; this one can, once.
    r = b.call('7', '6', "30001d0016" + state);
    EXPECT_EQ(std::string(r->begin(), r->end()), "15");
    r = a.call('7', '6', "30001d0016" + state);
    // The reply is a two-character status followed by the 32-octet digest, which must equal SM3 of
    // "abcd" computed directly.
    ASSERT_EQ(r->size(), 34u);
    uint8_t expected[32];
    unsigned n = 0;
    EVP_Digest("abcd", 4, expected, &n, EVP_sm3(), nullptr);
    EXPECT_EQ(Bytes(r->begin() + 2, r->end()), Bytes(expected, expected + 32));
    // A state can be continued only once, so reusing it gets status 15.
    r = a.call('7', '6', "30001d0016" + state);
    EXPECT_EQ(std::string(r->begin(), r->end()), "15");
}

// Tests outside the process switch a fault on and off with a file and count the connections made.
TEST(Emulator, FaultSwitchFileAndConnectionCount) {
    TempDir dir;
    zelsim::Options options;
    options.fault = zelsim::Fault::close;
    options.faultWhile = (dir.path / "fault").string();
    options.connectionsFile = (dir.path / "connections").string();
    zelsim::Server server(options);
    std::string error;
    ASSERT_EQ(server.start(error), 0) << error;
    auto countInFile = [&] {
        std::ifstream in(options.connectionsFile);
        uint64_t n = 0;
        in >> n;
        return n;
    };

    Client healthy(server.port());
    // The first request on this connection is served normally while the switch file is absent.
    EXPECT_TRUE(healthy.call(0x80, 0x01, ""));  // no switch file: no fault
    std::ofstream(options.faultWhile).put('\n');
    // Once the switch file exists, the close fault drops the connection without a reply.
    EXPECT_FALSE(healthy.call(0x80, 0x01, ""));
    EXPECT_TRUE(healthy.closedByPeer());
    fs::remove(options.faultWhile);
    Client again(server.port());
    EXPECT_TRUE(again.call(0x80, 0x01, ""));

    // Both the in-process counter and the file rewritten on each accept report the same two
    // connections.
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(countInFile(), 2u);
}
