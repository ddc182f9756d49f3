/*
 * POSIX versions of the clock helpers: local time, sleeping, a monotonic millisecond count and the
 * process id.
 */
#include "platform/clock.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool localTime(std::time_t t, std::tm *out) {
    return out && ::localtime_r(&t, out) != nullptr;
}

void sleepMilliseconds(unsigned milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so after a signal the loop sleeps only
    // the remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t monotonicMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

long processId() {
    return static_cast<long>(::getpid());
}

}  // namespace platform
