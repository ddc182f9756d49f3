// Sustained mixed traffic from four concurrent clients: every answer must be right, and read-only
// traffic must leave the configuration byte for byte as it was.
#include <atomic>
#include <mutex>
#include <thread>

#include "service_fixture.h"

using namespace e2e;

namespace {

// With four clients each running forty rounds of six requests, a clean run ends with answered at 4
// × 40 × 6 = 960, which the final count check expects exactly.
constexpr int kClients = 4;
constexpr int kRoundsPerClient = 40;  // each round sends the six requests below

// Renders a cJSON item as unformatted text so that whole answers can be compared as strings; a
// null item, or a print that returns null, yields an empty string.
std::string printed(const cJSON *item) {
    char *text = item ? cJSON_PrintUnformatted(item) : nullptr;
    const std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

// Client threads never assert directly: they report through check, and failures are replayed as
// gtest failures on the main thread after every client has joined.
struct Load : ServiceTest {
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<int> answered{0};

    void fail(const std::string &what) {
        std::lock_guard<std::mutex> guard(failuresLock);
        // Keeps at most twenty failure texts so a fault on every request does not flood the
        // output; the exact count of answered still exposes every miss.
        if (failures.size() < 20) failures.push_back(what);
    }
    // Only a correct answer raises answered, so any wrong or missing answer leaves the total below
    // 960 even after the failure list has stopped growing.
    void check(bool ok, const std::string &what) {
        if (ok)
            ++answered;
        else
            fail(what);
    }
};

}  // namespace

TEST_F(Load, FourClientsGetCorrectAnswersAndReadsChangeNothing) {
    start();
    const Trader t = softTrader("T0001");
    setSetting("SERVER", "signPubkeyNoHard", t.signPubkey);
    const std::string signedMessage = "standing order";
    // One signature made before the load; every verify request below reuses it, against either the
    // signed message or a tampered copy.
    const std::string knownSignature =
        post("/api/sign", "{\"id\":\"T0001\",\"data\":" + quoted(signedMessage) + "}").text("data");
    ASSERT_FALSE(knownSignature.empty());
    // Snapshots taken before the load: the trader list, the properties text and alarms.conf, so
    // the end of the test can show that the traffic left them as they were.
    const std::string tradersBefore = printed(get("/mgr/trader").result());
    ASSERT_NE(tradersBefore.find("T0001"), std::string::npos);
    const std::string configBefore = properties();
    const std::string alarmsBefore = vt::readFile(tree.file("alarms.conf"));

    auto client = [&](int number) {
        for (int round = 0; round < kRoundsPerClient; ++round) {
            const std::string message = "order " + std::to_string(number) + "/" + std::to_string(round);
            const Answer s = post("/api/sign", "{\"id\":\"T0001\",\"data\":" + quoted(message) + "}");
            check(s.status == 200 && sm2Verify(t.signPubkey, bytesOf(message), unbase64(s.text("data"))),
                  "sign " + message);

            // Every third round (0, 3, …, 39, which is 14 of the 40) sends the message with "!"
            // appended, which must be refused with 400; the other rounds must verify with 200.
            const bool tampered = round % 3 == 0;
            const Answer v = post("/api/verify", "{\"id\":\"T0001\",\"data\":" +
                                                     quoted(tampered ? signedMessage + "!" : signedMessage) +
                                                     ",\"sign\":" + quoted(knownSignature) + "}");
            check(v.status == (tampered ? 400 : 200), "verify " + message);

            const Answer h = post("/api/hash", "{\"data\":" + quoted(message) + "}");
            // The hash is checked against a locally computed SM3 of the same bytes, not just
            // against a 200 status.
            check(h.status == 200 && unbase64(h.text("data")) == sm3(bytesOf(message)), "hash " + message);

            const Answer list = get("/mgr/trader");
            // The list must match the pre-load snapshot byte for byte while the other clients
            // sign, verify and hash.
            check(list.status == 200 && printed(list.result()) == tradersBefore, "trader list " + message);

            const Answer status = get("/mgr/status");
            check(status.status == 200 && status.text("version") == "1.3.9", "status " + message);

            const Answer info = post("/api/info", "{\"id\":\"T0001\"}");
            check(info.status == 200 && info.text("signPubkey") == t.signPubkey &&
                      info.text("encPubkey") == t.encPubkey,
                  "info " + message);
        }
    };
    std::vector<std::thread> clients;
    // Each thread gets its own number, so its messages ("order 2/17", for example) are distinct
    // and name the failing request.
    for (int i = 0; i < kClients; ++i) clients.emplace_back(client, i);
    for (auto &c : clients) c.join();

    for (const std::string &f : failures) ADD_FAILURE() << "wrong or missing answer: " << f;
    EXPECT_EQ(answered.load(), kClients * kRoundsPerClient * 6);
    // Read-only traffic must not rewrite the configuration files, even with the same content in a
    // different layout.
    EXPECT_EQ(properties(), configBefore);
    EXPECT_EQ(vt::readFile(tree.file("alarms.conf")), alarmsBefore);
}
