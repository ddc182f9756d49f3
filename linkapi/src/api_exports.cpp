// The service and session exports. Each refuses a null handle before touching anything.
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <thread>

#include "log.h"
#include "observers.h"
#include "reactor.h"
#include "service.h"
#include "session.h"
#include "state.h"
#include "vel_api.h"

namespace {

constexpr int MAX_TRY_TIMES = 3;
constexpr auto kTryWait = std::chrono::milliseconds(1000);
constexpr uint64_t kDefaultConnectTimeoutMs = 20000;

}  // namespace

// The handle an application holds: the service with everything its reactor needs.
struct vel_service {
    vellink::ServiceCmdRead serviceCmdRead;
    vellink::SessionCmdRead sessionCmdRead;
    vellink::SessionRead sessionRead;
    vellink::SessionDisconnected sessionDisconnected;
    vellink::RoundStartSubject roundStartSubject{&sessionCmdRead, &serviceCmdRead};
    vellink::ReadSubject readSubject{&sessionRead};
    vellink::DisconnectedSubject disconnectedSubject{&sessionDisconnected};
    std::unique_ptr<ServiceCallbacks> callbacks;
    void *userData = nullptr;
    std::unique_ptr<vellink::Reactor> reactor;
    std::unique_ptr<vellink::Service> service;
};

