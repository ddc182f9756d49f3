// Services and sessions against the front-server emulator as a real process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "front_fixture.h"
#include "vel_api.h"

namespace {

using namespace std::chrono_literals;
using linktest::Event;
using linktest::eventually;
using linktest::Front;
using linktest::Recorder;

// A running service with a logger on its thread and one on the test's thread, both in a
// temporary directory; stopped and destroyed at the end.
class ServiceTest : public ::testing::Test {
  protected:
    // The test logger is created before the service, so that library lines logged on the test's
    // thread land in test.log. callbacks_ is a member, so the address given to vel_service_create
    // stays valid for the whole fixture.
    void SetUp() override {
        testLog_ = vel_mthread_link_log_create(dir_.path().string().c_str(), "test.log", VEL_LOG_DEBUG);
        callbacks_ = recorder_.serviceCallbacks();
        service_ = vel_service_create(&callbacks_, &recorder_);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        // Sessions are destroyed before their service, and any result other than 0 fails the test.
        // Tests that destroy a session themselves call forget first.
        for (vel_session_t *s : sessions_) EXPECT_EQ(vel_session_destroy(s), 0);
        EXPECT_EQ(vel_service_destroy(service_), 0);
        // The test logger goes last, so lines from the destroys above still reach test.log.
        vel_mthread_link_log_destroy(testLog_);
    }
    void run() {
        ASSERT_EQ(vel_service_run(service_), 0);
        // Waiting for beforeRun makes sure on_before_run has run, so service.log exists before the
        // test continues. On a second run in the same test, this wait is already satisfied by the
        // first event.
        ASSERT_TRUE(recorder_.waitCount(Event::beforeRun, 0, 1));
    }
    // A session of this test, destroyed in TearDown.
    vel_session_t *session(uint16_t port, int number, uint32_t interval = 1, uint32_t timeout = 5) {
        SessionCallbacks cb = recorder_.sessionCallbacks();
        // The connect timeout is 3000, and interval and timeout are heartbeat values in seconds;
        // the heartbeat test shows 10 appearing as 10000 in the log.
        vel_session_t *s = vel_session_create_with_connect_timeout(
            service_, "127.0.0.1", port, 3000, &cb, interval, timeout, recorder_.userData(number));
        // Only a created session is kept for TearDown; a null return is left for the caller to
        // check.
        if (s) sessions_.push_back(s);
        return s;
    }
    // After forget, the test itself must destroy the session, and TearDown will not destroy it
    // again.
    void forget(vel_session_t *s) { std::erase(sessions_, s); }
    vel_session_t *connected(uint16_t port, int number, uint32_t interval = 1, uint32_t timeout = 5) {
        vel_session_t *s = session(port, number, interval, timeout);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(vel_session_connect(s), 0);
        // This waits for the first connected event of this session number. For a reconnect, the
        // tests wait for a count of 2 themselves.
        EXPECT_TRUE(recorder_.waitCount(Event::connected, number, 1));
        return s;
    }
    std::string testLog() { return vt::readFile(dir_.file("test.log")); }
    // The service thread's normal and warning/error files together.
    std::string serviceLog() {
        // The service thread writes through the logger made in on_before_run, so its lines are
        // found here and not in test.log.
        return vt::readFile(dir_.file("service.log")) + vt::readFile(dir_.file("service.log.wf"));
    }

