/*
 * Runs a reactor loop on its own pthread and feeds it ServiceCmd objects through a locked queue;
 * pushCmd queues a command and wakes the loop. lifeMutex_ guards threadActive_ and joinable_.
 * lifeChanged_ is signalled both when the thread ends and when a release ticket completes, so
 * waitStopped, the destructor and releaseSession all wait on it. The session registry is meant for
 * the service thread. reactorStop disconnects the registered sessions that are not already
 * disconnected, then drains the queue, then stops the reactor. releaseSession deletes a session
 * directly on the service thread, through a queued ticket while the thread runs, or by itself once
 * the thread has ended.
 */
#include "service.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "log.h"
#include "logger.h"
#include "reactor.h"
#include "session.h"
#include "state.h"

namespace vellink {

namespace {
// The service whose thread this is, if any.
thread_local Service *tCurrentService = nullptr;

// Deleter for the destructor's removeIf: each command is freed and removed, while its session and
// ticket are left alone.
bool freeServiceCmd(void *value, void *) {
    delete static_cast<ServiceCmd *>(value);
    return true;
}
}  // namespace

Service::Service(Reactor *reactor, const ServiceCallbacks *callbacks, void *userData)
    : reactor_(reactor), callbacks_(callbacks), userData_(userData) {
    // Allocation failures leave members null and construction continues; inited() reports them.
    sessions_.reset(new (std::nothrow) Array);
    if (!sessions_) LOG_ERROR("Service::Service:new Array failed");
    std::unique_ptr<IQueue> inner(new (std::nothrow) Queue);
    if (!inner) {
        LOG_ERROR("Service::Service:new Queue failed");
        return;
    }
    queue_.reset(new (std::nothrow) LockedQueue(std::move(inner)));
    if (!queue_) LOG_ERROR("Service::Service:new LockedQueue failed");
}

Service::~Service() {
    // stop only queues a command, so each round queues another STOP and waits up to one second,
    // logging a notice while the thread is still up.
    while (isRunning()) {
        if (stop() != 0) LOG_ERROR("Service::~Service:call stop failed");
        if (!waitStopped(std::chrono::milliseconds(1000)))
            LOG_NOTICE("Service::~Service:waiting service stop");
    }
    {
        std::lock_guard<std::mutex> guard(lifeMutex_);
        // The thread clears threadActive_ as its last locked step, so joining while holding
        // lifeMutex_ does not leave it blocked on the mutex.
        if (joinable_) pthread_join(thread_, nullptr);
        joinable_ = false;
    }
    // Commands still queued after the thread has ended are freed here.
    if (queue_) queue_->removeIf(&freeServiceCmd, nullptr);
}

int Service::run() {
    if (!reactor_ || !reactor_->inited()) {
        LOG_ERROR("Service::run:_reactor is not inited");
        return -1;
    }
    std::lock_guard<std::mutex> guard(lifeMutex_);
    // Refuses while this service's thread is up or the reactor loop reports it is running.
    if (threadActive_ || reactor_->isRunning()) {
        LOG_ERROR("Service::run:service is already running");
        return -1;
    }
    // A thread of an earlier run has ended: it only cleared threadActive_ on its way out.
    if (joinable_) pthread_join(thread_, nullptr);
    joinable_ = false;
    // Set under the lock before the thread exists, so isRunning is true at once and the thread's
    // final clearing, which needs the same lock, comes after it.
    threadActive_ = true;
    if (pthread_create(&thread_, nullptr, &Service::threadMain, this) != 0) {
        threadActive_ = false;
        LOG_ERROR("Service::run:Create thread failed");
        return -1;
    }
    joinable_ = true;
    LOG_NOTICE("Service::run:thread create successfully");
    return 0;
}

int Service::stop() {
    // Returns once the command is queued; the thread ends later, and waitStopped waits for that.
    if (!pushCmd(SERVICE_CMD_STOP, nullptr)) {
        LOG_ERROR("Service::stop:push cmd SERVICE_CMD_STOP to reactor failed");
        return -1;
    }
    LOG_NOTICE("Service::stop:push cmd SERVICE_CMD_STOP to reactor success");
    return 0;
}

bool Service::isRunning() {
    std::lock_guard<std::mutex> guard(lifeMutex_);
    return threadActive_;
}

bool Service::waitStopped(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lifeMutex_);
    // The predicate ignores the notifies sent for completed release tickets and any spurious
    // wakeups.
    return lifeChanged_.wait_for(guard, timeout, [this] { return !threadActive_; });
}

