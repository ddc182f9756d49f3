// The loop's poller on its own: wake-ups from another thread and events carrying their tokens,
// on whichever system's implementation this build has.
#include "linkfw/poller.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono_literals;

struct Pair {
    platform::Socket client{platform::tcpSocket()};
    platform::Socket server;
    Pair() {
        platform::Socket listener(platform::tcpSocket());
        EXPECT_EQ(platform::bindIPv4(listener.get(), "127.0.0.1", 0), 0);
        EXPECT_EQ(platform::listenOn(listener.get(), 1), 0);
        const auto port = static_cast<uint16_t>(platform::localPort(listener.get()));
        EXPECT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1", port, 2000),
                  platform::ConnectResult::ok);
        server.reset(platform::acceptConnection(listener.get()));
        EXPECT_EQ(linkfw::setNonBlocking(server.get()), 0);
    }
};

}  // namespace

TEST(LinkPoller, AWakeupFromAnotherThreadEndsAWaitWithoutLimit) {
    auto poller = linkfw::Poller::create();
    ASSERT_TRUE(poller);
    std::array<linkfw::Poller::Event, 4> events;
    for (int round = 0; round < 3; ++round) {
        std::thread waker([&] {
            std::this_thread::sleep_for(20ms);
            poller->wakeup();
            poller->wakeup();  // several before the wait sees them count as one
        });
        // Without a working wake-up this never returns and the test runs into ctest's time-out.
        EXPECT_EQ(poller->wait(events, -1), 0) << "round " << round;
        waker.join();
    }
    // Once taken, a wake-up is not seen again: a wait then runs its full time instead of
    // returning at once (a loop would spin). One quick wait first takes a second wake-up that
    // arrived after its round's wait had returned.
    poller->wait(events, 0);
    const uint64_t before = platform::monotonicMilliseconds();
    EXPECT_EQ(poller->wait(events, 100), 0);
    EXPECT_GE(platform::monotonicMilliseconds() - before, 90u);
}

TEST(LinkPoller, EventsCarryTheirTokensUntilTheSocketIsRemoved) {
    auto poller = linkfw::Poller::create();
    ASSERT_TRUE(poller);
    Pair a, b;
    ASSERT_EQ(poller->add(a.server.get(), linkfw::Poller::kReadable, 7), 0);
    ASSERT_EQ(poller->add(b.server.get(), linkfw::Poller::kReadable, 9), 0);
    std::array<linkfw::Poller::Event, 4> events;
    EXPECT_EQ(poller->wait(events, 0), 0);

    ASSERT_EQ(platform::sendSome(b.client.get(), "x", 1), 1);
    ASSERT_EQ(poller->wait(events, 2000), 1);
    EXPECT_EQ(events[0].token, 9u);
    EXPECT_TRUE(events[0].events & linkfw::Poller::kReadable);

    // Watching for room to write as well, under a new token.
    ASSERT_EQ(poller->modify(a.server.get(), linkfw::Poller::kReadable | linkfw::Poller::kWritable, 8), 0);
    poller->remove(b.server.get());
    ASSERT_EQ(poller->wait(events, 2000), 1);
    EXPECT_EQ(events[0].token, 8u);
    EXPECT_TRUE(events[0].events & linkfw::Poller::kWritable);

    // The peer's end shows as readable (a zero-byte read follows), or as a hang-up.
    ASSERT_EQ(poller->modify(a.server.get(), linkfw::Poller::kReadable, 8), 0);
    a.client.reset();
    ASSERT_EQ(poller->wait(events, 2000), 1);
    EXPECT_EQ(events[0].token, 8u);
    EXPECT_TRUE(events[0].events & (linkfw::Poller::kReadable | linkfw::Poller::kHangup));
    char c;
    EXPECT_EQ(platform::recvSome(a.server.get(), &c, 1), 0);
}
