// The framework's loop against a scripted peer: rounds, connects, messages both ways, heartbeats,
// receive intervals, orderly and abrupt ends, and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "linkfw/api_framework.h"
#include "test_peer.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using linkfw_test::TestPeer;

// One message captured by onRead: the session, the type byte from the header, and the body copied
// by its length so embedded NULs survive.
struct Received {
    int32_t session;
    uint8_t type;
    std::string body;
};

// One disconnect report. insideCall copies Loop::inCall at the moment of the callback, showing
// whether it fired from inside a framework call the test made.
struct Ended {
    int32_t session;
    int32_t errorType;
    bool insideCall;
};

// Runs a framework loop on a thread of its own; work is handed to the loop thread through the
// routine, as the link library does.
class Loop {
  public:
    // The routine handler is registered before the run thread starts, so every round of the loop
    // sees it.
    Loop() : fw_(kivo_api_framework_init()), dao_(kivo_protocol_dao_init_by_type(KIVO_PROTOCOL_PMX)) {
        kivo_api_framework_set_routine_handler(fw_, &Loop::routine, this);
        thread_ = std::thread([this] { runResult_ = kivo_api_framework_run(fw_); });
    }
    // stop() joins the loop thread before the framework is freed, so that thread never touches
    // freed state.
    ~Loop() {
        stop();
        kivo_api_framework_free(fw_);
        kivo_protocol_dao_free(dao_);
    }
    // Called both by tests and by the destructor; the joinable check makes the second call only a
    // repeated stop request.
    void stop() {
        kivo_api_framework_stop(fw_);
        if (thread_.joinable()) thread_.join();
    }

    kivo_api_framework_t *fw() { return fw_; }

    // Runs fn on the loop thread and waits for it.
    template <typename T>
    T onLoop(std::function<T()> fn) {
        // result and done live on the caller's stack. That is sound only because the caller blocks
        // until done is set, after fn has stored its result.
        T result{};
        bool done = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            // fn runs without lock_ held, since routine releases it before running tasks.
            // Framework calls in fn may invoke onRead or onDisconnected, which take lock_
            // themselves.
            tasks_.push_back([&] {
                result = fn();
                std::lock_guard<std::mutex> g2(lock_);
                done = true;
                changed_.notify_all();
            });
        }
        // Rouses a loop that is blocked waiting, so the task runs in the next round instead of
        // after the loop's own time-out.
        kivo_api_framework_wakeup(fw_);
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return done; });
        return result;
    }

    int32_t connect(uint16_t port, uint64_t recvInterval = 0, uint64_t sendInterval = 0) {
        // The port and intervals are captured by value. this is passed as the user pointer that
        // the static callbacks cast back; 2000 is the connect time-out.
        return onLoop<int32_t>([=, this] {
            return kivo_api_framework_connect(fw_, "127.0.0.1", port, 2000, recvInterval, sendInterval,
                                              KIVO_PROTOCOL_PMX, &Loop::onRead, &Loop::onDisconnected, this);
        });
    }

    int32_t send(int32_t id, uint8_t type, const std::string &body) {
        return onLoop<int32_t>([=, this] { return sendNow(id, type, body); });
    }

    // Must run on the loop thread, directly or inside onLoop. The message is built and freed here,
    // so the caller never holds it after the send returns.
    int32_t sendNow(int32_t id, uint8_t type, const std::string &body) {
        kivo_pmx_msg_t *m = dao_->create(dao_, type, static_cast<uint32_t>(body.size()), 0);
        std::memcpy(dao_->body(dao_, m), body.data(), body.size());
        const int32_t rc = kivo_api_framework_send_msg(fw_, id, m);
        std::free(m);
        return rc;
    }

    // The predicates are re-checked under lock_ on each notify from onRead or onDisconnected. They
    // return false when the time-out passes first.
    bool waitReceived(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, timeout, [&] { return received_.size() >= n; });
    }
    bool waitEnded(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, timeout, [&] { return ended_.size() >= n; });
    }
    std::vector<Received> received() {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }
    std::vector<Ended> ended() {
        std::lock_guard<std::mutex> g(lock_);
        return ended_;
    }
    size_t rounds() {
        std::lock_guard<std::mutex> g(lock_);
        return rounds_;
    }
    int runResult() const { return runResult_; }

    bool inCall = false;  // set by tests around framework calls made on the loop thread

  private:
    // Called by the framework once per round on the loop thread. Each call counts one round and
    // swaps the whole queue out under the lock, then runs the tasks unlocked; tasks queued
    // meanwhile wait for the next round.
    static void routine(void *self) {
        auto *loop = static_cast<Loop *>(self);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> g(loop->lock_);
            ++loop->rounds_;
            tasks.swap(loop->tasks_);
        }
        for (auto &t : tasks) t();
    }
    // The type byte and the body are copied out during the callback, so nothing later reads
    // through msg.
    static void onRead(void *self, int32_t id, kivo_pmx_msg_t *msg) {
        auto *loop = static_cast<Loop *>(self);
        const auto *bytes = reinterpret_cast<const uint8_t *>(msg);
        Received r{id, bytes[KIVO_PMX_TYPE_OFFSET],
                   std::string(reinterpret_cast<const char *>(loop->dao_->body(loop->dao_, msg)),
                               loop->dao_->body_len(loop->dao_, msg))};
        std::lock_guard<std::mutex> g(loop->lock_);
        loop->received_.push_back(std::move(r));
        loop->changed_.notify_all();
    }
    // Reads inCall without synchronization, which is sound because both it and the tests' writes
    // happen on the loop thread.
    static void onDisconnected(void *self, int32_t id, int32_t errorType) {
        auto *loop = static_cast<Loop *>(self);
        std::lock_guard<std::mutex> g(loop->lock_);
        loop->ended_.push_back({id, errorType, loop->inCall});
        loop->changed_.notify_all();
    }

    kivo_api_framework_t *fw_;
    kivo_protocol_dao_t *dao_;
    std::thread thread_;
    // -99 marks that run has not returned; it is read only after stop() has joined the thread.
    int runResult_ = -99;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Received> received_;
    std::vector<Ended> ended_;
    size_t rounds_ = 0;
};

