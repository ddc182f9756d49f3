// The poller over WSAPoll. Windows keeps no registration between waits, so the poller keeps the
// array itself and hands it over whole each time; a socket watched for nothing stays out of the
// array, since WSAPoll reports a hang-up or an error whatever a socket was watched for.
#include "platform/poller.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {

struct Poller::State {
    struct Entry {
        socket_t socket;
        unsigned interest;
    };
    std::vector<Entry> entries;
    std::vector<WSAPOLLFD> fds;  // rebuilt for each wait from the entries watched for something
    size_t next = 0;             // where the next wait starts reporting, so no socket starves

    std::vector<Entry>::iterator find(socket_t s) {
        return std::find_if(entries.begin(), entries.end(), [s](const Entry &e) { return e.socket == s; });
    }
};

namespace {

// POLLPRI and the other out-of-band bits make WSAPoll fail with WSAEINVAL: normal data only.
SHORT pollMask(unsigned interest) {
    SHORT mask = 0;
    if (interest & pollRead) mask |= POLLRDNORM;
    if (interest & pollWrite) mask |= POLLWRNORM;
    return mask;
}

}  // namespace

Poller::Poller() : state_(std::make_unique<State>()) {
    socketsStartup();
}

Poller::~Poller() = default;

bool Poller::valid() const {
    return socketsStartup() == 0;
}

int Poller::add(socket_t s, unsigned interest) {
    if (s == kInvalidSocket) {
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    if (state_->find(s) != state_->entries.end()) {
        // As epoll refuses a second registration of the same descriptor.
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    state_->entries.push_back({s, interest});
    return 0;
}

int Poller::modify(socket_t s, unsigned interest) {
    const auto it = state_->find(s);
    if (it == state_->entries.end()) {
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    it->interest = interest;
    return 0;
}

void Poller::remove(socket_t s) {
    const auto it = state_->find(s);
    if (it != state_->entries.end()) state_->entries.erase(it);
}

int Poller::wait(std::span<PollEvent> out, int timeoutMs) {
    if (out.empty()) return 0;
    State &st = *state_;
    st.fds.clear();
    for (const State::Entry &e : st.entries) {
        if (e.interest == pollNone) continue;
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(e.socket);
        fd.events = pollMask(e.interest);
        st.fds.push_back(fd);
    }
    if (st.fds.empty()) {
        // WSAPoll refuses an empty array; waiting on nothing is a plain sleep, as it is for epoll.
        if (timeoutMs < 0) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    const int n = ::WSAPoll(st.fds.data(), static_cast<ULONG>(st.fds.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (n == SOCKET_ERROR) return -1;
    if (n == 0) return 0;

    // More ready sockets than room: start after the last one reported, as epoll's ready list does.
    const size_t count = st.fds.size();
    const size_t start = st.next % count;
    size_t written = 0;
    for (size_t k = 0; k < count && written < out.size(); ++k) {
        const size_t i = (start + k) % count;
        const WSAPOLLFD &fd = st.fds[i];
        if (fd.revents == 0) continue;
        const bool wantsRead = (fd.events & POLLRDNORM) != 0;
        // An orderly close shows as POLLHUP alone: for a reader that is the zero-byte receive
        // epoll reports as readable; for a socket watched only for writing it is a failure.
        const bool hangup = (fd.revents & POLLHUP) != 0;
        out[written++] = PollEvent{
            static_cast<socket_t>(fd.fd),
            (fd.revents & (POLLRDNORM | POLLRDBAND)) != 0 || (hangup && wantsRead),
            (fd.revents & POLLWRNORM) != 0,
            (fd.revents & (POLLERR | POLLNVAL)) != 0 || (hangup && !wantsRead),
        };
        st.next = i + 1;
    }
    return static_cast<int>(written);
}

}  // namespace platform
