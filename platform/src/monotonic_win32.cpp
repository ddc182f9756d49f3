// The Windows clock for time-outs: the tick count, which counts from boot and is never set.
#include "platform/clock.h"

#include <windows.h>

namespace platform {

uint64_t monotonicMilliseconds() {
    return static_cast<uint64_t>(::GetTickCount64());
}

}  // namespace platform
