// The Linux poller: epoll, level-triggered, with an eventfd for wake-ups.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "linkfw/poller.h"

namespace linkfw {

namespace {

// The wake-up descriptor's token; socket tokens are connection ids, which never reach it.
constexpr uint64_t kWakeToken = ~0ULL;

// Readable interest also asks for EPOLLRDHUP, so a peer's half-close wakes the loop and its next
// read then sees the end.
uint32_t toEpoll(uint32_t interest) {
    uint32_t e = 0;
    if (interest & Poller::kReadable) e |= EPOLLIN | EPOLLRDHUP;
    if (interest & Poller::kWritable) e |= EPOLLOUT;
    return e;
}

// Both hang-up kinds map to kHangup; EPOLLHUP and EPOLLERR are reported by epoll even when not
// asked for.
uint32_t fromEpoll(uint32_t e) {
    uint32_t out = 0;
    if (e & EPOLLIN) out |= Poller::kReadable;
    if (e & EPOLLOUT) out |= Poller::kWritable;
    if (e & (EPOLLHUP | EPOLLRDHUP)) out |= Poller::kHangup;
    if (e & EPOLLERR) out |= Poller::kError;
    return out;
}

class EpollPoller final : public Poller {
  public:
    EpollPoller(int epfd, int wakefd) : epfd_(epfd), wakefd_(wakefd) {}
    ~EpollPoller() override {
        ::close(wakefd_);
        ::close(epfd_);
    }

    int add(platform::socket_t s, uint32_t interest, uint64_t token) override {
        return control(EPOLL_CTL_ADD, s, interest, token);
    }
    int modify(platform::socket_t s, uint32_t interest, uint64_t token) override {
        return control(EPOLL_CTL_MOD, s, interest, token);
    }
    void remove(platform::socket_t s) override { ::epoll_ctl(epfd_, EPOLL_CTL_DEL, s, nullptr); }

    // At most 64 events per call, whatever out can hold. An EINTR restarts the wait with the full
    // timeout, so a signal can lengthen it.
    int wait(std::span<Event> out, int timeoutMs) override {
        if (out.empty()) return -1;
        epoll_event events[64];
        const int max = static_cast<int>(std::min<size_t>(out.size(), 64));
        int n;
        do {
            n = ::epoll_wait(epfd_, events, max, timeoutMs);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return -1;
        int count = 0;
        for (int i = 0; i < n; ++i) {
            // The eventfd is read, which resets its counter, and is left out of out: many wakeup
            // calls since the last wait give one wake, and a wait woken only by them returns 0.
            // Left unread, level triggering would make every later wait return at once.
            if (events[i].data.u64 == kWakeToken) {
                uint64_t v;
                // The descriptor is non-blocking, so a counter already at zero ends the loop with
                // EAGAIN instead of blocking.
                while (::read(wakefd_, &v, sizeof v) < 0 && errno == EINTR) {
                }
                continue;
            }
            out[count].token = events[i].data.u64;
            out[count].events = fromEpoll(events[i].events);
            ++count;
        }
        return count;
    }

    void wakeup() override {
        const uint64_t one = 1;
        // Each write adds one to the counter; only EINTR is retried.
        while (::write(wakefd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

  private:
    int control(int op, platform::socket_t s, uint32_t interest, uint64_t token) {
        epoll_event ev{};
        ev.events = toEpoll(interest);
        ev.data.u64 = token;
        return ::epoll_ctl(epfd_, op, s, &ev) == 0 ? 0 : -1;
    }

    int epfd_;
    int wakefd_;
};

}  // namespace

// Both descriptors are close-on-exec; on each failure those opened so far are closed and null is
// returned.
std::unique_ptr<Poller> Poller::create() {
    const int epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) return nullptr;
    const int wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakefd < 0) {
        ::close(epfd);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeToken;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) {
        ::close(wakefd);
        ::close(epfd);
        return nullptr;
    }
    return std::make_unique<EpollPoller>(epfd, wakefd);
}

int setNonBlocking(platform::socket_t s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    // Reads the current flags first so only O_NONBLOCK is added and the rest are kept.
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int setNoDelay(platform::socket_t s) {
    int on = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

int shutdownWrite(platform::socket_t s) {
    // Shuts our sending side only; reading goes on, so the caller can still see the peer's end.
    return ::shutdown(s, SHUT_WR) == 0 ? 0 : -1;
}

// Linger on with a zero time makes close reset the connection and drop any unsent data.
int setAbortiveClose(platform::socket_t s) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

}  // namespace linkfw