    vt::TempDir dir_;
    // Declared after dir_, so the directory exists when the recorder receives its path.
    Recorder recorder_{dir_.path().string()};
    ServiceCallbacks callbacks_{};
    vel_service_t *service_ = nullptr;
    vel_log_t *testLog_ = nullptr;
    std::vector<vel_session_t *> sessions_;
};

TEST_F(ServiceTest, WrittenMessagesComeBackThroughOnReadWithTypeBodyAndLength) {
    Front front;
    run();
    EXPECT_EQ(vel_service_is_running(service_), 1);
    vel_session_t *s = connected(front.port(), 1);
    EXPECT_EQ(vel_session_is_connected(s), 1);
    EXPECT_STREQ(vel_session_get_ip(s), "127.0.0.1");
    EXPECT_EQ(vel_session_get_port(s), front.port());
    EXPECT_EQ(vel_session_get_heartbeat_timeout(s), 5);

    // Bytes 0 and 255 check that bodies are not handled as C strings, and the 300000-byte body
    // checks that a large message arrives whole.
    const std::string binary("\0\1\2\377", 4);
    const std::string big(300000, 'b');
    const struct {
        uint32_t type;
        std::string body;
    } messages[] = {{1, "order 600000 100@10.00"}, {255, binary}, {0, "x"}, {42, big}};
    for (const auto &m : messages)
        EXPECT_EQ(vel_session_write(s, m.type, m.body.data(), static_cast<uint32_t>(m.body.size())), 0);
    // Reads are compared by position, so the test expects the messages back in the order they were
    // written.
    ASSERT_TRUE(recorder_.waitCount(Event::read, 1, std::size(messages)));
    std::vector<Event> reads;
    for (const Event &e : recorder_.events())
        if (e.kind == Event::read) reads.push_back(e);
    for (size_t i = 0; i < std::size(messages); ++i) {
        EXPECT_EQ(reads[i].value, static_cast<int>(messages[i].type)) << i;
        EXPECT_EQ(reads[i].body, messages[i].body) << i;
    }
    EXPECT_NE(serviceLog().find("Session::read:recevie message type: 42, len: 300000"), std::string::npos);

    EXPECT_EQ(vel_session_disconnect(s), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::disconnected, 1, 1));
    // The last event is the disconnect, and its value is the error type; a local disconnect
    // reports VEL_DISCONNECT_LOCAL.
    EXPECT_EQ(recorder_.events().back().value, VEL_DISCONNECT_LOCAL);
    EXPECT_EQ(vel_session_is_connected(s), 0);
    // A second disconnect fails with -1 and logs on the test's thread, which is why the next check
    // reads test.log.
    EXPECT_EQ(vel_session_disconnect(s), -1);
    EXPECT_NE(testLog().find("Session::disconnect: current state[STATE_DISCONNECTED] can't disconnect"),
              std::string::npos);
    // The change by disconnect is made on the calling thread, the one by disconnected on the service's.
    EXPECT_NE(testLog().find(
                  "StateConnected::stateChangeByDisconnect:state changed from connected to disconnecting"),
              std::string::npos);
    EXPECT_NE(
        serviceLog().find("StateDisconnecting::stateChangeByDisconnected:state changed from disconnecting to "
                          "disconnected"),
        std::string::npos);

    // A disconnected session connects again.
    EXPECT_EQ(vel_session_connect(s), 0);
    // The target is 2 because the first connected event is still in the list.
    ASSERT_TRUE(recorder_.waitCount(Event::connected, 1, 2));
    EXPECT_EQ(vel_session_write(s, 9, "again", 5), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::read, 1, std::size(messages) + 1));
    EXPECT_EQ(recorder_.events().back().body, "again");
}

TEST_F(ServiceTest, WritesThatCannotBeSentAreRefused) {
    Front front;
    vel_session_t *s = session(front.port(), 1);
    ASSERT_NE(s, nullptr);
    // Written before run and before connect, so the session is not connected and the write fails.
    EXPECT_EQ(vel_session_write(s, 1, "x", 1), -1) << "not connected";
    run();
    ASSERT_EQ(vel_session_connect(s), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::connected, 1, 1));
    EXPECT_EQ(vel_session_write(s, 1, nullptr, 1), -1);
    EXPECT_EQ(vel_session_write(s, 1, "x", 0), -1);
    EXPECT_EQ(vel_session_write(s, 256, "x", 1), -1) << "the type is one octet on the wire";
    // One byte over VEL_MSG_BODY_MAX is refused.
    std::vector<char> tooBig(VEL_MSG_BODY_MAX + 1, 'x');
    EXPECT_EQ(vel_session_write(s, 1, tooBig.data(), static_cast<uint32_t>(tooBig.size())), -1);
    const std::string log = testLog();
    EXPECT_NE(log.find("vel_session_write:pmx_msg is NULL"), std::string::npos);
    EXPECT_NE(log.find("vel_session_write:msg len is 0"), std::string::npos);
    EXPECT_NE(log.find("Session::write:gen pmx message failed, type = 256"), std::string::npos);
    // These refusals are logged on the test's thread at error level.
    EXPECT_NE(log.find("ERROR: "), std::string::npos);
}

