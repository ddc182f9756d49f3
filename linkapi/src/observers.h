// The three event subjects of a service and their stateless observers. The reactor notifies
// RoundStartSubject at the start of every framework round, ReadSubject for every received
// message and DisconnectedSubject for every ended connection; all on the service thread.
#pragma once

#include <cstdint>

#include "linkfw/api_framework.h"

namespace vellink {

class Service;
class Session;

// Carries out the service's queued commands.
class ServiceCmdRead {
  public:
    void update(Service &service);
};

// Carries out the queued commands of every registered session, at most kBudget per session per
// round, so one busy session cannot starve the others.
class SessionCmdRead {
  public:
    static constexpr int kBudget = 1000;
    void update(Service &service);
};

class SessionRead {
  public:
    void update(Session &session, kivo_pmx_msg_t *msg);
};

class SessionDisconnected {
  public:
    void update(Session &session, int32_t errorType);
};

class RoundStartSubject {
  public:
    RoundStartSubject(SessionCmdRead *sessionCmdRead, ServiceCmdRead *serviceCmdRead)
        : sessionCmdRead_(sessionCmdRead), serviceCmdRead_(serviceCmdRead) {}
    void notify(Service *service);

  private:
    SessionCmdRead *sessionCmdRead_;
    ServiceCmdRead *serviceCmdRead_;
};

class ReadSubject {
  public:
    explicit ReadSubject(SessionRead *read) : read_(read) {}
    void notify(Session *session, kivo_pmx_msg_t *msg);

  private:
    SessionRead *read_;
};

class DisconnectedSubject {
  public:
    explicit DisconnectedSubject(SessionDisconnected *disconnected) : disconnected_(disconnected) {}
    void notify(Session *session, int32_t errorType);

  private:
    SessionDisconnected *disconnected_;
};

}  // namespace vellink
