/*
 * Formats the current local wall-clock time with milliseconds as "YYYY-MM-DD HH:MM:SS.mmm" into a
 * caller's buffer, which snprintf cuts to its size.
 */
#include <chrono>
#include <cstdio>

#include "platform/clock.h"

namespace platform {

void localTimeStampMilliseconds(char *out, size_t size) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The sub-second part of the same instant: 1712 ms past the epoch gives 712, and 5 is printed
    // as "005".
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    if (!localTime(seconds, &local)) {
        std::snprintf(out, size, "0000-00-00 00:00:00.000");
        return;
    }
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(out, size, "%s.%03ld", date, millis);
}

}  // namespace platform
