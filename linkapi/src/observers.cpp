// What happens at the start of each round and for each framework event.
#include "observers.h"

#include <cstdlib>

#include "commands.h"
#include "log.h"
#include "reactor.h"
#include "service.h"
#include "session.h"
#include "state.h"

namespace vellink {

void ServiceCmdRead::update(Service &service) {
    while (ServiceCmd *cmd = static_cast<ServiceCmd *>(service.queue().pop())) {
        switch (cmd->code) {
            case SERVICE_CMD_STOP:
                LOG_NOTICE("ServiceCmdRead::update:SERVICE STOPPING");
                delete cmd;
                service.reactorStop();
                LOG_NOTICE("ServiceCmdRead::update:SERVICE STOPED");
                return;
            case SERVICE_CMD_SESSION_CONNECT:
                if (!cmd->session->state()->canConnected())
                    LOG_ERROR("ServiceCmdRead::update:SERVICE_CMD_SESSION_CONNECT:state error can't connected");
                else
                    service.connect(*cmd->session);
                break;
            case SERVICE_CMD_SESSION_DISCONNECT:
                if (cmd->session->state()->canDisconnected())
                    service.reactor()->disconnect(cmd->session->sessionId());
                break;
            case SERVICE_CMD_SESSION_RELEASE:
                service.completeRelease(*cmd);
                break;
            default:
                LOG_ERROR("Unrecognized cmd: %d", cmd->code);
                break;
        }
        delete cmd;
    }
}

namespace {

// Carries out one session command; false when the session's processing ends for this round.
bool runSessionCmd(Service &service, Session &session, const SessionCmd &cmd) {
    Reactor *reactor = service.reactor();
    const bool disconnected = session.state() == StateDisconnected::instance();
    switch (cmd.code) {
        case SESSION_CMD_SET_HEARTBEAT_TIMEOUT:
            if (disconnected) return true;
            reactor->setRecvInterval(session.sessionId(), session.heartbeatTimeoutMs());
            reactor->sendMsg(session.sessionId(), cmd.msg);
            return true;
        case SESSION_CMD_WRITE:
            if (!disconnected) reactor->sendMsg(session.sessionId(), cmd.msg);
            return true;
        case SESSION_CMD_DISCONNECT:
            service.pushCmd(SERVICE_CMD_SESSION_DISCONNECT, &session);
            return false;
        default:
            LOG_ERROR("Unrecognized cmd: %d", cmd.code);
            return true;
    }
}

}  // namespace

void SessionCmdRead::update(Service &service) {
    IArray &sessions = service.sessions();
    bool budgetSpent = false;
    // Nothing here can change the registry: disconnections are reported by the framework only
    // after the round start.
    for (size_t i = 0; i < sessions.size(); ++i) {
        auto *session = static_cast<Session *>(sessions.at(i));
        int done = 0;
        for (; done < kBudget; ++done) {
            auto *cmd = static_cast<SessionCmd *>(session->queue().pop());
            if (!cmd) break;
            const bool goOn = runSessionCmd(service, *session, *cmd);
            std::free(cmd->msg);
            delete cmd;
            if (!goOn) break;
        }
        if (done == kBudget) budgetSpent = true;
    }
    // What is left waits for the next round, which must then come at once.
    if (budgetSpent) service.reactor()->wakeup();
}

void SessionRead::update(Session &session, kivo_pmx_msg_t *msg) { session.read(msg); }

void SessionDisconnected::update(Session &session, int32_t errorType) { session.disconnected(errorType); }

void RoundStartSubject::notify(Service *service) {
    if (!service) return;
    if (serviceCmdRead_)
        serviceCmdRead_->update(*service);
    else
        LOG_ERROR("RoundStartSubject::notify:_serviceCmdRead is not inited");
    // A stop in this round ends the command processing: the sessions are gone from the registry.
    if (sessionCmdRead_)
        sessionCmdRead_->update(*service);
    else
        LOG_ERROR("RoundStartSubject::notify:_sessionCmdRead is not inited");
}

void ReadSubject::notify(Session *session, kivo_pmx_msg_t *msg) {
    if (!read_) {
        LOG_ERROR("ReadSubject::notify:_read is not inited");
        return;
    }
    read_->update(*session, msg);
}

void DisconnectedSubject::notify(Session *session, int32_t errorType) {
    if (!disconnected_) {
        LOG_ERROR("DisconnectedSubject::notify: _disconnected is not inited");
        return;
    }
    disconnected_->update(*session, errorType);
}

}  // namespace vellink
