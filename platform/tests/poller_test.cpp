/*
 * Exercises Poller on real loopback sockets and classifyAddress on literals. Loopback builds a
 * listener and one accepted pair; waitFor collects the events of one wait. The tests cover a wait
 * that runs out, level-triggered readability, changing interest with modify, end of stream,
 * removal, and a listener made readable by a pending connection. The last test reads an
 * interface's own address from the system by other means than the code under test.
 */
#include "platform/poller.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

#include <array>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace {

// A listening socket and one connected pair over loopback.
struct Loopback {
    // Members are built in declaration order, so listener and client exist before the constructor
    // binds and connects them.
    platform::Socket listener{platform::tcpSocket()};
    platform::Socket client{platform::tcpSocket()};
    // server starts empty and takes the accepted socket in the constructor.
    platform::Socket server;

    Loopback() {
        // Failures are recorded with EXPECT and construction goes on, so a test then fails on the
        // sockets it uses.
        EXPECT_EQ(platform::bindIPv4(listener.get(), "127.0.0.1", 0), 0);
        EXPECT_EQ(platform::listenOn(listener.get(), 5), 0);
        const auto port = static_cast<uint16_t>(platform::localPort(listener.get()));
        EXPECT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1", port, 2000),
                  platform::ConnectResult::ok);
        server.reset(platform::acceptConnection(listener.get()));
        EXPECT_TRUE(server.valid());
    }
};

std::vector<platform::PollEvent> waitFor(platform::Poller &poller, int timeoutMs) {
    // At most eight events per wait; a negative count is recorded as a failure and gives an empty
    // list.
    std::array<platform::PollEvent, 8> events;
    const int n = poller.wait(events, timeoutMs);
    EXPECT_GE(n, 0);
    return {events.begin(), events.begin() + std::max(n, 0)};
}

}  // namespace

TEST(Poller, ReportsReadableWritableAndClosedSockets) {
    Loopback net;
    platform::Poller poller;
    ASSERT_TRUE(poller.valid());
    // The server end is made non-blocking so the receive below returns at once instead of waiting.
    ASSERT_EQ(platform::setNonBlocking(net.server.get()), 0);
    ASSERT_EQ(poller.add(net.server.get(), platform::pollRead), 0);

    // Nothing yet: the wait runs out.
    const uint64_t before = platform::monotonicMilliseconds();
    EXPECT_TRUE(waitFor(poller, 100).empty());
    // At least 90 ms of the 100 asked must have passed, leaving slack for timer granularity.
    EXPECT_GE(platform::monotonicMilliseconds() - before, 90u);

    // A non-blocking receive with nothing there says it would block.
    char buf[16];
    EXPECT_LT(platform::recvSome(net.server.get(), buf, sizeof buf), 0);
    EXPECT_TRUE(platform::lastErrorWouldBlock());

    ASSERT_EQ(platform::sendSome(net.client.get(), "abc", 3), 3);
    auto events = waitFor(poller, 2000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].socket, net.server.get());
    EXPECT_TRUE(events[0].readable);
    // Interest is read only, so writable stays false though the socket could take data.
    EXPECT_FALSE(events[0].writable);
    // Level triggered: still reported while the bytes wait.
    EXPECT_EQ(waitFor(poller, 0).size(), 1u);
    EXPECT_EQ(platform::recvSome(net.server.get(), buf, sizeof buf), 3);
    // Reading all three octets ends the readability.
    EXPECT_TRUE(waitFor(poller, 0).empty());

    ASSERT_EQ(poller.modify(net.server.get(), platform::pollWrite), 0);
    events = waitFor(poller, 2000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].writable);
    ASSERT_EQ(poller.modify(net.server.get(), platform::pollNone), 0);
    // pollNone keeps the socket registered but reports nothing for it.
    EXPECT_TRUE(waitFor(poller, 0).empty());

    ASSERT_EQ(poller.modify(net.server.get(), platform::pollRead), 0);
    // Closing the client makes the server readable, and recvSome then returns 0 for end of stream.
    net.client.reset();
    events = waitFor(poller, 2000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].readable);
    EXPECT_EQ(platform::recvSome(net.server.get(), buf, sizeof buf), 0);

    poller.remove(net.server.get());
    // After remove, the socket is no longer reported.
    EXPECT_TRUE(waitFor(poller, 0).empty());
}

