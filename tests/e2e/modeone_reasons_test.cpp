// The failures only cipher machines have, each with its reason: what the machine's adapter refuses
// for the machine, what the machine itself answers, and a machine that is gone. The installed
// service in mode one against the emulator program.
#include <gtest/gtest.h>

#include <set>

#include "modeone_support.h"

using namespace m1;

namespace {

// Each test gets a fresh service and one emulator. SetUp registers the emulator through the
// manager API and starts it as id 1, then lists trader1 with key index T001. So every case begins
// with one started machine and one trader.
struct ModeOneReasons : ::testing::Test {
    Service service;
    // The emulator writes its port and connection files beside this key file, in the service's
    // tree root.
    Emulator machine{"127.0.0.1", service.tree.root() / "machine.keys"};

    void SetUp() override {
        machine.start();
        // Port 0 means the emulator wrote no port file within 15 s. Stopping here keeps the
        // service from being pointed at nothing.
        ASSERT_NE(machine.port(), 0) << "the emulator did not start";
        service.start();
        ASSERT_EQ(service
                      .post("/mgr/addCdev", json({{"manufacturer", quoted("zel")},
                                                  {"ip", quoted(machine.host())},
                                                  {"port", std::to_string(machine.port())},
                                                  {"mode", "0"}}))
                      .status,
                  200);
        // Starting id 1 here is what makes the table's StartCdev case meet a machine that is
        // already started.
        ASSERT_EQ(service.post("/mgr/StartCdev", json({{"id", "1"}})).status, 200);
        ASSERT_EQ(
            service.post("/mgr/addTrader", json({{"name", quoted("trader1")}, {"index", quoted("T001")}}))
                .status,
            200);
    }

    std::string reason(const std::string &path, const std::string &body) const {
        const Answer a = service.post(path, body);
        EXPECT_EQ(a.status, 400) << path << " " << body;
        const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(a.envelope.get(), "reason"));
        return text ? text : "<none>";
    }
};

// Both values are quoted, so id and data travel as JSON strings.
std::string signBody(const std::string &id, const std::string &data) {
    return json({{"id", quoted(id)}, {"data", quoted(data)}});
}

}  // namespace

TEST_F(ModeOneReasons, WhatAMachineRefusesIsNamed) {
    struct Case {
        std::string path, body, reason;
    } cases[] = {
        {"/api/sign", signBody("nobody", "x"), "trader nobody is not listed"},
        {"/api/sign", signBody("trader1", std::string(7169, 'x')),
         "data is empty or longer than a cipher machine signs (7168 octets)"},
        {"/api/sign", signBody("trader1", ""),
         "data is empty or longer than a cipher machine signs (7168 octets)"},
        {"/api/random", json({{"len", "7"}}),
         "len 7 is odd: a cipher machine draws whole octets, 2 characters each"},
        {"/api/random", json({{"len", "2000"}}), "len must be 2 to 1998 characters on a cipher machine"},
        {"/api/hash", json({{"data", quoted("")}}), "data is empty: a cipher machine hashes 1 octet or more"},
        {"/api/generateKey", json({{"id", quoted("trader1")}}),
         "keys are generated in soft mode only (SERVER/mode 2), the mode is 0"},
        {"/mgr/StartCdev", json({{"id", "1"}}), "cipher machine 1 is started already; stop it first"},
        {"/mgr/stopCdev", json({{"id", "5"}}), "id 5 names no listed cipher machine (1 to 1)"},
        {"/mgr/cdevStatus", json({{"ip", quoted("10.9.9.9")}, {"port", "1"}}),
         "no cipher machine of the open device set is at 10.9.9.9 port 1"},
    };
    // The body is cut to 60 characters in the failure message because the 7169-octet case would
    // flood the output.
    for (const Case &c : cases)
        EXPECT_EQ(reason(c.path, c.body), c.reason) << c.path << " " << c.body.substr(0, 60);

    // A key index longer than the machine's 16-character key label.
    ASSERT_EQ(service
                  .post("/mgr/addTrader",
                        json({{"name", quoted("trader2")}, {"index", quoted("T0123456789abcdef")}}))
                  .status,
              200);
    // T0123456789abcdef has 17 characters, one over the 16-character label. addTrader accepts it
    // with 200, so the refusal comes only when signing.
    EXPECT_EQ(reason("/api/sign", signBody("trader2", "x")),
              "the key index is longer than a cipher machine's key label (16 characters)");

    // The machine's own answers: a signature that does not verify, a session key made for
    // another label.
    const std::string signPub = machinePublicKey(machine, "T001", 0);
    // The public-key text is 136 characters. The service is given it as SERVER/signPubkey so that
    // /api/verify has a key to check against.
    ASSERT_EQ(signPub.size(), 136u);
    service.set("SERVER", "signPubkey", signPub);
    const std::string sig = service.post("/api/sign", signBody("trader1", "buy")).text("data");
    ASSERT_FALSE(sig.empty());
    // The signature is genuine for "buy" but is checked against "sell", so the refusal comes from
    // the verification itself and not from a malformed request.
    EXPECT_EQ(reason("/api/verify",
                     json({{"id", quoted("trader1")}, {"data", quoted("sell")}, {"sign", quoted(sig)}})),
              "signature does not verify");
    // This key is read for label T999, not for trader1's T001.
    auto otherKey = keyFromText(machinePublicKey(machine, "T999", 1));
    ASSERT_TRUE(otherKey);
    // A session key of 16 octets of 0x11 is encrypted to the T999 key. Importing it for trader1
    // makes the machine try trader1's key, and the machine refuses.
    const std::string foreign = sessionKeyFor(otherKey.get(), Bytes(16, 0x11));
    EXPECT_EQ(
        reason("/api/importSessionKey", json({{"id", quoted("trader1")}, {"data", quoted(foreign)}})),
        "the cipher key does not decrypt with the trader's key on the cipher machine (C3 check failed)");

    // A machine that is gone: the request that finds it so says why.
    machine.kill();
    // Which message comes back depends on where the request meets the killed process, so any of
    // the three is accepted.
    const std::set<std::string> gone = {
        "the cipher machine closed the connection",
        "the cipher machine cannot be reached (network error)",
        "the cipher machine at " + machine.host() + " port " + std::to_string(machine.port()) +
            " cannot be reached",
    };
    // "abc" is not empty, so it passes the service's own check and must reach the machine.
    const std::string why = reason("/api/hash", json({{"data", quoted("abc")}}));
    EXPECT_TRUE(gone.count(why)) << why;
}