// Rounds run even without connections. A second run on a running loop fails with -1, and after
// stop the first run has returned 0 and the loop reports not running.
TEST(Loop, RunsRoundsUntilStoppedFromAnotherThread) {
    Loop loop;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (loop.rounds() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(loop.rounds(), 3u);
    EXPECT_EQ(kivo_api_framework_is_running(loop.fw()), 1);
    EXPECT_EQ(kivo_api_framework_run(loop.fw()), -1) << "a second run of a running loop";
    loop.stop();
    EXPECT_EQ(loop.runResult(), 0);
    EXPECT_EQ(kivo_api_framework_is_running(loop.fw()), 0);
}

// A free loopback port has no listener, so the connect fails at once. The unparsable address and
// the out-of-range port fail as well. The 200 ms pause gives any stray disconnect report time to
// appear; none may.
TEST(Loop, ConnectRefusedReturnsNegativeAndNeverCallsBack) {
    Loop loop;
    const uint16_t port = vt::freeLoopbackPort();
    EXPECT_LT(loop.connect(port), 0);
    EXPECT_LT(loop.onLoop<int32_t>([&] {
        return kivo_api_framework_connect(loop.fw(), "not an address", port, 100, 0, 0, KIVO_PROTOCOL_PMX,
                                          nullptr, nullptr, nullptr);
    }),
              0);
    EXPECT_LT(loop.onLoop<int32_t>([&] {
        return kivo_api_framework_connect(loop.fw(), "127.0.0.1", 70000, 100, 0, 0, KIVO_PROTOCOL_PMX,
                                          nullptr, nullptr, nullptr);
    }),
              0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(loop.ended().empty());
}

// The 200000-byte body crosses many reads and writes yet arrives whole. The three messages come
// back in sending order, NUL bytes included, and a session id that was never issued is refused
// with -1.
TEST(Loop, MessagesAreEchoedInOrderWithTypeBodyAndLength) {
    TestPeer peer;
    Loop loop;
    const int32_t id = loop.connect(peer.port());
    ASSERT_GE(id, 0);
    const std::string big(200000, 'x');
    EXPECT_EQ(loop.send(id, 7, "first"), 0);
    EXPECT_EQ(loop.send(id, 255, big), 0);
    EXPECT_EQ(loop.send(id, 0, std::string("\0a\0", 3)), 0);
    ASSERT_TRUE(loop.waitReceived(3));
    const auto got = loop.received();
    EXPECT_EQ(got[0].session, id);
    EXPECT_EQ(got[0].type, 7);
    EXPECT_EQ(got[0].body, "first");
    EXPECT_EQ(got[1].type, 255);
    EXPECT_EQ(got[1].body, big);
    EXPECT_EQ(got[2].body, std::string("\0a\0", 3));
    EXPECT_EQ(loop.send(id + 1000, 1, "x"), -1) << "unknown session id";
}

// All 1000 sends and the disconnect run in one task, hence one round. disconnect returns 0 at
// once, yet every queued frame reaches the silent peer before the close. The LOCAL report arrives
// after the call, never from inside it, and the session id is then unknown.
TEST(Loop, DisconnectWritesWhatWasSentFirstAndReportsLater) {
    TestPeer peer(TestPeer::Mode::silent);
    Loop loop;
    const int32_t id = loop.connect(peer.port());
    ASSERT_GE(id, 0);
    // A thousand messages and the close in the same round: none may be lost.
    const int32_t rc = loop.onLoop<int32_t>([&] {
        for (int i = 0; i < 1000; ++i) loop.sendNow(id, 1, "message " + std::to_string(i));
        loop.inCall = true;
        const int32_t r = kivo_api_framework_disconnect(loop.fw(), id);
        loop.inCall = false;
        return r;
    });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(peer.waitFrames(1000, 5000));
    EXPECT_EQ(peer.frames().back().body, "message 999");
    EXPECT_TRUE(peer.waitClientClosed(5000));
    ASSERT_TRUE(loop.waitEnded(1));
    const auto ended = loop.ended();
    EXPECT_EQ(ended[0].session, id);
    EXPECT_EQ(ended[0].errorType, KIVO_DISCONNECT_LOCAL);
    EXPECT_FALSE(ended[0].insideCall);
    EXPECT_EQ(loop.onLoop<int32_t>([&] { return kivo_api_framework_disconnect(loop.fw(), id); }), -1);
}

// The peer's close is reported as PEER_CLOSED, and the next connect gets a new id. The wait for
// the second accept is needed because sendRaw drops bytes while the peer has no current
// connection. Bytes that are not a valid frame end that session with PROTOCOL_ERROR.
TEST(Loop, PeerCloseAndMalformedFramesEndTheConnection) {
    TestPeer peer;
    Loop loop;
    const int32_t first = loop.connect(peer.port());
    ASSERT_GE(first, 0);
    ASSERT_EQ(loop.send(first, 1, "x"), 0);
    ASSERT_TRUE(peer.waitFrames(1, 5000));
    peer.closeClient();
    ASSERT_TRUE(loop.waitEnded(1));
    EXPECT_EQ(loop.ended()[0].errorType, KIVO_DISCONNECT_PEER_CLOSED);

    const int32_t second = loop.connect(peer.port());
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (peer.accepted() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    peer.sendRaw("this is not a frame of ours");
    ASSERT_TRUE(loop.waitEnded(2));
    EXPECT_EQ(loop.ended()[1].session, second);
    EXPECT_EQ(loop.ended()[1].errorType, KIVO_DISCONNECT_PROTOCOL_ERROR);
}

// With a 300 ms receive interval and a 100 ms send interval, a peer that never answers is dropped
// with RECV_TIMEOUT no sooner than 300 ms. Heartbeats still go out meanwhile, the first one a
// ping.
TEST(Loop, SilentPeerIsGoneAfterTheReceiveInterval) {
    TestPeer peer(TestPeer::Mode::silent);
    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    const int32_t id = loop.connect(peer.port(), 300, 100);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(loop.waitEnded(1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(loop.ended()[0].errorType, KIVO_DISCONNECT_RECV_TIMEOUT);
    EXPECT_GE(elapsed, 300ms);
    // The heartbeats were sent all the same.
    const auto frames = peer.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_TRUE(frames[0].header.heartbeat());
    EXPECT_EQ(frames[0].header.extra[0], linkfw::kBeatPing);
}

// The echo peer answers every ping. Over 1200 ms, three times the 400 ms receive interval, the
// connection survives, while the 100 ms heartbeats give the peer at least 8 frames. Changing the
// interval works only for a live session id.
TEST(Loop, AnsweredHeartbeatsKeepTheConnection) {
    TestPeer peer;
    Loop loop;
    const int32_t id = loop.connect(peer.port(), 400, 100);
    ASSERT_GE(id, 0);
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(loop.ended().empty());
    EXPECT_GE(peer.frames().size(), 8u);
    // A longer interval set later applies; the connection is told apart from a new one.
    EXPECT_EQ(loop.onLoop<int32_t>([&] { return kivo_api_framework_set_recv_inteval(loop.fw(), id, 0); }), 0);
    EXPECT_EQ(loop.onLoop<int32_t>([&] { return kivo_api_framework_set_recv_inteval(loop.fw(), id + 1, 0); }),
              -1);
}

// stop() joins the loop thread, so both STOPPED reports are in ended before it returns. A message
// sent just before stop still reaches peer A.
TEST(Loop, StopEndsEveryConnectionBeforeRunReturns) {
    TestPeer peerA, peerB;
    Loop loop;
    const int32_t a = loop.connect(peerA.port());
    const int32_t b = loop.connect(peerB.port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(loop.send(a, 1, "last words"), 0);
    loop.stop();
    const auto ended = loop.ended();
    ASSERT_EQ(ended.size(), 2u);
    for (const auto &e : ended) EXPECT_EQ(e.errorType, KIVO_DISCONNECT_STOPPED);
    EXPECT_TRUE(peerA.waitFrames(1, 2000));
}

}  // namespace
