/*
 * Adapts the framework's C callbacks to the service's observer subjects. The constructor creates
 * the framework handle, and the destructor frees it. run installs the round-start handler with
 * this reactor as its context. connect hands the framework a heap-allocated ReactorCtx that pairs
 * the reactor with one session, so the static onRead and onDisconnected callbacks can reach the
 * right subjects and session. That context lives from a successful connect until onDisconnected
 * deletes it; the remaining methods forward to the framework and return its result.
 */
#include "reactor.h"

#include <new>

#include "log.h"
#include "observers.h"
#include "session.h"

namespace vellink {

// A failed init is only logged here; inited() reports it, and run refuses to start without a
// handle.
Reactor::Reactor(RoundStartSubject *roundStart, ReadSubject *read, DisconnectedSubject *disconnected)
    : roundStart_(roundStart),
      read_(read),
      disconnected_(disconnected),
      framework_(kivo_api_framework_init()) {
    if (!framework_) LOG_ERROR("api framework init failed");
}

Reactor::~Reactor() {
    kivo_api_framework_free(framework_);
}

// Only the first service is kept; a second attach returns -1 and leaves the first in place.
int Reactor::serviceAttach(Service *service) {
    if (service_) {
        LOG_ERROR("Reactor::serviceAttach:service is already attached");
        return -1;
    }
    service_ = service;
    return 0;
}

int Reactor::run() {
    if (!framework_) return -1;
    // Installed on each run, before the loop starts, so roundStart receives this reactor as its
    // context.
    kivo_api_framework_set_routine_handler(framework_, &Reactor::roundStart, this);
    return kivo_api_framework_run(framework_);
}

int Reactor::stop() {
    return kivo_api_framework_stop(framework_);
}

bool Reactor::isRunning() const {
    return kivo_api_framework_is_running(framework_) == 1;
}

void Reactor::wakeup() {
    kivo_api_framework_wakeup(framework_);
}

int32_t Reactor::connect(Session &session) {
    const SessionLink &link = *session.link();
    // On a successful connect the context is held by the framework until onDisconnected frees it.
    auto *ctx = new (std::nothrow) ReactorCtx{this, &session};
    if (!ctx) {
        LOG_ERROR("Reactor::connect:new ReactorCtx failed");
        return -1;
    }
    const int32_t id = kivo_api_framework_connect(
        framework_, link.ip.c_str(), link.port, link.connectTimeout, link.heartbeatTimeout.load(),
        link.heartbeatSendInterval, KIVO_PROTOCOL_PMX, &Reactor::onRead, &Reactor::onDisconnected, ctx);
    if (id < 0) {
        LOG_ERROR("Reactor::connect:framework connect failed");
        // The framework never calls back for a connection it could not build.
        delete ctx;
    }
    return id;
}

int Reactor::disconnect(int32_t sessionId) {
    if (sessionId < 0) {
        LOG_ERROR("Reactor::disconnect:sessionID is illegal");
        return -1;
    }
    return kivo_api_framework_disconnect(framework_, sessionId);
}

int Reactor::sendMsg(int32_t sessionId, kivo_pmx_msg_t *msg) {
    const int rc = kivo_api_framework_send_msg(framework_, sessionId, msg);
    if (rc != 0) LOG_ERROR("Reactor::sendMsg:send to sessionID[%d] failed", sessionId);
    return rc;
}

int Reactor::setRecvInterval(int32_t sessionId, uint64_t milliseconds) {
    return kivo_api_framework_set_recv_inteval(framework_, sessionId, milliseconds);
}

void Reactor::roundStart(void *context) {
    auto *reactor = static_cast<Reactor *>(context);
    // Passes the attached service, or null when none was attached.
    reactor->roundStart_->notify(reactor->service_);
}

void Reactor::onRead(void *context, int32_t, kivo_pmx_msg_t *msg) {
    auto *ctx = static_cast<ReactorCtx *>(context);
    // The session comes from the per-connection context, not from the framework's session id
    // argument.
    ctx->reactor->read_->notify(ctx->session, msg);
}

void Reactor::onDisconnected(void *context, int32_t, int32_t errorType) {
    auto *ctx = static_cast<ReactorCtx *>(context);
    ctx->reactor->disconnected_->notify(ctx->session, errorType);
    // Freed only after the subject has been notified, because the context is still read for the
    // notify call.
    delete ctx;
}

}  // namespace vellink
