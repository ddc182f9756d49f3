// Four sessions, two application threads, tens of thousands of messages: every message comes back
// in order on its own session, and at the end every session is disconnected and every object freed
// (the sanitizer builds check the latter, ThreadSanitizer the threads).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "front_fixture.h"
#include "vel_api.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 4;
constexpr int kPerSession = 10000;

struct SessionState {
    std::atomic<int> next{0};  // the sequence number expected next
    std::atomic<int> outOfOrder{0};
    std::atomic<int> wrongType{0};
    std::atomic<bool> connected{false};
    std::atomic<int> disconnected{0};
};

void onRead(int type, const char *body, uint32_t len, void *user) {
    auto *s = static_cast<SessionState *>(user);
    int seq = -1;
    if (len >= sizeof seq) std::memcpy(&seq, body, sizeof seq);
    if (seq != s->next.load()) s->outOfOrder++;
    if (type != seq % 256) s->wrongType++;
    s->next = seq + 1;
}
void onConnected(void *user) {
    static_cast<SessionState *>(user)->connected = true;
}
void onDisconnected(int32_t, void *user) {
    static_cast<SessionState *>(user)->disconnected++;
}

TEST(Soak, EveryMessageComesBackInOrderAndEverythingEndsClean) {
    linktest::Front front;
    vel_service_t *service = vel_service_create(nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    // Without on_before_run the service thread logs to ./service: keep that out of the way.
    vt::TempDir dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ASSERT_EQ(vel_service_run(service), 0);

    std::array<SessionState, kSessions> states;
    std::array<vel_session_t *, kSessions> sessions{};
    const SessionCallbacks cb{&onRead, &onConnected, &onDisconnected};
    for (int i = 0; i < kSessions; ++i) {
        sessions[i] = vel_session_create(service, "127.0.0.1", front.port(), &cb, 1, 10, &states[i]);
        ASSERT_NE(sessions[i], nullptr);
        ASSERT_EQ(vel_session_connect(sessions[i]), 0);
    }
    ASSERT_TRUE(linktest::eventually([&] {
        for (auto &s : states)
            if (!s.connected) return false;
        return true;
    }));

    // Each application thread writes to two sessions, alternating, with bodies of varying size.
    std::atomic<int> refused{0};
    auto writer = [&](int first) {
        std::string body(200, 'p');
        for (int seq = 0; seq < kPerSession; ++seq) {
            for (int i = first; i < first + 2; ++i) {
                std::memcpy(body.data(), &seq, sizeof seq);
                const uint32_t len = static_cast<uint32_t>(sizeof seq + (seq * 7 + i) % 190);
                if (vel_session_write(sessions[i], static_cast<uint32_t>(seq % 256), body.data(), len) != 0)
                    refused++;
            }
            // A heartbeat change now and then goes through the same queues.
            if (seq % 2500 == 0)
                vel_session_set_heartbeat_timeout(sessions[first], static_cast<uint16_t>(10 + seq / 2500));
        }
    };
    std::thread a(writer, 0), b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(refused.load(), 0);

    EXPECT_TRUE(linktest::eventually(
        [&] {
            for (auto &s : states)
                if (s.next < kPerSession) return false;
            return true;
        },
        50s));
    for (int i = 0; i < kSessions; ++i) {
        EXPECT_EQ(states[i].next.load(), kPerSession) << i;
        EXPECT_EQ(states[i].outOfOrder.load(), 0) << i;
        EXPECT_EQ(states[i].wrongType.load(), 0) << i;
    }

    // Two sessions are disconnected by hand, two by the stop.
    EXPECT_EQ(vel_session_disconnect(sessions[0]), 0);
    EXPECT_EQ(vel_session_disconnect(sessions[3]), 0);
    EXPECT_EQ(vel_service_stop(service), 0);
    EXPECT_TRUE(linktest::eventually([&] { return vel_service_is_running(service) == 0; }));
    for (int i = 0; i < kSessions; ++i) {
        EXPECT_EQ(states[i].disconnected.load(), 1) << i;
        EXPECT_EQ(vel_session_is_connected(sessions[i]), 0) << i;
        EXPECT_EQ(vel_session_destroy(sessions[i]), 0) << i;
    }
    EXPECT_EQ(vel_service_destroy(service), 0);
    std::filesystem::current_path(old);
}

}  // namespace
