// Reading and writing the framework's frame header.
#include "linkfw/frame.h"

#include "platform/byte_reader.h"

namespace linkfw {

namespace {
constexpr uint8_t kMagic0 = 'K';
constexpr uint8_t kMagic1 = 'V';
constexpr uint8_t kVersion = 1;
}  // namespace

// Needs only the first kHeaderSize bytes and ignores any body after them; fewer bytes give
// needMore. Fields are read in wire order: two magic bytes, version, flags, a big-endian 32-bit
// body length, protocol, a reserved byte, type, another reserved byte, then the extra bytes.
HeaderResult readHeader(std::span<const uint8_t> bytes, FrameHeader &out) {
    if (bytes.size() < kHeaderSize) return HeaderResult::needMore;
    platform::ByteReader r(bytes.first(kHeaderSize));
    uint8_t m0, m1, version, flags, protocol, reserved1, type, reserved2;
    uint32_t length;
    FrameHeader h;
    if (!r.readU8(m0) || !r.readU8(m1) || !r.readU8(version) || !r.readU8(flags) || !r.readU32BE(length) ||
        !r.readU8(protocol) || !r.readU8(reserved1) || !r.readU8(type) || !r.readU8(reserved2) ||
        !r.copyBytes(h.extra.size(), h.extra.data()))
        return HeaderResult::malformed;
    // Any flag bit besides kFlagHeartbeat, a nonzero reserved byte or a length above
    // KIVO_PMX_BODY_MAX is malformed, so a reader never waits for a body it could not hold.
    if (m0 != kMagic0 || m1 != kMagic1 || version != kVersion || protocol != KIVO_PROTOCOL_PMX ||
        reserved1 != 0 || reserved2 != 0 || (flags & ~kFlagHeartbeat) != 0 || length > KIVO_PMX_BODY_MAX)
        return HeaderResult::malformed;
    h.flags = flags;
    h.bodyLength = length;
    h.type = type;
    if (h.heartbeat() && length != 0) return HeaderResult::malformed;
    // out is written only on ok; after needMore or malformed it keeps whatever it held before.
    out = h;
    return HeaderResult::ok;
}

void writeHeader(const FrameHeader &h, std::span<uint8_t, kHeaderSize> out) {
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = kVersion;
    out[3] = h.flags;
    // Big-endian, as readHeader expects: a body length of 0x00012345 becomes the bytes 00 01 23
    // 45.
    out[4] = static_cast<uint8_t>(h.bodyLength >> 24);
    out[5] = static_cast<uint8_t>(h.bodyLength >> 16);
    out[6] = static_cast<uint8_t>(h.bodyLength >> 8);
    out[7] = static_cast<uint8_t>(h.bodyLength);
    out[8] = KIVO_PROTOCOL_PMX;
    out[9] = 0;
    out[KIVO_PMX_TYPE_OFFSET] = h.type;
    out[11] = 0;
    for (size_t i = 0; i < h.extra.size(); ++i) out[KIVO_PMX_EXTRA_OFFSET + i] = h.extra[i];
}

std::array<uint8_t, kHeaderSize> heartbeatFrame(uint8_t type,
                                                const std::array<uint8_t, KIVO_PMX_EXTRA_SIZE> &extra) {
    FrameHeader h;
    h.flags = kFlagHeartbeat;
    h.type = type;
    h.extra = extra;
    std::array<uint8_t, kHeaderSize> frame{};
    writeHeader(h, frame);
    return frame;
}

}  // namespace linkfw
