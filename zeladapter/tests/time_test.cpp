// How long a caller may have the machine: a request's lock wait, reconnect and exchange together
// stay within ZelApi's receive time-out; the probe and the reconnects hold the machine no longer
// than the probe time-out; a connection that is lost is replaced by the next call itself, but a
// dead machine is dialled at most once a second.
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "adapter_fixture.h"
#include "zel_adapter_internal.h"
#include "zel_turn.h"
#include "zelapi/zel_api.h"

using namespace zat;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

int32_t hashOnce(void *h) {
    uint8_t digest[32];
    uint32_t cap = sizeof digest;
    return cb_hash_(h, reinterpret_cast<const uint8_t *>("abc"), 3, digest, &cap);
}

// Runs call on another thread; the future holds its result and how long it took.
template <typename Call>
std::future<std::pair<int32_t, Clock::duration>> timedAsync(Call call) {
    return std::async(std::launch::async, [call] {
        const auto began = Clock::now();
        const int32_t rc = call();
        return std::make_pair(rc, Clock::now() - began);
    });
}

// The adapter with short time-outs: requests 3 s, probes 1 s.
class AdapterTime : public AdapterTest {
  protected:
    void SetUp() override {
        vt::setEnv("ZEL_PROBE_TIMEOUT", "1");
        ASSERT_EQ(ZEL_Set_RecvTimeout(3), 0);
        AdapterTest::SetUp();
        h = connect();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        AdapterTest::TearDown();
        ZEL_Set_RecvTimeout(30);
        vt::unsetEnv("ZEL_PROBE_TIMEOUT");
    }
    void *h = nullptr;
};

}  // namespace

TEST(AdapterProbeTimeOut, TakenFromTheEnvironmentWhenItIsAWholeNumberOfSeconds) {
    struct Case {
        const char *value;
        int seconds;
    } cases[] = {{nullptr, 3}, {"1", 1}, {"10", 10}, {"3600", 3600}, {"0", 3}, {"-2", 3},
                 {"3601", 3},  {"", 3},  {"2s", 3},  {"abc", 3},     {" 5", 5}};
    for (const Case &c : cases) {
        if (c.value)
            vt::setEnv("ZEL_PROBE_TIMEOUT", c.value);
        else
            vt::unsetEnv("ZEL_PROBE_TIMEOUT");
        EXPECT_EQ(zel_adapter::probeTimeoutSeconds(), c.seconds) << (c.value ? c.value : "unset");
    }
    vt::unsetEnv("ZEL_PROBE_TIMEOUT");
}

// The monitor's probe meets a stalled machine: it gives up after its own second, and a request
// that came in behind it is over within its three seconds in all, not one plus three.
TEST_F(AdapterTime, ARequestBehindAProbeOfAStalledMachineKeepsToItsOwnTimeOut) {
    machine_->server().setFault(zelsim::Fault::stall);
    auto probe = timedAsync([this] { return cb_is_connected_(h); });
    std::this_thread::sleep_for(milliseconds(200));
    auto request = timedAsync([this] { return hashOnce(h); });

    const auto [probed, probeTook] = probe.get();
    EXPECT_NE(probed, 1);
    EXPECT_LT(probeTook, milliseconds(1800));
    const auto [hashed, requestTook] = request.get();
    EXPECT_EQ(hashed, ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_LT(requestTook, milliseconds(3500));
    EXPECT_GE(requestTook, milliseconds(2500));

    // Reconnecting holds the machine no longer than a probe either, however it answers.
    const auto began = Clock::now();
    EXPECT_EQ(cb_reconnect_(h), 0);  // a fresh connection is made at once: the old one is known lost
    EXPECT_NE(cb_is_connected_(h), 1);
    EXPECT_LT(Clock::now() - began, milliseconds(1800));
}

// Two requests on one handle, the first stuck on a stalled machine: the second waits for the lock
// only as long as its own time-out lasts.
TEST_F(AdapterTime, TheWaitForTheLockCountsAgainstTheRequestsTime) {
    machine_->server().setFault(zelsim::Fault::stall);
    auto first = timedAsync([this] { return hashOnce(h); });
    std::this_thread::sleep_for(milliseconds(500));
    auto second = timedAsync([this] { return hashOnce(h); });
    EXPECT_EQ(first.get().first, ZEL_ADAPTER_ERR_CONNECTION);
    const auto [rc, took] = second.get();
    EXPECT_EQ(rc, ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_LT(took, milliseconds(3500));
}

// While a call has the machine longer than a probe may wait, the probe does not queue behind it:
// it reports what the last exchange left behind, and a connection known lost costs no heartbeat.
TEST_F(AdapterTime, AProbeThatFindsTheMachineBusyReportsTheLastOutcome) {
    machine_->server().setFault(zelsim::Fault::stall);
    auto request = timedAsync([this] { return hashOnce(h); });
    std::this_thread::sleep_for(milliseconds(200));
    const auto began = Clock::now();
    EXPECT_EQ(cb_is_connected_(h), 1);
    EXPECT_LT(Clock::now() - began, milliseconds(1800));
    EXPECT_EQ(countLines("cb_is_connected_ busy, not probed, reporting 1"), 1u);

    EXPECT_EQ(request.get().first, ZEL_ADAPTER_ERR_CONNECTION);
    const uint64_t requests = machine_->requests();
    EXPECT_EQ(cb_is_connected_(h), 0);
    EXPECT_EQ(machine_->requests(), requests);
}

TEST_F(AdapterTime, AMachineRestartedBetweenCallsServesTheNextOne) {
    EXPECT_EQ(hashOnce(h), 0);
    const uint16_t port = machine_->port();
    machine_->stop();
    machine_->start(port);
    // The handle's connection was closed by the old machine: the call notices it before sending
    // and connects afresh, on the same handle.
    EXPECT_EQ(hashOnce(h), 0);
    EXPECT_EQ(countLines("CONNECTED TO IP[127.0.0.1] PORT[" + std::to_string(port) + "]"), 2u);
    EXPECT_EQ(countLines("DISCONNECTED"), 0u);
    EXPECT_EQ(cb_is_connected_(h), 1);
}

TEST_F(AdapterTime, ALostConnectionIsReplacedByTheNextCallAtMostOnceASecond) {
    ASSERT_EQ(hashOnce(h), 0);  // the machine has surely accepted the handle's connection
    machine_->server().setFault(zelsim::Fault::close);
    const uint64_t before = machine_->server().connectionCount();
    const auto began = Clock::now();
    int calls = 0;
    while (Clock::now() - began < milliseconds(2500)) {
        EXPECT_EQ(hashOnce(h), ZEL_ADAPTER_ERR_CONNECTION);
        ++calls;
        std::this_thread::sleep_for(milliseconds(10));
    }
    // The first call loses the connection; the next dials at once, and then once a second.
    const uint64_t dialled = machine_->server().connectionCount() - before;
    EXPECT_GE(dialled, 2u);
    EXPECT_LE(dialled, 3u) << calls << " calls";
    EXPECT_GE(countLines("not tried again yet"), 1u);

    machine_->server().setFault(zelsim::Fault::none);
    std::this_thread::sleep_for(milliseconds(1100));
    EXPECT_EQ(hashOnce(h), 0);
}