TEST_F(ServiceTest, HeartbeatTimeoutOnlyGrows) {
    Front front;
    run();
    vel_session_t *s = connected(front.port(), 1, 1, 10);
    // A value below the current timeout gets -2, whereas a null or disconnected session gets -1.
    // The log gives both values in milliseconds, 10 s as 10000.
    EXPECT_EQ(vel_session_set_heartbeat_timeout(s, 5), -2);
    EXPECT_NE(testLog().find("current heartbeat timeout is 10000, the value you set[5000] must be larger"),
              std::string::npos);
    // An equal value is accepted, so only smaller values are refused.
    EXPECT_EQ(vel_session_set_heartbeat_timeout(s, 10), 0);
    EXPECT_EQ(vel_session_set_heartbeat_timeout(s, 20), 0);
    EXPECT_EQ(vel_session_get_heartbeat_timeout(s), 20);
    // The connection lives on through the heartbeat frames and their answers.
    EXPECT_EQ(vel_session_write(s, 1, "still here", 10), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::read, 1, 1));
    EXPECT_EQ(vel_session_disconnect(s), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::disconnected, 1, 1));
    // Once disconnected, a larger value gets -1, but a smaller one still gets -2, so the size
    // check comes before the connection check.
    EXPECT_EQ(vel_session_set_heartbeat_timeout(s, 30), -1) << "not connected";
    EXPECT_EQ(vel_session_set_heartbeat_timeout(s, 1), -2);
}

TEST_F(ServiceTest, HeartbeatSecondsBecomeMillisecondsWithoutWrapping) {
    // 4,294,968 s * 1000 does not fit 32 bits.
    SessionCallbacks cb{};
    // 4294968 * 1000 = 4294968000, which is above 2^32 - 1 = 4294967295. Wrapped to 32 bits it
    // would be 704 ms, so reading back 4294968 shows that no wrapping happened.
    vel_session_t *s = vel_session_create(service_, "127.0.0.1", 1, &cb, 4294968u, 4294968u, nullptr);
    ASSERT_NE(s, nullptr);
    sessions_.push_back(s);
    EXPECT_EQ(vel_session_get_heartbeat_timeout(s), 4294968);
    // 65535 is below 4294968, so it is refused as smaller even though this session never
    // connected.
    EXPECT_EQ(vel_session_set_heartbeat_timeout(s, 65535), -2) << "smaller than the current timeout";
}

TEST_F(ServiceTest, RefusedConnectReportsTypeTwoAndANewConnectIsAccepted) {
    // A unique_ptr, so the refusing emulator can be stopped mid-test and its port reused by a
    // normal one.
    auto refusing = std::make_unique<Front>(std::vector<std::string>{"--refuse"});
    const uint16_t port = refusing->port();
    run();
    vel_session_t *s = session(port, 1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(vel_session_connect(s), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::disconnected, 1, 1));
    // A failed connect produces a disconnected callback with VEL_DISCONNECT_CONNECT_FAILED and no
    // connected event.
    EXPECT_EQ(recorder_.events().back().value, VEL_DISCONNECT_CONNECT_FAILED);
    EXPECT_EQ(recorder_.count(recorder_.events(), Event::connected), 0u);
    EXPECT_EQ(vel_session_is_connected(s), 0);
    EXPECT_NE(serviceLog().find("Reactor::connect:framework connect failed"), std::string::npos);
    EXPECT_NE(serviceLog().find("ServiceCmdRead::update:sync connect failed, call disconnected cb"),
              std::string::npos);

    refusing.reset();
    // The new Front gets the same port, so the session keeps its address and only needs to connect
    // again.
    Front front({}, port);
    ASSERT_EQ(vel_session_connect(s), 0);
    // A count of 1 is enough here because the refused attempt produced no connected event.
    ASSERT_TRUE(recorder_.waitCount(Event::connected, 1, 1));
    EXPECT_EQ(vel_session_is_connected(s), 1);
}

