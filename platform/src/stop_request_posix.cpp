// The stop request as a signal taken by sigwait. The signals are blocked in the main thread before
// any other starts, so every thread inherits the mask and none of them is interrupted by one.
#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

int catchStopRequest() {
    const sigset_t signals = stopSignals();
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0 ? 0 : -1;
}

void waitForStopRequest() {
    const sigset_t signals = stopSignals();
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
}

}  // namespace platform
