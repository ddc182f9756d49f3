// The framework's frame on the wire, shared by the framework and the front-server emulator.
// Layout (README.md): a 16-octet header, then the body.
//
//   0  'K' 'V'   magic
//   2  1         version
//   3  flags     bit 0: heartbeat frame (no body, control octets in the extra header)
//   4  length    body length, 32-bit big-endian, at most KIVO_PMX_BODY_MAX
//   8  3         protocol
//   9  0         reserved
//  10  type      message type
//  11  0         reserved
//  12  extra     four extra header octets
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "linkfw/api_framework.h"

namespace linkfw {

inline constexpr size_t kHeaderSize = KIVO_PMX_HEADER_SIZE;
inline constexpr uint8_t kFlagHeartbeat = 0x01;

// Control codes in extra[0] of a heartbeat frame.
inline constexpr uint8_t kBeatPing = 1;     // sent by the framework every send interval
inline constexpr uint8_t kBeatAnswer = 2;   // a front server's answer to any heartbeat frame
inline constexpr uint8_t kBeatTimeout = 7;  // announces the client's heartbeat timeout: extra[1] = 2,
                                            // extra[2..3] = seconds, 16-bit little-endian

struct FrameHeader {
    uint8_t flags = 0;
    uint32_t bodyLength = 0;
    uint8_t type = 0;
    std::array<uint8_t, KIVO_PMX_EXTRA_SIZE> extra{};

    bool heartbeat() const { return (flags & kFlagHeartbeat) != 0; }
};

enum class HeaderResult { ok, needMore, malformed };

// Reads the header at the front of bytes. Malformed: wrong magic, version or protocol, unknown
// flags, non-zero reserved octets, a heartbeat frame with a body, or a body over the limit.
HeaderResult readHeader(std::span<const uint8_t> bytes, FrameHeader &out);
void writeHeader(const FrameHeader &header, std::span<uint8_t, kHeaderSize> out);

// A complete heartbeat frame with the given control octets.
std::array<uint8_t, kHeaderSize> heartbeatFrame(uint8_t type,
                                                const std::array<uint8_t, KIVO_PMX_EXTRA_SIZE> &extra);

}  // namespace linkfw
