// Local time and sleeping, without the platform's differing reentrant calls.
#pragma once

#include <ctime>

namespace platform {

// Fills out with the local time of t; false when the conversion fails.
bool localTime(std::time_t t, std::tm *out);
void sleepMilliseconds(unsigned milliseconds);
// The process id, for log lines and test helpers.
long processId();

}  // namespace platform