namespace {

vellink::Session *sessionOf(vel_session_t *handle) {
    return reinterpret_cast<vellink::Session *>(handle);
}

// The service of a handle, logging "<fn>:ptr is NULL" when there is none.
vellink::Service *serviceOf(vel_service_t *handle, const char *fn) {
    if (!handle || !handle->service) {
        LOG_ERROR("%s:ptr is NULL", fn);
        return nullptr;
    }
    return handle->service.get();
}

// Waits at most kTryWait for the session to be disconnected (never on the service thread, which
// is the one that would have to do it).
bool waitDisconnected(vellink::Session &session) {
    if (session.service()->onServiceThread()) return false;
    const auto deadline = std::chrono::steady_clock::now() + kTryWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (session.state() == vellink::StateDisconnected::instance()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return session.state() == vellink::StateDisconnected::instance();
}

}  // namespace

extern "C" {

const char *vel_get_version(void) {
    return "2.0.3";
}

vel_service_t *vel_service_create(const ServiceCallbacks *callbacks, void *user_data) {
    std::unique_ptr<vel_service_t> handle(new (std::nothrow) vel_service_t);
    if (!handle) return nullptr;
    handle->reactor.reset(new (std::nothrow) vellink::Reactor(
        &handle->roundStartSubject, &handle->readSubject, &handle->disconnectedSubject));
    if (!handle->reactor) return nullptr;
    if (callbacks) {
        handle->callbacks.reset(new (std::nothrow) ServiceCallbacks(*callbacks));
        if (!handle->callbacks) return nullptr;
        handle->userData = user_data;
    } else {
        LOG_DEBUG("vel_service_create:param svr_callbacks is null");
    }
    handle->service.reset(new (std::nothrow) vellink::Service(handle->reactor.get(), handle->callbacks.get(),
                                                              handle->userData));
    if (!handle->service || !handle->service->inited()) return nullptr;
    handle->reactor->serviceAttach(handle->service.get());
    return handle.release();
}

int32_t vel_service_destroy(vel_service_t *service) {
    if (!service) {
        LOG_ERROR("vel_service_destroy:ptr is NULL");
        return -1;
    }
    if (vellink::Service *s = service->service.get()) {
        if (s->onServiceThread()) {
            LOG_ERROR("vel_service_destroy:can't destroy the service on its own thread");
            return -1;
        }
        if (s->isRunning()) {
            for (int i = 0; i < MAX_TRY_TIMES && s->isRunning(); ++i) {
                s->stop();
                s->waitStopped(kTryWait);
            }
            if (s->isRunning()) {
                LOG_ERROR("vel_service_destroy:try MAX_TRY_TIMES[%d], but service still running",
                          MAX_TRY_TIMES);
                return -1;
            }
        }
    }
    service->service.reset();
    delete service;
    return 0;
}

int32_t vel_service_run(vel_service_t *service) {
    vellink::Service *s = serviceOf(service, "vel_service_run");
    if (!s) return -1;
    s->run();
    return 0;
}

int32_t vel_service_stop(vel_service_t *service) {
    vellink::Service *s = serviceOf(service, "vel_service_stop");
    if (!s) return -1;
    s->stop();
    return 0;
}

int32_t vel_service_is_running(vel_service_t *service) {
    vellink::Service *s = serviceOf(service, "vel_service_is_running");
    if (!s) return -1;
    return s->isRunning() ? 1 : 0;
}

vel_session_t *vel_session_create_with_connect_timeout(vel_service_t *service, const char *ip, int32_t port,
                                                       uint64_t connect_timeout_ms,
                                                       const SessionCallbacks *callbacks,
                                                       uint32_t heartbeat_send_interval,
                                                       uint32_t heartbeat_timeout, void *user_data) {
    if (!service) {
        LOG_ERROR("vel_session_connect:service can't be NULL");
        return nullptr;
    }
    if (!service->service) {
        LOG_ERROR("vel_session_connect:service->_service can't be NULL");
        return nullptr;
    }
    if (!ip) {
        LOG_ERROR("vel_session_connect:ip can't be NULL");
        return nullptr;
    }
    std::unique_ptr<vellink::SessionLink> link(new (std::nothrow) vellink::SessionLink);
    if (!link) return nullptr;
    try {
        link->ip = ip;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    link->port = port;
    // 64-bit products: in 32 bits the milliseconds wrap above 4,294,967 seconds.
    link->heartbeatSendInterval = uint64_t{heartbeat_send_interval} * 1000;
    link->heartbeatTimeout.store(uint64_t{heartbeat_timeout} * 1000);
    link->connectTimeout = connect_timeout_ms;
    std::unique_ptr<vellink::Session> session(
        new (std::nothrow) vellink::Session(service->service.get(), std::move(link), callbacks, user_data));
    if (!session || !session->inited()) return nullptr;
    return reinterpret_cast<vel_session_t *>(session.release());
}

vel_session_t *vel_session_create(vel_service_t *service, const char *ip, int32_t port,
                                  const SessionCallbacks *callbacks, uint32_t heartbeat_send_interval,
                                  uint32_t heartbeat_timeout, void *user_data) {
    return vel_session_create_with_connect_timeout(service, ip, port, kDefaultConnectTimeoutMs, callbacks,
                                                   heartbeat_send_interval, heartbeat_timeout, user_data);
}

int32_t vel_session_destroy(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    if (!session) {
        LOG_ERROR("vel_session_destroy:ptr is NULL");
        return -1;
    }
    if (session->state() != vellink::StateDisconnected::instance()) {
        bool disconnected = false;
        for (int i = 0; i < MAX_TRY_TIMES && !disconnected; ++i) {
            session->disconnect();
            disconnected = waitDisconnected(*session);
        }
        if (!disconnected) {
            LOG_ERROR("vel_session_destroy:try MAX_TRY_TIMES[%d], but session still don't disconnected",
                      MAX_TRY_TIMES);
            return -1;
        }
    }
    return session->service()->releaseSession(session);
}

int32_t vel_session_connect(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    if (!session) {
        LOG_ERROR("vel_session_connect:ptr is NULL");
        return -1;
    }
    if (!session->link() || !session->service()) return -2;
    return session->connect();
}

int32_t vel_session_disconnect(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    if (!session) {
        LOG_ERROR("vel_session_disconnect:ptr is NULL");
        return -1;
    }
    if (!session->service()) return -2;
    return session->disconnect();
}

int32_t vel_session_is_connected(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    return session && session->isConnected() ? 1 : 0;
}

int32_t vel_session_write(vel_session_t *handle, uint32_t type, const char *body, uint32_t len) {
    vellink::Session *session = sessionOf(handle);
    if (!session) {
        LOG_ERROR("vel_session_write:ptr is NULL");
        return -1;
    }
    if (!body) {
        LOG_ERROR("vel_session_write:pmx_msg is NULL");
        return -1;
    }
    if (len == 0) {
        LOG_ERROR("vel_session_write:msg len is 0");
        return -1;
    }
    return session->write(type, body, len);
}

const char *vel_session_get_ip(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    if (!session || !session->link()) {
        LOG_ERROR("vel_session_get_ip:ptr is NULL");
        return nullptr;
    }
    return session->link()->ip.c_str();
}

int32_t vel_session_get_port(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    if (!session || !session->link()) {
        LOG_ERROR("vel_session_get_port:ptr is NULL");
        return -1;
    }
    return session->link()->port;
}

int32_t vel_session_get_heartbeat_timeout(vel_session_t *handle) {
    vellink::Session *session = sessionOf(handle);
    if (!session || !session->link()) {
        LOG_ERROR("vel_session_get_heartbeat_timeout:ptr is NULL");
        return -1;
    }
    return static_cast<int32_t>(std::min<uint64_t>(session->heartbeatTimeoutMs() / 1000, INT32_MAX));
}

int32_t vel_session_set_heartbeat_timeout(vel_session_t *handle, uint16_t seconds) {
    vellink::Session *session = sessionOf(handle);
    if (!session) {
        LOG_ERROR("vel_session_set_heartbeat_timeout:ptr is NULL");
        return -1;
    }
    return session->setHeartBeatTimeout(seconds);
}

}  // extern "C"
