#include "platform/clock.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool localTime(std::time_t t, std::tm *out) { return out && ::localtime_r(&t, out) != nullptr; }

void sleepMilliseconds(unsigned milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long processId() { return static_cast<long>(::getpid()); }

}  // namespace platform
