// The event loop's wait for socket readiness, behind one small interface so that another
// platform can bring its own (epoll here). Used by the framework's loop and by the emulator.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/socket.h"

namespace linkfw {

class Poller {
  public:
    enum : uint32_t { kReadable = 1, kWritable = 2, kHangup = 4, kError = 8 };
    struct Event {
        uint64_t token = 0;
        uint32_t events = 0;
    };

    // Null when the platform's poller cannot be made.
    static std::unique_ptr<Poller> create();
    virtual ~Poller() = default;

    // interest is a mix of kReadable and kWritable. 0 or -1.
    virtual int add(platform::socket_t s, uint32_t interest, uint64_t token) = 0;
    virtual int modify(platform::socket_t s, uint32_t interest, uint64_t token) = 0;
    virtual void remove(platform::socket_t s) = 0;
    // Waits at most timeoutMs (negative: without limit) for events or a wake-up. Returns the
    // number of events placed in out (0 after a time-out or a wake-up), or -1.
    virtual int wait(std::span<Event> out, int timeoutMs) = 0;
    // From any thread: ends the current or the next wait.
    virtual void wakeup() = 0;
};

// Socket settings the loop needs beyond the platform layer. 0 or -1.
int setNonBlocking(platform::socket_t s);
int setNoDelay(platform::socket_t s);
int shutdownWrite(platform::socket_t s);
// Closing sends a reset instead of an orderly close (for fault injection).
int setAbortiveClose(platform::socket_t s);

}  // namespace linkfw
