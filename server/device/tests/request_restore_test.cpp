// A request that finds no usable device brings a down one back itself instead of failing until
// the monitor's next round; the monitor's round is set to an hour here, so what happens is the
// requests' doing. The tests wait for what must eventually happen, with a generous limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/config_store.h"
#include "device/device_ops.h"
#include "device/device_set.h"
#include "device_fixture.h"

using devtest::DeviceTest;
using devtest::TestAdapter;
using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

struct RequestRestoreTest : DeviceTest {
    std::unique_ptr<CdevConfig> set;

    void SetUp() override {
        DeviceTest::SetUp();
        setMode(0);
        setSetting("SERVER", "monitorSeconds", "3600");
    }
    void TearDown() override {
        closeDevice(std::move(set));
        DeviceTest::TearDown();
    }
    void open(const char *list, const char *path = VEL_TEST_ADAPTER) {
        ASSERT_EQ(openDevice(kOpenTypeList, list, path, cdevStatusAlarm, &set), 0);
    }
    int32_t hash() {
        uint8_t out[64];
        uint32_t len = sizeof out;
        return device::hash(set.get(), "x", 1, out, &len);
    }
    template <typename Pred>
    bool eventually(Pred what) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (!what()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

}  // namespace

TEST_F(RequestRestoreTest, AMachineDownAtOpenIsTriedByRequestsAtMostOnceASecond) {
    adapter.set("connect:10.0.0.1:8008", 0);
    open("10.0.0.1,8008,1");
    ASSERT_EQ(adapter.callsOf("cb_connect_").size(), 1u);

    // A burst of requests for two and a half seconds while it is down: every one is answered at
    // once, and the machine is dialled at 0 s, after 1 s and after 2 s, no more.
    const auto began = Clock::now();
    int requests = 0;
    while (Clock::now() - began < std::chrono::milliseconds(2500)) {
        EXPECT_EQ(hash(), 7);
        ++requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t tries = adapter.callsOf("cb_connect_").size() - 1;
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 3u);
    EXPECT_GT(requests, 20);
    EXPECT_TRUE(logged("ip(10.0.0.1) connect failed"));

    // It answers again: a request takes it into use, without the monitor and without an alarm.
    adapter.set("connect:10.0.0.1:8008", 1);
    ASSERT_TRUE(eventually([&] { return hash() == 0; }));
    EXPECT_EQ(adapter.callsOf("cb_hash_"), Calls{"cb_hash_ 10.0.0.1:8008"});
    EXPECT_EQ(set->cdev[0].status.load(), 1u);
    EXPECT_TRUE(logged("cdev->status = 1"));
    EXPECT_TRUE(adapter.callsOf("cb_is_connected_").empty());
    EXPECT_TRUE(alarms().empty());
}

TEST_F(RequestRestoreTest, MachinesMarkedDownGetOneFreshConnectionEach) {
    open("10.0.0.1,8008,1;10.0.0.2,8008,1");
    // Both went down, as the monitor would have found.
    set->cdev[0].status = 0;
    set->cdev[1].status = 0;
    adapter.set("cb_reset_connect_", 12);
    EXPECT_EQ(hash(), 7);
    // Each is tried once, straight with a fresh connection: the old ones are known to be dead.
    EXPECT_EQ(adapter.callsOf("cb_reset_connect_"),
              (Calls{"cb_reset_connect_ 10.0.0.1:8008", "cb_reset_connect_ 10.0.0.2:8008"}));
    EXPECT_TRUE(adapter.callsOf("cb_reconnect_").empty());
    EXPECT_TRUE(logged("reset_connect error rv:12"));
    EXPECT_EQ(hash(), 7);  // within the second: not tried again
    EXPECT_EQ(adapter.callsOf("cb_reset_connect_").size(), 2u);

    // The second comes back and serves; the first, still down, is left to the monitor from then on.
    adapter.set("cb_reset_connect_:10.0.0.2:8008", 0);
    ASSERT_TRUE(eventually([&] { return hash() == 0; }));
    EXPECT_EQ(adapter.callsOf("cb_hash_").back(), "cb_hash_ 10.0.0.2:8008");
    EXPECT_EQ(set->cdev[0].status.load(), 0u);
    const size_t tries = adapter.callsOf("cb_reset_connect_ 10.0.0.1:8008").size();
    EXPECT_EQ(hash(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(hash(), 0);
    EXPECT_EQ(adapter.callsOf("cb_reset_connect_ 10.0.0.1:8008").size(), tries);
}

TEST_F(RequestRestoreTest, OnlyDevicesTheSetWantsAndCanUseAreTried) {
    // A stopped machine is never connected by a request.
    open("10.0.0.1,8008,0");
    EXPECT_EQ(hash(), 7);
    EXPECT_TRUE(adapter.calls().empty());
    closeDevice(std::move(set));

    // Mode 3 connects nothing, and neither do its requests.
    setMode(3);
    ASSERT_EQ(openDevice(kOpenTypeSingle, nullptr, VEL_TEST_ADAPTER, cdevStatusAlarm, &set), 0);
    EXPECT_EQ(hash(), 7);
    EXPECT_EQ(device::createKeyPair(set.get(), "T1"), 7);
    EXPECT_TRUE(adapter.calls().empty());
    closeDevice(std::move(set));

    // An adapter that cannot do the operation is not dialled for it.
    setMode(0);
    TestAdapter noHash(VEL_TEST_ADAPTER_NO_HASH);
    noHash.set("connect:10.0.0.1:8008", 0);
    open("10.0.0.1,8008,1", noHash.path());
    EXPECT_EQ(hash(), 7);
    EXPECT_EQ(noHash.calls(), Calls{"cb_connect_ 10.0.0.1:8008"});
}
