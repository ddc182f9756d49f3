// The monitor thread, with its round shortened to one second by SERVER/monitorSeconds. The tests
// wait for what the monitor must eventually do (with a generous limit), never for a time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/config_store.h"
#include "device/device_ops.h"
#include "device/device_set.h"
#include "device_fixture.h"

using devtest::DeviceTest;
using Calls = std::vector<std::string>;

namespace {

struct MonitorTest : DeviceTest {
    std::unique_ptr<CdevConfig> set;

    void SetUp() override {
        DeviceTest::SetUp();
        setMode(0);
        setSetting("SERVER", "monitorSeconds", "1");
    }
    void TearDown() override {
        closeDevice(std::move(set));
        DeviceTest::TearDown();
    }
    void open(const char *list) {
        ASSERT_EQ(openDevice(kOpenTypeList, list, VEL_TEST_ADAPTER, cdevStatusAlarm, &set), 0);
        ASSERT_EQ(set->monitorRoundTicks, 1);
    }
    // Waits until what() holds; false after 20 s, which no round of one second comes near.
    template <typename Pred>
    bool eventually(Pred what) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!what()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool hasCall(const std::string &call) {
        const Calls calls = adapter.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::string hashedBy() {
        uint8_t out[64];
        uint32_t len = sizeof out;
        if (device::hash(set.get(), "x", 1, out, &len) != 0) return "";
        return adapter.callsOf("cb_hash_").back();
    }
};

}  // namespace

TEST_F(MonitorTest, ADroppedMachineIsMarkedDownAndReconnectedLater) {
    open("10.0.0.1,8008,1;10.0.0.2,8008,1");
    const std::string first = "10.0.0.1:8008";
    ASSERT_EQ(hashedBy(), "cb_hash_ " + first);

    // The first machine stops answering, and neither way back works yet.
    adapter.set("cb_reconnect_:" + first, 11);
    adapter.set("cb_reset_connect_:" + first, 12);
    adapter.set("cb_is_connected_:" + first, 0);
    ASSERT_TRUE(eventually([&] { return set->cdev[0].status.load() == 0; }));
    ASSERT_TRUE(eventually([&] { return hasCall("cb_reset_connect_ " + first); }));
    // The monitor thread logs each outcome after the call it made returns.
    EXPECT_TRUE(eventually([&] { return logged("connect is :0"); }));
    EXPECT_TRUE(eventually([&] { return logged("reconnect error rv:11"); }));
    EXPECT_TRUE(eventually([&] { return logged("reset_connect error rv:12"); }));
    EXPECT_EQ(set->cdev[0].status.load(), 0u);
    EXPECT_EQ(hashedBy(), "cb_hash_ 10.0.0.2:8008");

    // It answers again: a fresh connection brings it back into use.
    adapter.set("cb_is_connected_:" + first, 1);
    adapter.set("cb_reset_connect_:" + first, 0);
    ASSERT_TRUE(eventually([&] { return set->cdev[0].status.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return logged("cdev->status = 1"); }));
    EXPECT_EQ(hashedBy(), "cb_hash_ " + first);

    // The monitor checked the other machine all along and raised no alarm of its own.
    EXPECT_TRUE(hasCall("cb_is_connected_ 10.0.0.2:8008"));
    EXPECT_EQ(alarms(), (Calls{"10.0.0.2 Up", "10.0.0.1 Up"}));
}

TEST_F(MonitorTest, AReconnectThatWorksAtOnceKeepsTheMachineInUse) {
    open("10.0.0.1,8008,1");
    adapter.set("cb_is_connected_", 0);
    ASSERT_TRUE(eventually([&] { return hasCall("cb_reconnect_ 10.0.0.1:8008"); }));
    // Marked down and up again within the round; a reset was never needed.
    ASSERT_TRUE(eventually([&] { return logged("cdev->status = 1"); }));
    EXPECT_TRUE(adapter.callsOf("cb_reset_connect_").empty());
    EXPECT_EQ(set->cdev[0].status.load(), 1u);
}

TEST_F(MonitorTest, NeverConnectedDevicesAreOfferedTheirEmptyHandle) {
    // The stopped machine never connected: the monitor still asks the adapter, which refuses.
    open("10.0.0.1,8008,1;10.0.0.2,8008,0");
    ASSERT_TRUE(eventually([&] { return hasCall("cb_reset_connect_ (null)"); }));
    EXPECT_TRUE(hasCall("cb_reconnect_ (null)"));
    EXPECT_EQ(set->cdev[1].status.load(), 0u);
    EXPECT_TRUE(adapter.callsOf("cb_is_connected_ (null)").empty());
}

TEST_F(MonitorTest, AStartedMachineDownAtOpenIsConnectedOnceItAnswers) {
    adapter.set("connect:10.0.0.1:8008", 0);
    open("10.0.0.1,8008,1;10.0.0.2,8008,0");
    ASSERT_EQ(set->cdev[0].status.load(), 0u);
    uint8_t out[64];
    uint32_t len = sizeof out;
    EXPECT_EQ(device::hash(set.get(), "x", 1, out, &len), 7);

    adapter.set("connect:10.0.0.1:8008", 1);
    ASSERT_TRUE(eventually([&] { return set->cdev[0].status.load() == 1; }));
    EXPECT_EQ(hashedBy(), "cb_hash_ 10.0.0.1:8008");
    // The stopped machine is still not connected, and the monitor raised no alarm.
    EXPECT_EQ(set->cdev[1].status.load(), 0u);
    EXPECT_TRUE(alarms().empty());
}

TEST_F(MonitorTest, CloseReleasesAStartedMachineThatWentDownWithoutAlarm) {
    open("10.0.0.1,8008,1");
    adapter.set("cb_is_connected_", 0);
    adapter.set("cb_reconnect_", 11);
    adapter.set("cb_reset_connect_", 12);
    ASSERT_TRUE(eventually([&] { return hasCall("cb_reset_connect_ 10.0.0.1:8008"); }));
    ASSERT_EQ(closeDevice(std::move(set)), 0);
    EXPECT_TRUE(hasCall("cb_disconnect_ 10.0.0.1:8008"));
    EXPECT_EQ(alarms(), (Calls{"10.0.0.1 Up"}));
}

TEST_F(MonitorTest, CloseStopsTheMonitorBeforeDisconnecting) {
    open("10.0.0.1,8008,1");
    ASSERT_TRUE(eventually([&] { return hasCall("cb_is_connected_ 10.0.0.1:8008"); }));
    ASSERT_EQ(closeDevice(std::move(set)), 0);
    // Nothing follows the disconnect: the monitor had ended before it.
    EXPECT_EQ(adapter.calls().back(), "cb_disconnect_ 10.0.0.1:8008");
    const size_t calls = adapter.calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(adapter.calls().size(), calls);
}

TEST_F(MonitorTest, TheRoundIsAMinuteUnlessShortened) {
    for (const char *value : {"", "0", "-5", "abc"}) {
        setSetting("SERVER", "monitorSeconds", value);
        ASSERT_EQ(openDevice(kOpenTypeList, "10.0.0.1,8008,1", VEL_TEST_ADAPTER, nullptr, &set), 0);
        EXPECT_EQ(set->monitorRoundTicks, 60) << value;
        closeDevice(std::move(set));
    }
}
