#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/accepted_socket.h"
#include "platform/socket.h"

namespace {

long receiveTimeoutMs(platform::socket_t s) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return -1;
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

}  // namespace

// The listener relies on this when it leaves accepted connections' time-outs alone.
TEST(AcceptedSocket, InheritsTheListenersTimeoutsWhereThePlatformSaysSo) {
    if (!platform::kAcceptedSocketsInheritTimeouts) GTEST_SKIP() << "the listener sets them per connection here";
    platform::Socket listener(platform::tcpSocket());
    ASSERT_EQ(platform::setRecvTimeout(listener.get(), 5000), 0);
    ASSERT_EQ(platform::setSendTimeout(listener.get(), 5000), 0);
    ASSERT_EQ(platform::bindIPv4(listener.get(), "127.0.0.1", 0), 0);
    ASSERT_EQ(platform::listenOn(listener.get(), 5), 0);
    platform::Socket client(platform::tcpSocket());
    ASSERT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1",
                                           static_cast<uint16_t>(platform::localPort(listener.get())), 2000),
              platform::ConnectResult::ok);
    platform::Socket accepted(platform::acceptConnection(listener.get()));
    ASSERT_TRUE(accepted.valid());
    EXPECT_EQ(receiveTimeoutMs(accepted.get()), 5000);
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(::getsockopt(accepted.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 5);
}
