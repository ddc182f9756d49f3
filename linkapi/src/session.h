// A link session: one connection to a front server inside a service. Application threads change
// its state under its mutex and queue commands; the service thread connects it, delivers what it
// receives and reports its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "containers.h"
#include "linkfw/api_framework.h"
#include "vel_api.h"

namespace vellink {

class Service;
class State;

struct SessionLink {
    std::string ip;
    int32_t port = 0;
    uint64_t heartbeatSendInterval = 0;         // ms
    std::atomic<uint64_t> heartbeatTimeout{0};  // ms; raised by application threads
    uint64_t connectTimeout = 0;                // ms
};

class Session {
  public:
    // Takes the link data; callbacks may be null. inited() tells whether every part was made.
    Session(Service *service, std::unique_ptr<SessionLink> link, const SessionCallbacks *callbacks,
            void *userData);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool inited() const { return queue_ && dao_; }
    Service *service() const { return service_; }
    SessionLink *link() const { return link_.get(); }
    IQueue &queue() { return *queue_; }
    State *state() const { return state_.load(std::memory_order_acquire); }
    // Moves the state from `from` to `to` unless it is no longer `from`.
    bool exchangeState(State *from, State *to);
    int32_t sessionId() const { return sessionId_.load(std::memory_order_acquire); }
    void setSessionId(int32_t id) { sessionId_.store(id, std::memory_order_release); }
    uint64_t heartbeatTimeoutMs() const { return link_ ? link_->heartbeatTimeout.load() : 0; }
    bool isConnected() const;

    // Application threads. Each holds the mutex until it returns, so that a destruction on the
    // service thread waits for it.
    int connect();
    int disconnect();
    int write(uint32_t type, const char *body, uint32_t len);
    int setHeartBeatTimeout(uint64_t seconds);

    // Service thread.
    int applyHeartBeatTimeout(uint64_t seconds);
    void connected();
    void disconnected(int32_t errorType);
    void read(kivo_pmx_msg_t *msg);

  private:
    void clearQueue();

    Service *service_;
    std::unique_ptr<SessionLink> link_;
    SessionCallbacks callbacks_{};
    bool hasCallbacks_ = false;
    void *userData_;
    std::atomic<State *> state_;
    std::atomic<int32_t> sessionId_{-1};
    std::mutex mutex_;  // application threads' calls
    std::unique_ptr<LockedQueue> queue_;
    kivo_protocol_dao_t *dao_ = nullptr;
};

}  // namespace vellink
