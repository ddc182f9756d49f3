// Mode one when machines fail: a machine that goes away is marked down within one monitor round
// and taken back by the monitor when it returns; a second machine takes over once started through
// the management API; a machine that accepts but never answers fails requests after the receive
// time-out while the service keeps answering. Every request gets an answer or a closed connection.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "modeone_support.h"

using namespace m1;

namespace {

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
        const Answer a = service.post("/api/sign", json({{"id", quoted(kTrader)}, {"data", quoted(message)}}));
        if (signature) *signature = base64Decode(a.text("data"));
        return answered(a);
    }
};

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
    auto stalled = std::async(std::launch::async, [&] { return answered(service.post("/api/hash", json({{"data", quoted("abc")}}))); });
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
