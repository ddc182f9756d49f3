/*
 * Starts the linkfront emulator as a child process and learns its port from a file the emulator
 * writes. It also records the callbacks that a service and its sessions deliver, so that tests can
 * wait on them. Front builds the command line, starts the process in its own temporary directory
 * and polls the port file; stop ends the process, and the destructor calls stop. Recorder hands
 * out plain C callback tables whose functions cast the user pointer back to the Recorder or to a
 * per-session Tag, then append an Event under one mutex and wake waiters on a condition variable.
 * eventually is a separate polling helper that checks every 5 ms.
 */
#include "front_fixture.h"

#include <stdexcept>
#include <thread>

namespace linktest {

// The caller's options come first and the fixture's own flags follow. The port used afterwards is
// the one read back from the port file, not the argument, so passing 0 still gives a usable port.
Front::Front(const std::vector<std::string> &options, uint16_t port) {
    std::vector<std::string> args = options;
    args.insert(args.end(),
                {"--port", std::to_string(port), "--port-file", dir_.file("port").string(), "--quiet"});
    process_ = vt::Process::start(LINKFRONT_PROGRAM, args, dir_.path());
    // The whole line: under Wine the file can be seen before its content can be read.
    std::string text;
    // Polls until the port file ends in a newline, so an empty or partly written file keeps the
    // loop going. After the default ten seconds the constructor throws, so a Front never exists
    // without a known port.
    if (!eventually([&] {
            text = vt::readFile(dir_.file("port"));
            return !text.empty() && text.back() == '\n';
        }))
        throw std::runtime_error("linkfront did not start");
    // std::stoi stops at the newline, so the text "40123\n" gives 40123, which is then narrowed to
    // 16 bits.
    port_ = static_cast<uint16_t>(std::stoi(text));
}

Front::~Front() {
    stop();
}

void Front::stop() {
    // Only a positive pid is stopped. The destructor calls stop again even after a test has
    // stopped the process itself, as the refusing-front test does through reset.
    if (process_.pid() > 0) process_.stop();
}

ServiceCallbacks Recorder::serviceCallbacks() {
    ServiceCallbacks cb{};
    // The service's user data is the Recorder itself, as ServiceTest passes it. The logger is
    // created inside on_before_run so that it belongs to the thread that runs the service.
    cb.on_before_run = [](void *self) {
        auto *r = static_cast<Recorder *>(self);
        if (!r->logDir_.empty())
            r->serviceLog_ = vel_mthread_log_create(r->logDir_.c_str(), "service.log", VEL_LOG_DEBUG);
        r->add({Event::beforeRun, 0, 0, {}});
    };
    // The logger is destroyed on the same thread that made it, then cleared so that a later run
    // creates a fresh one.
    cb.on_after_stop = [](void *self) {
        auto *r = static_cast<Recorder *>(self);
        if (r->serviceLog_) vel_mthread_log_destroy(r->serviceLog_);
        r->serviceLog_ = nullptr;
        r->add({Event::afterStop, 0, 0, {}});
    };
    return cb;
}

SessionCallbacks Recorder::sessionCallbacks() {
    SessionCallbacks cb{};
    // The body is copied together with its length, so bodies containing zero bytes survive. The
    // tag comes from userData and carries the recorder and the session number.
    cb.on_read = [](int type, const char *body, uint32_t len, void *tag) {
        auto *t = static_cast<Tag *>(tag);
        t->recorder->add({Event::read, t->session, type, std::string(body, len)});
    };
    cb.on_connected = [](void *tag) {
        auto *t = static_cast<Tag *>(tag);
        t->recorder->add({Event::connected, t->session, 0, {}});
        // The hook runs after the event is recorded and after add has released lock_, so it may
        // block or call the library without holding the recorder's lock.
        if (t->recorder->onConnectedHook) t->recorder->onConnectedHook(t->session);
    };
    cb.on_disconnected = [](int32_t errorType, void *tag) {
        auto *t = static_cast<Tag *>(tag);
        t->recorder->add({Event::disconnected, t->session, errorType, {}});
        if (t->recorder->onDisconnectedHook) t->recorder->onDisconnectedHook(t->session, errorType);
    };
    return cb;
}

// Each call makes a new heap Tag owned by tags_, so the returned pointer stays valid for the
// Recorder's lifetime even as the vector grows.
void *Recorder::userData(int session) {
    std::lock_guard<std::mutex> g(lock_);
    tags_.push_back(std::make_unique<Tag>(Tag{this, session}));
    return tags_.back().get();
}

void Recorder::add(Event e) {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(std::move(e));
    // Notifying under the lock wakes every waitFor, and each one re-checks its predicate against
    // the whole event list.
    changed_.notify_all();
}

bool Recorder::waitFor(const std::function<bool(const std::vector<Event> &)> &pred,
                       std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    // The predicate runs with lock_ held, so it must not call members that lock, such as events().
    // wait_for returns the predicate's last value, which is false on time-out.
    return changed_.wait_for(g, timeout, [&] { return pred(events_); });
}

bool Recorder::waitCount(Event::Kind kind, int session, size_t n, std::chrono::milliseconds timeout) {
    // The check is for at least n events, not exactly n. Service events are recorded with session
    // 0, which is why run waits for beforeRun with session 0.
    return waitFor([&](const std::vector<Event> &e) { return count(e, kind, session) >= n; }, timeout);
}

std::vector<Event> Recorder::events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

size_t Recorder::count(const std::vector<Event> &events, Event::Kind kind, int session) {
    size_t n = 0;
    for (const Event &e : events) {
        // A negative session matches every session; for example, count(e, read) counts the reads
        // of sessions 1 and 2 together.
        if (e.kind == kind && (session < 0 || e.session == session)) ++n;
    }
    return n;
}

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs once more after the deadline, so a condition that turns true during the
    // last sleep is still seen.
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace linktest
