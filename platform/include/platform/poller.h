// Waiting on many sockets at once, so one thread can read every connection without any of them
// holding the others: epoll here, WSAPoll on Windows, behind the same small interface. Level
// triggered: a socket that still has bytes (or room) is reported again at the next wait.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/socket.h"

namespace platform {

// What a socket is watched for; none keeps it registered but silent.
enum PollInterest : unsigned {
    pollNone = 0,
    pollRead = 1,
    pollWrite = 2,
};

struct PollEvent {
    socket_t socket = kInvalidSocket;
    bool readable = false;  // bytes, an orderly close or a pending connection are waiting
    bool writable = false;
    bool failed = false;  // error or hang-up: the next receive or send will say which
};

class Poller {
  public:
    Poller();
    ~Poller();
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    // False when the platform's facility could not be created; nothing else will work then.
    bool valid() const;
    // 0 or -1 (the socket's error is in lastSocketError()).
    int add(socket_t s, unsigned interest);
    int modify(socket_t s, unsigned interest);
    // Forgets the socket; call it before closing the socket.
    void remove(socket_t s);
    // Waits at most timeoutMs (negative: without limit) for events on the registered sockets. The
    // number of events written to out, 0 when the time ran out, -1 on error.
    int wait(std::span<PollEvent> out, int timeoutMs);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
