// The poller over Linux epoll. A Windows build provides poller_wsapoll.cpp with the same class
// over an array of WSAPOLLFD.
#include "platform/poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

// fd is the epoll instance, -1 if creation failed; ready is scratch space for wait, resized to the
// caller's span.
struct Poller::State {
    int fd = -1;
    std::vector<epoll_event> ready;
};

namespace {

uint32_t epollMask(unsigned interest) {
    uint32_t mask = 0;
    // EPOLLRDHUP wakes a reader on the peer's half close, which wait reports as readable.
    if (interest & pollRead) mask |= EPOLLIN | EPOLLRDHUP;
    if (interest & pollWrite) mask |= EPOLLOUT;
    return mask;
}

int control(int epfd, int op, socket_t s, unsigned interest) {
    epoll_event ev{};
    ev.events = epollMask(interest);
    // The socket is stored as the event data, so wait hands it back without a lookup.
    ev.data.fd = s;
    return ::epoll_ctl(epfd, op, s, &ev) == 0 ? 0 : -1;
}

}  // namespace

Poller::Poller() : state_(std::make_unique<State>()) {
    state_->fd = ::epoll_create1(EPOLL_CLOEXEC);
}

Poller::~Poller() {
    if (state_->fd >= 0) ::close(state_->fd);
}

bool Poller::valid() const {
    return state_->fd >= 0;
}

int Poller::add(socket_t s, unsigned interest) {
    return control(state_->fd, EPOLL_CTL_ADD, s, interest);
}

int Poller::modify(socket_t s, unsigned interest) {
    return control(state_->fd, EPOLL_CTL_MOD, s, interest);
}

void Poller::remove(socket_t s) {
    // The kernel ignores this event for deletion; any failure, such as an unregistered socket, is
    // dropped.
    epoll_event ev{};
    ::epoll_ctl(state_->fd, EPOLL_CTL_DEL, s, &ev);
}

int Poller::wait(std::span<PollEvent> out, int timeoutMs) {
    if (out.empty()) return 0;
    state_->ready.resize(out.size());
    int n;
    // An interrupting signal restarts the wait with the full time-out.
    do {
        n = ::epoll_wait(state_->fd, state_->ready.data(), static_cast<int>(out.size()),
                         timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    // A failed wait leaves n at -1: nothing is written and -1 returns with errno set.
    for (int i = 0; i < n; ++i) {
        const epoll_event &ev = state_->ready[static_cast<size_t>(i)];
        out[static_cast<size_t>(i)] = PollEvent{
            ev.data.fd,
            (ev.events & (EPOLLIN | EPOLLRDHUP)) != 0,
            (ev.events & EPOLLOUT) != 0,
            (ev.events & (EPOLLERR | EPOLLHUP)) != 0,
        };
    }
    return n;
}

}  // namespace platform
