/*
 * Implements the four session states as lazily created, shared instances and the six changes they
 * allow. A connect moves disconnected to connecting. Connecting moves to connected or
 * disconnected, connected moves to disconnecting or disconnected, and disconnecting moves to
 * disconnected. Each change goes through change, which compare-and-swaps the session's state from
 * the instance the method was called on to the target, and logs only when the swap wins. When the
 * session has already left that instance, the change returns -1 and leaves the state as it is.
 */
#include "state.h"

#include <atomic>
#include <mutex>

#include "log.h"
#include "session.h"

namespace vellink {

namespace {

// Created on first use under its own mutex, with a second check after locking; never freed.
template <typename T>
State *sharedInstance() {
    static std::atomic<State *> instance{nullptr};
    static std::mutex lock;
    // The acquire load pairs with the release store below, so a non-null pointer is seen fully
    // constructed.
    State *p = instance.load(std::memory_order_acquire);
    if (!p) {
        std::lock_guard<std::mutex> guard(lock);
        // Relaxed is enough here because the mutex orders this load after any earlier store.
        p = instance.load(std::memory_order_relaxed);
        if (!p) {
            p = new T;
            instance.store(p, std::memory_order_release);
        }
    }
    return p;
}

int change(Session &s, State *from, State *to, const char *where, const char *fromName, const char *toName) {
    // from is the calling state, so a state method used on a session that has moved on fails
    // without touching it.
    if (!s.exchangeState(from, to)) return -1;
    LOG_DEBUG("%s:state changed from %s to %s", where, fromName, toName);
    return 0;
}

}  // namespace

State *StateDisconnected::instance() {
    return sharedInstance<StateDisconnected>();
}
State *StateConnecting::instance() {
    return sharedInstance<StateConnecting>();
}
State *StateConnected::instance() {
    return sharedInstance<StateConnected>();
}
State *StateDisconnecting::instance() {
    return sharedInstance<StateDisconnecting>();
}

int StateDisconnected::stateChangeByConnect(Session &s) {
    return change(s, this, StateConnecting::instance(), "StateDisconnected::stateChangeByConnect",
                  "disconnected", "connecting");
}

int StateConnecting::stateChangeByConnected(Session &s) {
    return change(s, this, StateConnected::instance(), "StateConnecting::stateChangeByConnected",
                  "connecting", "connected");
}

int StateConnecting::stateChangeByDisconnected(Session &s) {
    return change(s, this, StateDisconnected::instance(), "StateConnecting::stateChangeByDisconnected",
                  "connecting", "disconnected");
}

int StateConnected::stateChangeByDisconnect(Session &s) {
    return change(s, this, StateDisconnecting::instance(), "StateConnected::stateChangeByDisconnect",
                  "connected", "disconnecting");
}

int StateConnected::stateChangeByDisconnected(Session &s) {
    return change(s, this, StateDisconnected::instance(), "StateConnected::stateChangeByDisconnected",
                  "connected", "disconnected");
}

int StateDisconnecting::stateChangeByDisconnected(Session &s) {
    return change(s, this, StateDisconnected::instance(), "StateDisconnecting::stateChangeByDisconnected",
                  "disconnecting", "disconnected");
}

}  // namespace vellink