TEST_F(ServiceTest, SecondConnectWhileConnectingIsRefusedAndTheFirstRunsWithTheService) {
    Front front;
    vel_session_t *s = session(front.port(), 1);
    ASSERT_NE(s, nullptr);
    // Before the service runs the connect stays queued, the session connecting.
    ASSERT_EQ(vel_session_connect(s), 0);
    // The first connect left the session connecting. A second connect fails and is logged at TRACE
    // level on the test's thread.
    EXPECT_EQ(vel_session_connect(s), -1);
    EXPECT_NE(testLog().find("current state[STATE_CONNECTING] can't connect"), std::string::npos);
    EXPECT_NE(testLog().find("TRACE: "), std::string::npos);
    // Writes are refused while the session is connecting, just as when it is disconnected.
    EXPECT_EQ(vel_session_write(s, 1, "early", 5), -1);
    EXPECT_EQ(vel_session_is_connected(s), 0);
    run();
    ASSERT_TRUE(recorder_.waitCount(Event::connected, 1, 1));
    EXPECT_EQ(vel_session_is_connected(s), 1);
}

TEST_F(ServiceTest, SilentPeerIsDetectedAfterTheHeartbeatTimeout) {
    Front front({"--silent"});
    run();
    // Timing starts before connect, so the measured span covers connecting plus the one-second
    // heartbeat timeout. The lower bound of 900 ms is set a little under that timeout.
    const auto start = std::chrono::steady_clock::now();
    vel_session_t *s = connected(front.port(), 1, 1, 1);
    ASSERT_TRUE(recorder_.waitCount(Event::disconnected, 1, 1, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(recorder_.events().back().value, VEL_DISCONNECT_RECV_TIMEOUT);
    EXPECT_EQ(vel_session_is_connected(s), 0);
}

TEST_F(ServiceTest, PeerThatClosesIsReportedAndWritesAreThenRefused) {
    // With --close-after 2, the test expects exactly two reads before the peer closes, reported as
    // VEL_DISCONNECT_PEER_CLOSED.
    Front front({"--close-after", "2"});
    run();
    vel_session_t *s = connected(front.port(), 1);
    EXPECT_EQ(vel_session_write(s, 1, "one", 3), 0);
    EXPECT_EQ(vel_session_write(s, 1, "two", 3), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::disconnected, 1, 1));
    const auto events = recorder_.events();
    EXPECT_EQ(recorder_.count(events, Event::read, 1), 2u);
    EXPECT_EQ(events.back().value, VEL_DISCONNECT_PEER_CLOSED);
    EXPECT_EQ(vel_session_write(s, 1, "three", 5), -1);
}

TEST_F(ServiceTest, StopDisconnectsEverySessionBeforeOnAfterStop) {
    Front front;
    run();
    vel_session_t *a = connected(front.port(), 1);
    vel_session_t *b = connected(front.port(), 2);
    ASSERT_TRUE(a && b);
    // Both sessions are connected when stop is called. The test expects one disconnected event for
    // each and afterStop as the very last event.
    EXPECT_EQ(vel_service_stop(service_), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::afterStop, 0, 1));
    const auto events = recorder_.events();
    ASSERT_EQ(events.back().kind, Event::afterStop);
    EXPECT_EQ(recorder_.count(events, Event::disconnected, 1), 1u);
    EXPECT_EQ(recorder_.count(events, Event::disconnected, 2), 1u);
    EXPECT_EQ(vel_session_is_connected(a), 0);
    EXPECT_EQ(vel_session_is_connected(b), 0);
    // is_running is polled rather than read once, so the test still passes if it turns 0 after
    // on_after_stop has been recorded.
    EXPECT_TRUE(eventually([&] { return vel_service_is_running(service_) == 0; }));
    const std::string log = serviceLog();
    EXPECT_NE(log.find("ServiceCmdRead::update:SERVICE STOPPING"), std::string::npos);
    EXPECT_NE(log.find("Service::reactorStop:session Array cleared, now size is 0"), std::string::npos);
    // A stopped service runs again, and its sessions with it.
    run();
    EXPECT_EQ(vel_session_connect(a), 0);
    ASSERT_TRUE(recorder_.waitCount(Event::connected, 1, 2));
}

