/*
 * Windows versions of the clock helpers; localtime_s reports success as 0 where localtime_r
 * returns a pointer.
 */
#include "platform/clock.h"

#include <windows.h>

#include <time.h>

namespace platform {

bool localTime(std::time_t t, std::tm *out) {
    return out && ::localtime_s(out, &t) == 0;
}

void sleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

long processId() {
    return static_cast<long>(::GetCurrentProcessId());
}

}  // namespace platform
