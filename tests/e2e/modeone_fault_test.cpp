// Mode one when machines fail: a machine that goes away is marked down within one monitor round
// and taken back by the monitor when it returns; a second machine takes over once started through
// the management API; a machine that accepts but never answers fails requests after the receive
// time-out while the service keeps answering; a request never waits longer than its receive
// time-out, even behind the monitor's probe of a stalled machine; a machine that is back serves the
// next request without waiting for the monitor, and a dead one is dialled at most once a second.
// Every request gets an answer or a closed connection.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "modeone_support.h"

using namespace m1;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char kTrader[] = "trader1";
const char kLabel[] = "T001";

std::string connectedLine(const Emulator &m) {
    return "CONNECTED TO IP[" + m.host() + "] PORT[" + std::to_string(m.port()) + "]";
}

// A request that must be answered, well or not: the service never leaves one without an envelope.
int answered(const Answer &a) {
    EXPECT_TRUE(a.closed) << "the service left the connection open";
    EXPECT_TRUE(a.envelope) << "the connection was closed without an answer";
    return a.status;
}

struct ModeOneFault : ::testing::Test {
    Service service;
    fs::path keys = service.tree.root() / "machines.keys";  // both machines hold the trader's keys
    Emulator first{"127.0.0.1", keys};
    Emulator second{"127.0.0.2", keys};

    void listMachines(const std::vector<const Emulator *> &machines, int startedIndex) {
        service.set("CDEV", "cdevCount", std::to_string(machines.size()));
        for (size_t i = 0; i < machines.size(); ++i) {
            service.set("CDEV", "cdev" + std::to_string(i + 1),
                        machines[i]->host() + "," + std::to_string(machines[i]->port()) + "," +
                            (static_cast<int>(i) == startedIndex ? "1" : "0"));
        }
        service.set("TRADER", "traderCount", "1");
        service.set("TRADER", "trader1", std::string(kTrader) + "," + kLabel);
    }

    int sign(const std::string &message, Bytes *signature = nullptr) {
        const Answer a =
            service.post("/api/sign", json({{"id", quoted(kTrader)}, {"data", quoted(message)}}));
        if (signature) *signature = base64Decode(a.text("data"));
        return answered(a);
    }
    // Signs and checks the signature with OpenSSL: true when the machine served.
    bool signsVerifiably(EVP_PKEY *key, const std::string &message) {
        Bytes signature;
        return sign(message, &signature) == 200 && opensslVerify(key, message, signature);
    }
    // The first machine set up for one trader, with the service's monitor round and time-outs.
    smpeer::PkeyPtr startWith(const std::vector<std::string> &machineOptions, int monitorSeconds,
                              int recvSeconds, int probeSeconds) {
        first.start(0, machineOptions);
        EXPECT_NE(first.port(), 0);
        auto key = keyFromText(machinePublicKey(first, kLabel, 0));
        listMachines({&first}, 0);
        service.set("SERVER", "monitorSeconds", std::to_string(monitorSeconds));
        service.start(recvSeconds, probeSeconds);
        return key;
    }
};

template <typename Call>
Clock::duration timed(Call call) {
    const auto began = Clock::now();
    call();
    return Clock::now() - began;
}

}  // namespace

