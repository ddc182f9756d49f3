// The front-server emulator as a real process for the library's tests, and a recorder of the
// callbacks a session and its service receive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "vel_api.h"

namespace linktest {

// linkfront with the given options on a port of its own (or the one given).
class Front {
  public:
    explicit Front(const std::vector<std::string> &options = {}, uint16_t port = 0);
    ~Front();
    uint16_t port() const { return port_; }
    void stop();

  private:
    vt::TempDir dir_;
    vt::Process process_;
    uint16_t port_ = 0;
};

struct Event {
    enum Kind { connected, disconnected, read, beforeRun, afterStop } kind;
    int session = 0;  // the recorder's own number for the session
    int value = 0;    // error type or message type
    std::string body;
};

// Records every callback, in the order of arrival over all sessions of a service. The service
// callbacks make a logger for the service thread in `logDir` (when set).
class Recorder {
  public:
    explicit Recorder(std::string logDir = "") : logDir_(std::move(logDir)) {}

    ServiceCallbacks serviceCallbacks();
    // The callbacks of session number n; the user data is what userData(n) returns.
    SessionCallbacks sessionCallbacks();
    void *userData(int session);

    // Waits until pred holds for the events; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<Event> &)> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitCount(Event::Kind kind, int session, size_t n,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Event> events();
    static size_t count(const std::vector<Event> &events, Event::Kind kind, int session = -1);

    // Runs on the service thread inside the next on_connected / on_disconnected, if set.
    std::function<void(int session)> onConnectedHook;
    std::function<void(int session, int32_t errorType)> onDisconnectedHook;

  private:
    struct Tag {
        Recorder *recorder;
        int session;
    };
    void add(Event e);

    std::string logDir_;
    vel_log_t *serviceLog_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::unique_ptr<Tag>> tags_;
};

// Polls until pred holds; false on time-out.
bool eventually(const std::function<bool()> &pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace linktest
