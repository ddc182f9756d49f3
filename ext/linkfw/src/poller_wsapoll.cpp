// The Windows poller: the platform's WSAPoll poller, with a loopback connection for wake-ups,
// since WSAPoll waits on sockets only and Windows has no eventfd.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "linkfw/poller.h"
#include "platform/poller.h"

namespace linkfw {

namespace {

// The wake-up socket's token; socket tokens are connection ids, which never reach it.
constexpr uint64_t kWakeToken = ~0ULL;

bool sameAddress(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           std::memcmp(&a.sin_addr, &b.sin_addr, sizeof a.sin_addr) == 0;
}

// A connected pair over loopback: bytes written to `send` make `receive` readable. The listener
// is open for a moment only, and the accepted end must be our own connecting socket: another
// local program that connected first would otherwise hold our wake-ups.
bool makeWakePair(platform::Socket &receive, platform::Socket &send) {
    platform::Socket listener(platform::tcpSocket());
    if (!listener.valid() || platform::bindIPv4(listener.get(), "127.0.0.1", 0) != 0 ||
        platform::listenOn(listener.get(), 1) != 0)
        return false;
    const int port = platform::localPort(listener.get());
    platform::Socket client(platform::tcpSocket());
    if (port <= 0 || !client.valid() ||
        platform::connectWithTimeout(client.get(), "127.0.0.1", static_cast<uint16_t>(port), 5000) !=
            platform::ConnectResult::ok)
        return false;
    platform::Socket accepted(platform::acceptConnection(listener.get()));
    if (!accepted.valid()) return false;
    sockaddr_in ours{}, theirs{};
    int oursLen = sizeof ours, theirsLen = sizeof theirs;
    if (::getsockname(static_cast<SOCKET>(client.get()), reinterpret_cast<sockaddr *>(&ours), &oursLen) !=
            0 ||
        ::getpeername(static_cast<SOCKET>(accepted.get()), reinterpret_cast<sockaddr *>(&theirs),
                      &theirsLen) != 0 ||
        !sameAddress(ours, theirs))
        return false;
    if (platform::setNonBlocking(accepted.get()) != 0 || platform::setNonBlocking(client.get()) != 0)
        return false;
    setNoDelay(client.get());
    receive = std::move(accepted);
    send = std::move(client);
    return true;
}

class WsaPollPoller final : public Poller {
  public:
    bool init() {
        if (!poller_.valid() || !makeWakePair(wakeReceive_, wakeSend_)) return false;
        return poller_.add(wakeReceive_.get(), platform::pollRead) == 0;
    }

    int add(platform::socket_t s, uint32_t interest, uint64_t token) override {
        if (poller_.add(s, toPlatform(interest)) != 0) return -1;
        tokens_[s] = token;
        return 0;
    }

    int modify(platform::socket_t s, uint32_t interest, uint64_t token) override {
        if (poller_.modify(s, toPlatform(interest)) != 0) return -1;
        tokens_[s] = token;
        return 0;
    }

    void remove(platform::socket_t s) override {
        poller_.remove(s);
        tokens_.erase(s);
    }

    int wait(std::span<Event> out, int timeoutMs) override {
        if (out.empty()) return -1;
        platform::PollEvent events[64];
        const size_t max = std::min<size_t>(out.size(), 64);
        const int n = poller_.wait(std::span<platform::PollEvent>(events, max), timeoutMs);
        if (n < 0) return -1;
        int count = 0;
        for (int i = 0; i < n; ++i) {
            const platform::PollEvent &e = events[i];
            if (e.socket == wakeReceive_.get()) {
                drainWakeups();
                continue;
            }
            const auto it = tokens_.find(e.socket);
            if (it == tokens_.end()) continue;
            uint32_t mask = 0;
            if (e.readable) mask |= kReadable;
            if (e.writable) mask |= kWritable;
            if (e.failed) mask |= kError;
            out[count].token = it->second;
            out[count].events = mask;
            ++count;
        }
        return count;
    }

    void wakeup() override {
        // A full send buffer means wake-ups are pending already: the byte is not needed.
        const char one = 1;
        platform::sendSome(wakeSend_.get(), &one, 1);
    }

  private:
    static unsigned toPlatform(uint32_t interest) {
        unsigned p = platform::pollNone;
        if (interest & kReadable) p |= platform::pollRead;
        if (interest & kWritable) p |= platform::pollWrite;
        return p;
    }

    void drainWakeups() {
        char buf[256];
        while (platform::recvSome(wakeReceive_.get(), buf, sizeof buf) > 0) {
        }
    }

    // Declared first so it is destroyed last, after the sockets it watches are closed.
    platform::Poller poller_;
    platform::Socket wakeReceive_;
    platform::Socket wakeSend_;
    std::unordered_map<platform::socket_t, uint64_t> tokens_;
};

}  // namespace

std::unique_ptr<Poller> Poller::create() {
    auto poller = std::make_unique<WsaPollPoller>();
    if (!poller->init()) return nullptr;
    return poller;
}

int setNonBlocking(platform::socket_t s) {
    return platform::setNonBlocking(s);
}

int setNoDelay(platform::socket_t s) {
    const BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
                        sizeof on) == 0
               ? 0
               : -1;
}

int shutdownWrite(platform::socket_t s) {
    return ::shutdown(static_cast<SOCKET>(s), SD_SEND) == 0 ? 0 : -1;
}

int setAbortiveClose(platform::socket_t s) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l),
                        sizeof l) == 0
               ? 0
               : -1;
}

}  // namespace linkfw