TEST_F(ModeOneFault, AFailedMachineIsMarkedDownTakenBackAndReplacedByASecond) {
    first.start();
    ASSERT_NE(first.port(), 0);
    // The first machine makes the trader's keys; the second reads them from the shared key file.
    auto key = keyFromText(machinePublicKey(first, kLabel, 0));
    ASSERT_TRUE(key);
    second.start();
    ASSERT_NE(second.port(), 0);
    listMachines({&first, &second}, 0);
    service.set("SERVER", "monitorSeconds", "1");
    service.start();

    // The first machine serves.
    Bytes signature;
    ASSERT_EQ(sign("before", &signature), 200);
    EXPECT_TRUE(opensslVerify(key.get(), "before", signature));
    EXPECT_EQ(service.machineStatus(first), 1);
    EXPECT_EQ(service.adapterLogLines(connectedLine(first)), 1u);

    // It goes away: within a monitor round it is marked down and requests fail, answered.
    first.stop();
    EXPECT_TRUE(service.waitForMachineStatus(first, 0, 10000));
    EXPECT_EQ(sign("while down"), 400);
    EXPECT_EQ(answered(service.get("/mgr/mode")), 200);

    // It comes back on its address: the monitor reconnects the same device.
    const uint16_t firstPort = first.port();
    first.start(firstPort);
    ASSERT_EQ(first.port(), firstPort);
    EXPECT_TRUE(service.waitForAdapterLog(connectedLine(first), 2, 10000));
    EXPECT_TRUE(service.waitForMachineStatus(first, 1, 10000));
    ASSERT_EQ(sign("after the monitor", &signature), 200);
    EXPECT_TRUE(opensslVerify(key.get(), "after the monitor", signature));

    // It goes away again; the operator stops it and starts the second machine instead.
    first.stop();
    EXPECT_TRUE(service.waitForMachineStatus(first, 0, 10000));
    EXPECT_EQ(answered(service.post("/mgr/stopCdev", json({{"id", "1"}}))), 200);
    EXPECT_EQ(answered(service.post("/mgr/StartCdev", json({{"id", "2"}}))), 200);
    EXPECT_EQ(service.adapterLogLines(connectedLine(second)), 1u);
    EXPECT_EQ(service.machineStatus(second), 1);
    ASSERT_EQ(sign("on the second", &signature), 200);
    EXPECT_TRUE(opensslVerify(key.get(), "on the second", signature));
    EXPECT_EQ(answered(service.post("/api/hash", json({{"data", quoted("abc")}}))), 200);
}

