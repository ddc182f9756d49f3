// linkfront: a front server for the trading-link library. It accepts sessions, echoes every data
// message with its type and body, answers heartbeat frames, and can misbehave on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace linkfront {

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool refuse = false;      // hold the port without listening: every connect is refused
    bool silent = false;      // accept and read, never answer (a peer that went quiet)
    uint64_t closeAfter = 0;  // end each session after echoing this many messages (0: never)
};

class Front {
  public:
    explicit Front(Options options);
    ~Front();
    Front(const Front &) = delete;
    Front &operator=(const Front &) = delete;

    // Binds (and listens) and starts serving on a thread of its own. 0, or -1 with a reason.
    int start(std::string &error);
    uint16_t port() const { return port_; }
    void stop();

  private:
    struct Impl;
    Options options_;
    platform::Socket listener_;
    uint16_t port_ = 0;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace linkfront
