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
                    LOG_ERROR(
                        "ServiceCmdRead::update:SERVICE_CMD_SESSION_CONNECT:state error can't connected");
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

// Carries out one session command.
void runSessionCmd(Service &service, Session &session, const SessionCmd &cmd) {
    Reactor *reactor = service.reactor();
    const bool disconnected = session.state() == StateDisconnected::instance();
    switch (cmd.code) {
        case SESSION_CMD_SET_HEARTBEAT_TIMEOUT:
            if (disconnected) return;
            reactor->setRecvInterval(session.sessionId(), session.heartbeatTimeoutMs());
            reactor->sendMsg(session.sessionId(), cmd.msg);
            return;
        case SESSION_CMD_WRITE:
            if (!disconnected) reactor->sendMsg(session.sessionId(), cmd.msg);
            return;
        case SESSION_CMD_DISCONNECT:
            service.pushCmd(SERVICE_CMD_SESSION_DISCONNECT, &session);
            return;
        default:
            LOG_ERROR("Unrecognized cmd: %d", cmd.code);
            return;
    }
}

}  // namespace

void SessionCmdRead::update(Service &service) {
    IArray &sessions = service.sessions();
    bool budgetSpent = false;
    void *batch[kBudget];
    // Nothing here can change the registry: disconnections are reported by the framework only
    // after the round start.
    for (size_t i = 0; i < sessions.size(); ++i) {
        auto *session = static_cast<Session *>(sessions.at(i));
        // One try of the queue's lock takes the round's whole share, so a writer that keeps the
        // lock busy costs a round, not every command.
        const size_t n = session->queue().popMany(batch, kBudget);
        // A disconnect ends the session's round. Nothing can follow it in the same batch: writes
        // and heartbeat changes are refused once the session is disconnecting, and a new connect
        // empties the queue first.
        for (size_t k = 0; k < n; ++k) {
            auto *cmd = static_cast<SessionCmd *>(batch[k]);
            runSessionCmd(service, *session, *cmd);
            std::free(cmd->msg);
            delete cmd;
        }
        if (n == static_cast<size_t>(kBudget)) budgetSpent = true;
    }
    // What is left waits for the next round, which must then come at once.
    if (budgetSpent) service.reactor()->wakeup();
}

void SessionRead::update(Session &session, kivo_pmx_msg_t *msg) {
    session.read(msg);
}

void SessionDisconnected::update(Session &session, int32_t errorType) {
    session.disconnected(errorType);
}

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