TEST_F(ModeOneFault, AMachineThatNeverAnswersFailsRequestsAfterTheReceiveTimeOut) {
    first.start(0, {"--fault", "stall"});
    ASSERT_NE(first.port(), 0);
    listMachines({&first}, 0);
    service.start(2);
    ASSERT_EQ(service.machineStatus(first), 1);  // it accepts connections

    // Three clients at once: the stalled request fails after the time-out, and the others are
    // answered right after it, none left without an answer.
    const auto began = std::chrono::steady_clock::now();
    auto stalled = std::async(std::launch::async, [&] {
        return answered(service.post("/api/hash", json({{"data", quoted("abc")}})));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto mode = std::async(std::launch::async, [&] { return answered(service.get("/mgr/mode")); });
    auto status = std::async(std::launch::async, [&] { return answered(service.get("/api/status")); });
    EXPECT_EQ(stalled.get(), 400);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(mode.get(), 200);
    EXPECT_EQ(status.get(), 200);

    EXPECT_EQ(sign("stalled"), 400);
    EXPECT_GE(service.adapterLogLines("DISCONNECTED FROM ENCRYPTOR IP[127.0.0.1]"), 2u);
    EXPECT_EQ(answered(service.get("/mgr/cdev")), 200);
}

// The monitor's probe meets a machine that has stopped answering and holds it for its own short
// time-out; a request arriving meanwhile waits for it, but its wait counts against its own receive
// time-out: it is answered within that, not after the probe's time and its own one after the other.
TEST_F(ModeOneFault, ARequestBehindTheProbeOfAStalledMachineWaitsNoLongerThanItsTimeOut) {
    constexpr int kRecv = 4, kProbe = 2;
    auto key = startWith(first.switchableFault("stall"), 1, kRecv, kProbe);
    ASSERT_TRUE(key);
    ASSERT_TRUE(signsVerifiably(key.get(), "before"));

    first.faultOn();
    // A probe that starts from here on meets the stall; the request goes in right behind it.
    const size_t probes = service.adapterLogLines("zel_api_connect_status: fd = ");
    ASSERT_TRUE(service.waitForAdapterLog("zel_api_connect_status: fd = ", probes + 1, 10000));
    int status = 0;
    const auto took = timed([&] { status = sign("while stalled"); });
    EXPECT_EQ(status, 400);
    EXPECT_LT(took, seconds(kRecv) + milliseconds(1500)) << "waited for the probe and then its own time-out";
    EXPECT_GE(took, seconds(kRecv) - milliseconds(500));
    EXPECT_GE(service.adapterLogLines("not connected"), 1u);  // the probe gave up on its own time-out

    // Once it answers again, requests are served (the monitor and the requests reconnect it).
    first.faultOff();
    EXPECT_TRUE(service.waitForMachineStatus(first, 1, 10000));
    const auto deadline = Clock::now() + seconds(10);
    bool served = false;
    while (!(served = signsVerifiably(key.get(), "after the stall")) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(served);
}

// With the monitor's round at an hour it never runs during the test: what brings the machine back
// is the request itself.
TEST_F(ModeOneFault, AMachineKilledAndRestartedServesTheNextRequestWithoutTheMonitor) {
    auto key = startWith({}, 3600, 4, 2);
    ASSERT_TRUE(key);
    ASSERT_TRUE(signsVerifiably(key.get(), "before"));
    const uint16_t port = first.port();

    // Killed and back before anyone asked: the dead connection is noticed and replaced at once.
    first.kill();
    first.start(port);
    ASSERT_EQ(first.port(), port);
    EXPECT_TRUE(signsVerifiably(key.get(), "right after the restart"));
    EXPECT_EQ(service.adapterLogLines(connectedLine(first)), 2u);

    // Killed, asked while down (a quick failure), back: the next request is served. It comes a
    // second after the failed one, as a dead machine is dialled at most once a second.
    first.kill();
    int status = 0;
    const auto took = timed([&] { status = sign("while down"); });
    EXPECT_EQ(status, 400);
    EXPECT_LT(took, seconds(2));
    const auto failedAt = Clock::now();
    first.start(port);
    ASSERT_EQ(first.port(), port);
    std::this_thread::sleep_until(failedAt + milliseconds(1200));
    EXPECT_TRUE(signsVerifiably(key.get(), "after the second restart"));

    EXPECT_EQ(service.machineStatus(first), 1);
    EXPECT_EQ(service.adapterLogLines("zel_api_connect_status: fd = "), 0u) << "the monitor ran";
}

// The monitor found the machine down and could not reconnect it; when it is back, the first
// request brings it into use well before the monitor's next round.
TEST_F(ModeOneFault, AMachineTheMonitorMarkedDownServesTheFirstRequestAfterItIsBack) {
    constexpr int kRound = 6;
    auto key = startWith({}, kRound, 4, 1);
    ASSERT_TRUE(key);
    ASSERT_TRUE(signsVerifiably(key.get(), "before"));
    const uint16_t port = first.port();

    first.kill();
    ASSERT_TRUE(service.waitForMachineStatus(first, 0, (kRound + 5) * 1000));
    const auto markedDown = Clock::now();
    first.start(port);
    ASSERT_EQ(first.port(), port);
    std::this_thread::sleep_until(markedDown + milliseconds(1200));
    ASSERT_EQ(service.machineStatus(first), 0) << "the monitor came round first; the test proves nothing";
    EXPECT_TRUE(signsVerifiably(key.get(), "first after the restart"));
    EXPECT_LT(Clock::now() - markedDown, seconds(kRound - 1));
    EXPECT_EQ(service.machineStatus(first), 1);
}

// A machine that accepts connections but hangs up on every request is down for the service; a
// burst of requests meanwhile is answered at once, and the machine is dialled at most once a second.
TEST_F(ModeOneFault, ABurstOfRequestsWhileAMachineIsDownDialsItAtMostOnceASecond) {
    auto key = startWith(first.switchableFault("close"), 3600, 4, 2);
    ASSERT_TRUE(key);
    ASSERT_TRUE(signsVerifiably(key.get(), "before"));
    const uint64_t before = first.connections();
    ASSERT_EQ(before, 2u);  // the key query above, and the service's connection

    first.faultOn();
    const auto began = Clock::now();
    int requests = 0;
    Clock::duration longest{};
    while (Clock::now() - began < seconds(3)) {
        int status = 0;
        longest = std::max(longest, timed([&] {
                               status = answered(service.post("/api/hash", json({{"data", quoted("abc")}})));
                           }));
        EXPECT_EQ(status, 400);
        ++requests;
    }
    const uint64_t dialled = first.connections() - before;
    EXPECT_GE(requests, 20);
    EXPECT_LT(longest, seconds(2));
    EXPECT_GE(dialled, 2u);
    EXPECT_LE(dialled, 4u) << requests << " requests";

    // It serves again; the next request allowed to dial it is served.
    first.faultOff();
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_TRUE(signsVerifiably(key.get(), "after the burst"));
}
