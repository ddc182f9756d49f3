// The reactor: the framework handle of a service, the three subjects it notifies, and the one
// service attached to it. Everything but wakeup, stop and isRunning runs on the service thread.
#pragma once

#include <cstdint>

#include "linkfw/api_framework.h"

namespace vellink {

class DisconnectedSubject;
class ReadSubject;
class RoundStartSubject;
class Service;
class Session;
class Reactor;

// Per connection: handed to the framework at connect, deleted after its disconnection.
struct ReactorCtx {
    Reactor *reactor;
    Session *session;
};

class Reactor {
  public:
    Reactor(RoundStartSubject *roundStart, ReadSubject *read, DisconnectedSubject *disconnected);
    ~Reactor();
    Reactor(const Reactor &) = delete;
    Reactor &operator=(const Reactor &) = delete;

    bool inited() const { return framework_ != nullptr; }
    int serviceAttach(Service *service);

    // Runs the framework loop on the calling thread until it is stopped.
    int run();
    int stop();
    bool isRunning() const;
    void wakeup();

    // The session id of the built connection, or a negative value (no connection, no context).
    int32_t connect(Session &session);
    int disconnect(int32_t sessionId);
    int sendMsg(int32_t sessionId, kivo_pmx_msg_t *msg);
    int setRecvInterval(int32_t sessionId, uint64_t milliseconds);

  private:
    static void roundStart(void *context);
    static void onRead(void *context, int32_t sessionId, kivo_pmx_msg_t *msg);
    static void onDisconnected(void *context, int32_t sessionId, int32_t errorType);

    RoundStartSubject *roundStart_;
    ReadSubject *read_;
    DisconnectedSubject *disconnected_;
    Service *service_ = nullptr;
    kivo_api_framework_t *framework_;
};

}  // namespace vellink
