// Shared pieces of the command implementations.
#pragma once

#include <cstdint>

#include "wire.h"

namespace zel {

constexpr CommandCode textCode(const char (&s)[3]) {
    return CommandCode{static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1])};
}

// The label the _VEL operations use.
inline constexpr const char *kVelLabel = "00000000";

inline constexpr int32_t kMaxSignData = 7168;

inline bool keyLengthWrong(int32_t len) {
    return len != static_cast<int32_t>(kKeyHexLength);
}
// True when the caller's capacity is below what the operation may write; wide arithmetic so that
// no length the caller passes can overflow the comparison.
inline bool capacityBelow(const int32_t *count, int64_t need) {
    return static_cast<int64_t>(*count) < need;
}

}  // namespace zel