bool Service::onServiceThread() const {
    // tCurrentService is set only inside internalRun, so this holds only on the thread running
    // this service's loop.
    return tCurrentService == this;
}

bool Service::pushCmd(int32_t code, Session *session, ReleaseTicket *ticket) {
    if (!queue_) return false;
    auto *cmd = new (std::nothrow) ServiceCmd{code, session, ticket};
    if (!cmd) return false;
    // After a successful push the queue holds the command; the wakeup follows so that the loop
    // sees it.
    if (!queue_->push(cmd)) {
        delete cmd;
        return false;
    }
    wakeup();
    return true;
}

void Service::wakeup() {
    if (reactor_) reactor_->wakeup();
}

void *Service::threadMain(void *self) {
    static_cast<Service *>(self)->internalRun();
    return nullptr;
}

void Service::internalRun() {
    tCurrentService = this;
    std::unique_ptr<Logger> threadLogger;
    if (callbacks_ && callbacks_->on_before_run) {
        callbacks_->on_before_run(userData_);
    } else {
        // Without on_before_run the thread creates its own Logger, kept until after on_after_stop
        // and dropped before the thread ends.
        threadLogger.reset(new (std::nothrow) Logger("./", "service", KIVO_LOG_DEBUG));
        if (callbacks_)
            LOG_NOTICE("Service::internalRun:Service just to run, but service on_before_run is NULL");
        else
            LOG_NOTICE("Service::internalRun:no on_before_run and on_after_stop callbacks");
    }
    // Blocks this thread until the reactor loop stops.
    reactor_->run();
    if (callbacks_ && callbacks_->on_after_stop) callbacks_->on_after_stop(userData_);
    threadLogger.reset();
    tCurrentService = nullptr;

    // Last step: waiters see threadActive_ false only after on_after_stop and the reactor loop
    // have finished.
    std::lock_guard<std::mutex> guard(lifeMutex_);
    threadActive_ = false;
    lifeChanged_.notify_all();
}

void Service::connect(Session &session) {
    const int32_t id = reactor_->connect(session);
    if (id < 0) {
        LOG_ERROR("ServiceCmdRead::update:sync connect failed, call disconnected cb");
        // disconnected moves the session out of connecting and calls the application's
        // on_disconnected.
        session.disconnected(KIVO_DISCONNECT_CONNECT_FAILED);
        return;
    }
    session.setSessionId(id);
    LOG_NOTICE("Service::connect:connect built OK, session set session id[%d] OK", id);
    session.connected();
    LOG_DEBUG("ServiceCmdRead::update:connected then send heartbeat to server");
    // Called after connected() because applyHeartBeatTimeout returns -1 unless the session is
    // connected; a stored 30000 ms becomes 30 seconds, 30000 ms again, so the check passes and a
    // frame announcing 30 is queued.
    session.applyHeartBeatTimeout(session.heartbeatTimeoutMs() / 1000);
}

