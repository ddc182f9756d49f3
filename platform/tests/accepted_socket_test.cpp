/*
 * Checks that, where kAcceptedSocketsInheritTimeouts says so, a connection accepted from a
 * listener carries the listener's receive and send time-outs. timeoutMs reads a time-out straight
 * through getsockopt, so the check does not rely on the library's own setters.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include "platform/accepted_socket.h"
#include "platform/socket.h"

namespace {

// The socket's time-out as the system keeps it: a timeval here, a DWORD of milliseconds on Windows.
long timeoutMs(platform::socket_t s, int option) {
#ifdef _WIN32
    DWORD ms = 0;
    int len = sizeof ms;
    if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, option, reinterpret_cast<char *>(&ms), &len) != 0)
        return -1;
    return static_cast<long>(ms);
#else
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(s, SOL_SOCKET, option, &tv, &len) != 0) return -1;
    // Seconds and microseconds become milliseconds: 5 s and 0 µs read back as 5000; a failed
    // getsockopt gives -1.
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
#endif
}

}  // namespace

// The listener relies on this when it leaves accepted connections' time-outs alone.
TEST(AcceptedSocket, InheritsTheListenersTimeoutsWhereThePlatformSaysSo) {
    if (!platform::kAcceptedSocketsInheritTimeouts)
        GTEST_SKIP() << "the listener sets them per connection here";
    platform::Socket listener(platform::tcpSocket());
    // The time-outs go on the listener before it listens or accepts, so only inheritance can put
    // them on the accepted socket.
    ASSERT_EQ(platform::setRecvTimeout(listener.get(), 5000), 0);
    ASSERT_EQ(platform::setSendTimeout(listener.get(), 5000), 0);
    // Port 0 lets the system choose a free port, which localPort reads back for the client.
    ASSERT_EQ(platform::bindIPv4(listener.get(), "127.0.0.1", 0), 0);
    ASSERT_EQ(platform::listenOn(listener.get(), 5), 0);
    platform::Socket client(platform::tcpSocket());
    ASSERT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1",
                                           static_cast<uint16_t>(platform::localPort(listener.get())), 2000),
              platform::ConnectResult::ok);
    platform::Socket accepted(platform::acceptConnection(listener.get()));
    ASSERT_TRUE(accepted.valid());
    EXPECT_EQ(timeoutMs(accepted.get(), SO_RCVTIMEO), 5000);
    EXPECT_EQ(timeoutMs(accepted.get(), SO_SNDTIMEO), 5000);
}
