// Word loads and stores, rotations and a compiler barrier shared by the engines.
#pragma once

#include <cstdint>
#include <cstring>

namespace smengine {

inline uint32_t rotl32(uint32_t x, unsigned n) {
    n &= 31;
    return (x << n) | (x >> ((32 - n) & 31));
}

inline uint32_t loadBE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void storeBE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Pins a value in a register so the compiler keeps our grouping of additions and xors (a shorter
// dependency chain than the one it would pick) and cannot turn masks into branches.
#if defined(__GNUC__) || defined(__clang__)
#define SM_VALUE_BARRIER(v) __asm__("" : "+r"(v))
#else
#define SM_VALUE_BARRIER(v) ((void)0)
#endif

}  // namespace smengine