TEST(Poller, APendingConnectionMakesTheListenerReadable) {
    platform::Socket listener(platform::tcpSocket());
    ASSERT_EQ(platform::bindIPv4(listener.get(), "127.0.0.1", 0), 0);
    ASSERT_EQ(platform::listenOn(listener.get(), 5), 0);
    ASSERT_EQ(platform::setNonBlocking(listener.get()), 0);
    platform::Poller poller;
    ASSERT_EQ(poller.add(listener.get(), platform::pollRead), 0);
    // With no connection pending, a non-blocking accept gives an invalid socket and a would-block
    // error; the temporary Socket closes whatever came back.
    EXPECT_FALSE(platform::Socket(platform::acceptConnection(listener.get())).valid());
    EXPECT_TRUE(platform::lastErrorWouldBlock());

    platform::Socket client(platform::tcpSocket());
    ASSERT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1",
                                           static_cast<uint16_t>(platform::localPort(listener.get())), 2000),
              platform::ConnectResult::ok);
    // The pending connection shows as one event on the listener, and accept then succeeds.
    const auto events = waitFor(poller, 2000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].socket, listener.get());
    EXPECT_TRUE(platform::Socket(platform::acceptConnection(listener.get())).valid());
}

TEST(AddressKind, LoopbackThisMachineAndOthers) {
    using platform::AddressKind;
    // Any 127.x.y.z, ::1 and the IPv4-mapped loopback count as loopback; names, short or hex
    // forms, a trailing space, brackets and empty text are notAnAddress.
    const std::pair<const char *, AddressKind> cases[] = {
        {"127.0.0.1", AddressKind::loopback},
        {"127.8.9.10", AddressKind::loopback},
        {"::1", AddressKind::loopback},
        {"::ffff:127.0.0.1", AddressKind::loopback},
        {"192.0.2.7", AddressKind::other},
        {"2001:db8::1", AddressKind::other},
        {"localhost", AddressKind::notAnAddress},
        {"127.1", AddressKind::notAnAddress},
        {"127.0.0.1 ", AddressKind::notAnAddress},
        {"0x7f.0.0.1", AddressKind::notAnAddress},
        {"", AddressKind::notAnAddress},
        {"[::1]", AddressKind::notAnAddress},
    };
    for (const auto &[literal, kind] : cases) EXPECT_EQ(platform::classifyAddress(literal), kind) << literal;
}

// An IPv4 address of one of this machine's interfaces other than loopback, asked of the system
// by other means than the code under test; empty when there is none.
std::string externalIPv4() {
    std::string external;
#ifdef _WIN32
    // 64 KiB is offered; if the list needs more, the call fails and the function returns empty, so
    // the test skips.
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buffer(size);
    auto *list = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
    if (::GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size) != NO_ERROR) return external;
    for (auto *a = list; a && external.empty(); a = a->Next) {
        for (auto *u = a->FirstUnicastAddress; u && external.empty(); u = u->Next) {
            if (!u->Address.lpSockaddr) continue;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr,
                        text, sizeof text);
            // rfind from position 0 tests for a prefix, so any address starting "127." is passed
            // over as loopback.
            if (std::string(text).rfind("127.", 0) != 0) external = text;
        }
    }
#else
    ifaddrs *list = nullptr;
    // The list is freed with freeifaddrs once the search ends, and only when getifaddrs succeeded.
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs *a = list; a && external.empty(); a = a->ifa_next) {
            // Entries with no address or of another family are passed over.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, text,
                        sizeof text);
            if (std::string(text).rfind("127.", 0) != 0) external = text;
        }
        ::freeifaddrs(list);
    }
#endif
    return external;
}

TEST(AddressKind, AnInterfacesOwnAddressIsThisMachine) {
    const std::string external = externalIPv4();
    if (external.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    // Both the plain address and its IPv4-mapped IPv6 form must count as this machine.
    EXPECT_EQ(platform::classifyAddress(external), platform::AddressKind::thisMachine);
    EXPECT_EQ(platform::classifyAddress("::ffff:" + external), platform::AddressKind::thisMachine);
}
