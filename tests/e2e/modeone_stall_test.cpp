// Mode one with two machines when they hang (SIGSTOP: the kernel still accepts their connections,
// nothing answers): the request that meets a hung machine ends within its receive time-out and
// takes the machine out of use with a "Down" alarm, so the requests after it go to the other
// machine at once. With both hung every later request fails within the probe time-out, and once
// they go on again requests are served within seconds, with an "Up" alarm for each.
//
// The monitor's round is an hour here: what happens is the requests' doing.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "modeone_support.h"

using namespace m1;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRecv = 4, kProbe = 2;
const char kTrader[] = "trader1";
const char kLabel[] = "T001";

double secondsOf(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct ModeOneStall : ::testing::Test {
    Service service;
    fs::path keys = service.tree.root() / "machines.keys";
    Emulator first{"127.0.0.1", keys};
    Emulator second{"127.0.0.2", keys};
    smpeer::PkeyPtr key;

    void SetUp() override {
        // The first machine makes the trader's keys; the second reads them from the shared file.
        first.start();
        ASSERT_NE(first.port(), 0);
        key = keyFromText(machinePublicKey(first, kLabel, 0));
        ASSERT_TRUE(key);
        second.start();
        ASSERT_NE(second.port(), 0);
        service.set("CDEV", "cdevCount", "2");
        service.set("CDEV", "cdev1", first.host() + "," + std::to_string(first.port()) + ",1");
        service.set("CDEV", "cdev2", second.host() + "," + std::to_string(second.port()) + ",1");
        service.set("TRADER", "traderCount", "1");
        service.set("TRADER", "trader1", std::string(kTrader) + "," + kLabel);
        service.set("SERVER", "monitorSeconds", "3600");
        service.start(kRecv, kProbe);
    }
    void TearDown() override {
        // A stopped process cannot act on SIGTERM.
        first.resume();
        second.resume();
    }

    // One sign: its HTTP-level status (200 only when OpenSSL accepts the signature) and its time.
    std::pair<int, Clock::duration> sign(const std::string &message) {
        const auto began = Clock::now();
        const Answer a =
            service.post("/api/sign", json({{"id", quoted(kTrader)}, {"data", quoted(message)}}));
        const auto took = Clock::now() - began;
        EXPECT_TRUE(a.envelope) << "no answer";
        int status = a.status;
        if (status == 200 && !opensslVerify(key.get(), message, base64Decode(a.text("data")))) status = -1;
        return {status, took};
    }
    std::string alarms() const { return vt::readFile(service.tree.file("alarms.conf")); }
};

size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(ModeOneStall, AHungMachineHoldsOneRequestAndIsPassedOverUntilItAnswers) {
    ASSERT_EQ(sign("before").first, 200);

    // The first machine hangs: one request meets it and ends within its time-out ...
    first.pause();
    const auto [hitStatus, hitTook] = sign("meets the hung machine");
    std::cout << "figure: one of two hung, first request " << hitStatus << " after " << secondsOf(hitTook)
              << " s\n";
    EXPECT_EQ(hitStatus, 400);
    EXPECT_LT(hitTook, seconds(kRecv) + milliseconds(700));
    EXPECT_EQ(service.machineStatus(first), 0);
    EXPECT_EQ(countOf(alarms(), "127.0.0.1 Down"), 1u) << alarms();

    // ... and the next five are served by the second machine, each in well under a second.
    for (int i = 0; i < 5; ++i) {
        const auto [status, took] = sign("on the second " + std::to_string(i));
        std::cout << "figure: served by the other machine " << status << " after " << secondsOf(took)
                  << " s\n";
        EXPECT_EQ(status, 200);
        EXPECT_LT(took, seconds(1));
    }

    // The second hangs too: the request that meets it ends within its time-out, and every one after
    // it fails within the probe time-out, with each hung machine retried at most once a second.
    second.pause();
    const auto [lastStatus, lastTook] = sign("meets the second hung machine");
    std::cout << "figure: both hung, the request meeting the second " << lastStatus << " after "
              << secondsOf(lastTook) << " s\n";
    EXPECT_EQ(lastStatus, 400);
    EXPECT_LT(lastTook, seconds(kRecv) + milliseconds(700));
    EXPECT_EQ(countOf(alarms(), "127.0.0.2 Down"), 1u) << alarms();
    for (int i = 0; i < 4; ++i) {
        const auto [status, took] = sign("both hung " + std::to_string(i));
        std::cout << "figure: both hung, later request " << status << " after " << secondsOf(took) << " s\n";
        EXPECT_EQ(status, 400);
        EXPECT_LT(took, seconds(kProbe) + milliseconds(700));
    }
    EXPECT_EQ(service.machineStatus(first), 0);
    EXPECT_EQ(service.machineStatus(second), 0);
    EXPECT_EQ(countOf(alarms(), " Up"), 2u) << "a hung machine came back on a bare connection";

    // They go on: requests succeed again within a few seconds.
    first.resume();
    second.resume();
    const auto resumed = Clock::now();
    bool served = false;
    while (!served && Clock::now() - resumed < seconds(10)) {
        served = sign("after the resume").first == 200;
        if (!served) std::this_thread::sleep_for(milliseconds(200));
    }
    std::cout << "figure: served again " << secondsOf(Clock::now() - resumed) << " s after SIGCONT\n";
    EXPECT_TRUE(served);
    EXPECT_LT(Clock::now() - resumed, seconds(5));
    EXPECT_EQ(service.machineStatus(first), 1);
    EXPECT_EQ(countOf(alarms(), "127.0.0.1 Up"), 2u) << alarms();  // at the start, and now
}

// Both hang at the same moment: each holds the one request that meets it for the receive
// time-out, and no more; every request after those fails within the probe time-out.
TEST_F(ModeOneStall, MachinesHungTogetherHoldOneRequestEach) {
    ASSERT_EQ(sign("before").first, 200);
    first.pause();
    second.pause();
    int waitedLong = 0;
    for (int i = 0; i < 6; ++i) {
        const auto [status, took] = sign("both hung " + std::to_string(i));
        std::cout << "figure: hung together, request " << i << " " << status << " after " << secondsOf(took)
                  << " s\n";
        EXPECT_EQ(status, 400);
        EXPECT_LT(took, seconds(kRecv) + milliseconds(700));
        if (took > seconds(kProbe) + milliseconds(700))
            ++waitedLong;
        else
            EXPECT_GE(i, 2) << "a request failed early while a machine was still taken for usable";
    }
    EXPECT_EQ(waitedLong, 2);
    first.resume();
    second.resume();
}