TEST_F(ServiceTest, DestroyGivesUpOnAServiceThatDoesNotStopAndTheHandleStaysUsable) {
    Front front;
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, release = false;
    // The hook blocks the service thread inside on_connected until release is set, so the service
    // cannot handle a stop while destroy is being tried.
    recorder_.onConnectedHook = [&](int) {
        std::unique_lock<std::mutex> g(lock);
        inside = true;
        changed.notify_all();
        changed.wait(g, [&] { return release; });
    };
    run();
    vel_session_t *s = session(front.port(), 1);
    ASSERT_EQ(vel_session_connect(s), 0);
    {
        std::unique_lock<std::mutex> g(lock);
        // Destroy is tried only once the service thread is known to be inside the hook.
        ASSERT_TRUE(changed.wait_for(g, 10s, [&] { return inside; }));
    }
    const auto start = std::chrono::steady_clock::now();
    // Destroy fails with -1 after its tries, taking at least 2900 ms in total. The service keeps
    // running, and the handle stays valid for TearDown.
    EXPECT_EQ(vel_service_destroy(service_), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_NE(testLog().find("vel_service_destroy:try MAX_TRY_TIMES[3], but service still running"),
              std::string::npos);
    EXPECT_EQ(vel_service_is_running(service_), 1);
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
        changed.notify_all();
    }
    // The queued stops take effect once the callback returns.
    ASSERT_TRUE(recorder_.waitCount(Event::afterStop, 0, 1));
    EXPECT_TRUE(eventually([&] { return vel_service_is_running(service_) == 0; }));
    // The stop disconnected the session, and TearDown then destroys the same service handle, which
    // must now return 0.
    EXPECT_EQ(vel_session_is_connected(s), 0);
}

TEST_F(ServiceTest, DestroyingAConnectedSessionDisconnectsItFirst) {
    Front front;
    run();
    vel_session_t *s = connected(front.port(), 1);
    forget(s);
    // The count is read straight away without waiting, so the disconnected callback must already
    // have been delivered when destroy returns.
    EXPECT_EQ(vel_session_destroy(s), 0);
    EXPECT_EQ(recorder_.count(recorder_.events(), Event::disconnected, 1), 1u);
}

TEST_F(ServiceTest, ASessionCanBeDestroyedFromItsOwnDisconnectedCallback) {
    Front front({"--close-after", "1"});
    std::atomic<vel_session_t *> self{nullptr};
    std::atomic<int> destroyed{-99};
    // Runs on the service thread inside on_disconnected and destroys the very session that is
    // reporting. -99 marks that the hook has not run yet.
    recorder_.onDisconnectedHook = [&](int, int32_t) { destroyed = vel_session_destroy(self.load()); };
    run();
    vel_session_t *s = connected(front.port(), 1);
    forget(s);
    // self is set after the connect and before the one write that the peer answers before closing,
    // so the hook sees the pointer.
    self = s;
    EXPECT_EQ(vel_session_write(s, 1, "bye", 3), 0);
    ASSERT_TRUE(eventually([&] { return destroyed.load() != -99; }));
    EXPECT_EQ(destroyed.load(), 0);
}

