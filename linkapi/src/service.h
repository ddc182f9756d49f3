// A link service: the service thread that runs the reactor, the service command queue, and the
// registry of connected sessions (touched only on the service thread).
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commands.h"
#include "containers.h"
#include "vel_api.h"

namespace vellink {

class Reactor;
class Session;

class Service {
  public:
    // callbacks may be null; they and the user data stay the caller's.
    Service(Reactor *reactor, const ServiceCallbacks *callbacks, void *userData);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    bool inited() const { return sessions_ && queue_; }
    Reactor *reactor() const { return reactor_; }

    // Starts the service thread. 0, or -1 (no reactor, already running, no thread).
    int run();
    // Queues SERVICE_CMD_STOP.
    int stop();
    // True from run until the service thread has ended.
    bool isRunning();
    // Waits at most timeout for the service thread to end; true when it has.
    bool waitStopped(std::chrono::milliseconds timeout);
    // True when called on this service's own thread (from a callback).
    bool onServiceThread() const;

    // Queues a command and wakes the loop; false when no memory could be had.
    bool pushCmd(int32_t code, Session *session, ReleaseTicket *ticket = nullptr);
    void wakeup();
    // Takes a disconnected session out of every place the service thread could reach it and
    // deletes it. 0, or -1 when the release could not be queued.
    int releaseSession(Session *session);

    // Service thread only.
    IQueue &queue() { return *queue_; }
    IArray &sessions() { return *sessions_; }
    void connect(Session &session);
    void reactorStop();
    void registerSession(Session *session);
    void unregisterSession(Session *session);
    void completeRelease(const ServiceCmd &cmd);

  private:
    static void *threadMain(void *self);
    void internalRun();
    // Removes every queued command for the session.
    void purge(Session *session);
    // Empties the command queue at stop; connects that never ran are reported as failed.
    void clearQueueAtStop();

    Reactor *reactor_;
    const ServiceCallbacks *callbacks_;
    void *userData_;
    std::unique_ptr<IArray> sessions_;
    std::unique_ptr<LockedQueue> queue_;

    std::mutex lifeMutex_;
    std::condition_variable lifeChanged_;
    bool threadActive_ = false;  // under lifeMutex_
    bool joinable_ = false;      // under lifeMutex_
    pthread_t thread_{};
};

}  // namespace vellink
