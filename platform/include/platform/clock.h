// Local time and sleeping, without the platform's differing reentrant calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace platform {

// Fills out with the local time of t; false when the conversion fails.
bool localTime(std::time_t t, std::tm *out);
// The local time now as "YYYY-MM-DD hh:mm:ss.mmm" (all zeros when the conversion fails), cut to
// fit size octets with its NUL.
void localTimeStampMilliseconds(char *out, size_t size);
void sleepMilliseconds(unsigned milliseconds);
// Milliseconds of a clock that only moves forward (not the time of day), for time-outs.
uint64_t monotonicMilliseconds();
// The process id, for log lines and test helpers.
long processId();

}  // namespace platform
