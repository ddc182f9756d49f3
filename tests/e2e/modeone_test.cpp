// Mode one end to end: the installed key service with the cipher-machine adapter, one emulated
// machine added and started through the management API, and every crypto route carried out on
// the machine with the trader's key index as the machine's key label. OpenSSL checks the results.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "modeone_support.h"

using namespace m1;

namespace {

const char kTrader[] = "trader1";
const char kLabel[] = "T001";

struct ModeOne : ::testing::Test {
    Service service;
    Emulator machine{"127.0.0.1", service.tree.root() / "machine.keys"};

    void SetUp() override {
        machine.start();
        ASSERT_NE(machine.port(), 0) << "the emulator did not start";
        service.start();
    }

    // Adds the machine, starts it and lists the trader, all through the management API.
    void addAndStartMachine() {
        EXPECT_EQ(service
                      .post("/mgr/addCdev", json({{"manufacturer", quoted("zel")},
                                                  {"ip", quoted(machine.host())},
                                                  {"port", std::to_string(machine.port())},
                                                  {"mode", "0"}}))
                      .status,
                  200);
        EXPECT_EQ(service.post("/mgr/StartCdev", json({{"id", "1"}})).status, 200);
        EXPECT_EQ(service.post("/mgr/addTrader", json({{"name", quoted(kTrader)}, {"index", quoted(kLabel)}}))
                      .status,
                  200);
    }
};

}  // namespace

TEST_F(ModeOne, AMachineAddedAndStartedServesEveryCryptoRoute) {
    // No machine yet: the service runs but has no usable device.
    EXPECT_EQ(service.get("/api/status").text("errcode"), "123");
    EXPECT_EQ(service.post("/api/hash", json({{"data", quoted("abc")}})).status, 400);

    addAndStartMachine();
    const std::string connected =
        "CONNECTED TO IP[" + machine.host() + "] PORT[" + std::to_string(machine.port()) + "]";
    EXPECT_EQ(service.adapterLogLines(connected), 1u);
    EXPECT_EQ(service.machineStatus(machine), 1);
    EXPECT_EQ(service.get("/api/status").text("errcode"), "0");

    // Hash and random numbers.
    Answer a = service.post("/api/hash", json({{"data", quoted("abc")}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(base64Decode(a.text("data")), sm3("abc"));
    a = service.post("/api/random", json({{"len", "16"}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.text("data").size(), 16u);
    EXPECT_EQ(a.text("data").find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
    EXPECT_EQ(service.post("/api/random", json({{"len", "7"}})).status,
              400);  // the machine's adapter wants even

    // Signing with the label's key on the machine; the signature verifies with OpenSSL against
    // the public key the machine reports for the label.
    const std::string signPub = machinePublicKey(machine, kLabel, 0);
    ASSERT_EQ(signPub.size(), 136u);
    const std::string message = "{\"order\":\"600000\",\"qty\":100,\"price\":\"10.25\"}";
    a = service.post("/api/sign", json({{"id", quoted(kTrader)}, {"data", quoted(message)}}));
    ASSERT_EQ(a.status, 200);
    const Bytes signature = base64Decode(a.text("data"));
    auto signKey = keyFromText(signPub);
    ASSERT_TRUE(signKey);
    EXPECT_TRUE(opensslVerify(signKey.get(), message, signature));
    EXPECT_EQ(service.post("/api/sign", json({{"id", quoted("nobody")}, {"data", quoted(message)}})).status,
              400);

    // Verification on the machine against the configured signing key.
    EXPECT_EQ(service.post("/mgr/cert", json({{"signPubkey", quoted(signPub)}})).status, 200);
    const std::string sig64 = base64Encode(signature);
    EXPECT_EQ(service
                  .post("/api/verify",
                        json({{"id", quoted(kTrader)}, {"data", quoted(message)}, {"sign", quoted(sig64)}}))
                  .status,
              200);
    EXPECT_EQ(
        service
            .post("/api/verify",
                  json({{"id", quoted(kTrader)}, {"data", quoted(message + " ")}, {"sign", quoted(sig64)}}))
            .status,
        400);

    // A session key encrypted to the label's encryption key is imported on the machine; SM4 under
    // it matches OpenSSL, and decryption gives the text back.
    auto encKey = keyFromText(machinePublicKey(machine, kLabel, 1));
    ASSERT_TRUE(encKey);
    Bytes sessionKey(16);
    RAND_bytes(sessionKey.data(), 16);
    const std::string cipherKey = sessionKeyFor(encKey.get(), sessionKey);
    EXPECT_EQ(
        service.post("/api/importSessionKey", json({{"id", quoted(kTrader)}, {"data", quoted(cipherKey)}}))
            .status,
        200);
    EXPECT_EQ(service.post("/api/importSessionKey", json({{"id", quoted(kTrader)}, {"data", quoted("0011")}}))
                  .status,
              400);
    for (const std::string &plain :
         std::vector<std::string>{"hello", "0123456789abcdef", std::string(3000, 'q')}) {
        a = service.post(
            "/api/encrypt",
            json({{"id", quoted(kTrader)}, {"cipherkey", quoted(cipherKey)}, {"data", quoted(plain)}}));
        ASSERT_EQ(a.status, 200) << plain.size();
        EXPECT_EQ(base64Decode(a.text("data")), sm4EcbWith8000Padding(sessionKey, plain)) << plain.size();
        a = service.post("/api/decrypt", json({{"id", quoted(kTrader)},
                                               {"cipherkey", quoted(cipherKey)},
                                               {"data", quoted(a.text("data"))}}));
        ASSERT_EQ(a.status, 200) << plain.size();
        EXPECT_EQ(a.text("data"), plain);
    }

    // Mode one reports itself as hardware.
    a = service.post("/api/info", json({{"id", quoted(kTrader)}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.text("mode"), "hard");
    EXPECT_EQ(a.text("signCert"), signPub);

    // Nothing secret reached the adapter's log: the session-key tokens show only their size.
    EXPECT_GE(service.adapterLogLines("skey: <33 chars>"), 1u);
}

TEST_F(ModeOne, StoppingTheMachineDisconnectsItAndStartingItAgainReconnects) {
    addAndStartMachine();
    const std::string port = std::to_string(machine.port());
    ASSERT_EQ(service.post("/api/hash", json({{"data", quoted("abc")}})).status, 200);

    EXPECT_EQ(service.post("/mgr/stopCdev", json({{"id", "1"}})).status, 200);
    EXPECT_EQ(service.adapterLogLines("DISCONNECTED FROM ENCRYPTOR IP[127.0.0.1] PORT[" + port + "]"), 1u);
    EXPECT_EQ(service.post("/api/hash", json({{"data", quoted("abc")}})).status, 400);

    EXPECT_EQ(service.post("/mgr/StartCdev", json({{"id", "1"}})).status, 200);
    EXPECT_EQ(service.adapterLogLines("CONNECTED TO IP[127.0.0.1] PORT[" + port + "]"), 2u);
    EXPECT_EQ(service.post("/api/hash", json({{"data", quoted("abc")}})).status, 200);
}