void Service::reactorStop() {
    // An already stopped reactor returns here without draining the command queue.
    if (!reactor_->isRunning()) {
        LOG_NOTICE("Service::reactorStop:_reactor already stopped");
        return;
    }
    if (sessions_->size() > 0) {
        LOG_NOTICE("Service::reactorStop:%d sessions registered", static_cast<int>(sessions_->size()));
        // popBack empties the registry; sessions already disconnected are only logged, and the
        // rest get a framework disconnect.
        while (sessions_->size() > 0) {
            auto *session = static_cast<Session *>(sessions_->popBack());
            if (session->state() == StateDisconnected::instance())
                LOG_NOTICE("Service::reactorStop:session[%p] already stoped", static_cast<void *>(session));
            else
                reactor_->disconnect(session->sessionId());
        }
        LOG_NOTICE("Service::reactorStop:session Array cleared, now size is %d",
                   static_cast<int>(sessions_->size()));
    }
    // Pending commands are handled before the loop is told to stop: release tickets are completed
    // and connects still waiting are reported as failed.
    clearQueueAtStop();
    reactor_->stop();
}

void Service::clearQueueAtStop() {
    // Taken out first: a callback below may queue new commands, which then wait for the next run.
    std::vector<ServiceCmd *> pending;
    while (auto *cmd = static_cast<ServiceCmd *>(queue_->pop())) pending.push_back(cmd);
    for (ServiceCmd *cmd : pending) {
        if (cmd->code == SERVICE_CMD_SESSION_RELEASE) {
            completeRelease(*cmd);
        } else if (cmd->code == SERVICE_CMD_SESSION_CONNECT && cmd->session->state()->canConnected()) {
            // Left alone the session would stay connecting with nothing to move it on.
            cmd->session->disconnected(KIVO_DISCONNECT_CONNECT_FAILED);
        }
        // Each command is freed once handled; stop and any other codes are just dropped.
        delete cmd;
    }
}

void Service::registerSession(Session *session) {
    // A duplicate is logged and not added, so the registry holds each session at most once.
    if (sessions_->find(0, session) >= 0) {
        LOG_ERROR("Service::registerSession:session is already registered");
        return;
    }
    sessions_->pushBack(session);
}

void Service::unregisterSession(Session *session) {
    const long index = sessions_->find(0, session);
    if (index >= 0) sessions_->erase(static_cast<size_t>(index));
}

void Service::completeRelease(const ServiceCmd &cmd) {
    unregisterSession(cmd.session);
    // done is set under lifeMutex_, the lock releaseSession's wait predicate reads it under, so
    // the notify cannot be missed.
    std::lock_guard<std::mutex> guard(lifeMutex_);
    cmd.ticket->done = true;
    lifeChanged_.notify_all();
}

void Service::purge(Session *session) {
    // Only commands for this session are freed and removed; the rest stay queued.
    queue_->removeIf(
        [](void *value, void *target) {
            auto *cmd = static_cast<ServiceCmd *>(value);
            if (cmd->session != target) return false;
            delete cmd;
            return true;
        },
        session);
}

int Service::releaseSession(Session *session) {
    // On the service thread no command for this session can be taken meanwhile, so it is purged,
    // unregistered and deleted at once.
    if (onServiceThread()) {
        // From a callback of this service: nothing else runs on this thread meanwhile.
        purge(session);
        unregisterSession(session);
        delete session;
        return 0;
    }
    std::unique_lock<std::mutex> guard(lifeMutex_);
    // While the thread runs the registry belongs to it, so the release goes through a command that
    // completeRelease answers; the ticket lives on this stack until the wait ends.
    if (threadActive_) {
        ReleaseTicket ticket;
        if (!pushCmd(SERVICE_CMD_SESSION_RELEASE, session, &ticket)) return -1;
        lifeChanged_.wait(guard, [&] { return ticket.done || !threadActive_; });
        // A thread that ended before taking the ticket left it queued.
        if (!ticket.done) purge(session);
    } else {
        // With the thread ended, this caller removes the session's commands and its registry entry
        // itself.
        purge(session);
        unregisterSession(session);
    }
    // Released first, so the session's destructor waits on its own mutex without lifeMutex_ held.
    guard.unlock();
    delete session;
    return 0;
}

}  // namespace vellink