TEST_F(ServiceTest, ServiceCannotBeDestroyedFromItsOwnThread) {
    Front front;
    std::atomic<int> rc{-99};
    // Called on the service thread from on_connected, where -1 is expected. TearDown then destroys
    // the service from the test's thread.
    recorder_.onConnectedHook = [&](int) { rc = vel_service_destroy(service_); };
    run();
    connected(front.port(), 1);
    ASSERT_TRUE(eventually([&] { return rc.load() != -99; }));
    EXPECT_EQ(rc.load(), -1);
}

TEST(Exports, VersionAndCreation) {
    EXPECT_STREQ(vel_get_version(), "2.0.3");
    // A service that was never run can be created and destroyed, and it reports 0 for is_running.
    vel_service_t *service = vel_service_create(nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    SessionCallbacks cb{};
    // A null service or a null address gives no session, whereas null callbacks are accepted.
    EXPECT_EQ(vel_session_create(nullptr, "127.0.0.1", 1, &cb, 1, 1, nullptr), nullptr);
    EXPECT_EQ(vel_session_create(service, nullptr, 1, &cb, 1, 1, nullptr), nullptr);
    vel_session_t *s = vel_session_create(service, "127.0.0.1", 1, nullptr, 1, 1, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vel_session_destroy(s), 0);
    EXPECT_EQ(vel_service_is_running(service), 0);
    EXPECT_EQ(vel_service_destroy(service), 0);
}

TEST(Exports, NullHandlesAreRefusedWithTheFailureValue) {
    EXPECT_EQ(vel_service_destroy(nullptr), -1);
    EXPECT_EQ(vel_service_run(nullptr), -1);
    EXPECT_EQ(vel_service_stop(nullptr), -1);
    EXPECT_EQ(vel_service_is_running(nullptr), -1);
    EXPECT_EQ(vel_session_destroy(nullptr), -1);
    EXPECT_EQ(vel_session_connect(nullptr), -1);
    EXPECT_EQ(vel_session_disconnect(nullptr), -1);
    // A null handle gets 0 here, the same answer as a disconnected session, not -1 like the other
    // calls.
    EXPECT_EQ(vel_session_is_connected(nullptr), 0);
    EXPECT_EQ(vel_session_write(nullptr, 1, "x", 1), -1);
    // Getters that return pointers give null for a null handle.
    EXPECT_EQ(vel_session_get_ip(nullptr), nullptr);
    EXPECT_EQ(vel_session_get_port(nullptr), -1);
    EXPECT_EQ(vel_session_get_heartbeat_timeout(nullptr), -1);
    EXPECT_EQ(vel_session_set_heartbeat_timeout(nullptr, 1), -1);
    EXPECT_EQ(vel_mthread_log_destroy(nullptr), -1);
    EXPECT_EQ(vel_mthread_log_set_level(nullptr, 1), -1);
    EXPECT_EQ(vel_mthread_log_get_dir(nullptr), nullptr);
    EXPECT_EQ(vel_mthread_log_get_name(nullptr), nullptr);
    EXPECT_EQ(vel_mthread_log_get_path(nullptr), nullptr);
    EXPECT_EQ(vel_mthread_link_log_destroy(nullptr), -1);
    EXPECT_EQ(vel_mthread_link_log_set_level(nullptr, 1), -1);
    EXPECT_EQ(vel_mthread_link_log_get_dir(nullptr), nullptr);
    EXPECT_EQ(vel_mthread_link_log_get_name(nullptr), nullptr);
    EXPECT_EQ(vel_mthread_link_log_get_path(nullptr), nullptr);
}

}  // namespace
