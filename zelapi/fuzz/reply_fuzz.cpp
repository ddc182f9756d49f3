// Feeds arbitrary bytes to the reply side of the library: the frame check, then each reader of
// reply fields with caller buffers of exact size, so that any write past a capacity or read past
// the packet is caught by the sanitizers.
//
// Input: octet 0 picks the reader, octet 1 the caller's capacity, the rest is a whole reply packet
// (length field first) as the machine would send it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "replies.h"
#include "wire.h"

namespace {

using platform::ByteReader;

void readFields(uint8_t which, size_t cap, ByteReader r) {
    std::vector<uint8_t> out(cap);
    std::vector<uint8_t> out2(cap);
    std::vector<uint8_t> kcv(16);
    int32_t n = static_cast<int32_t>(cap), m = static_cast<int32_t>(cap);
    auto *text = reinterpret_cast<char *>(out.data());
    auto *text2 = reinterpret_cast<char *>(out2.data());
    size_t count = 0;
    switch (which % 13) {
        case 0:
            zel::readCounted(r, zel::CountField::d4, out.data(), &n);
            break;
        case 1:
            zel::readCounted(r, zel::CountField::x3, out.data(), &n);
            break;
        case 2:
            zel::readCounted(r, zel::CountField::b2, out.data(), &n);
            break;
        case 3:
            zel::readFixed(r, 82, out.data(), &n);
            break;
        case 4:
            zel::readPublicKey(r, text, &n);
            break;
        case 5:
            zel::readTokenAndCheckValue(r, which & 0x80, text, &n, kcv.data());
            break;
        case 6:
            zel::readSessionKey(r, text, &n, text2, &m, kcv.data());
            break;
        case 7:
            zel::readDataAndToken(r, out.data(), &n, text2, &m, kcv.data());
            break;
        case 8:
            zel::readKeyPair(r, text, &n, text2, &m);
            break;
        case 9:
            zel::readHashState(r, out.data(), cap, count);
            break;
        case 10: {
            std::vector<uint8_t> digest(32);
            zel::readDigest(r, digest.data());
            break;
        }
        case 11:
            zel::readSymChunk(r, out.data(), cap, count);
            break;
        case 12: {
            std::vector<char> block(2 * (cap % 256));
            zel::readRandomBlock(r, cap % 256, block.data());
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t which = data[0];
    const size_t cap = static_cast<size_t>(data[1]) * 17;
    const std::span<const uint8_t> packet(data + 2, size - 2);

    // The frame check, against the serial and code the packet itself claims (so that fuzzing
    // reaches past it) and against fixed ones.
    int32_t status = 0;
    const uint16_t serial = packet.size() >= 10 ? static_cast<uint16_t>((packet[8] << 8) | packet[9]) : 0;
    const zel::CommandCode code = packet.size() >= 12
                                      ? zel::CommandCode{packet[10], static_cast<uint8_t>(packet[11] - 1)}
                                      : zel::CommandCode{'7', '4'};
    zel::checkReply(packet, 0, zel::CommandCode{0x80, 0x01}, status);
    if (zel::checkReply(packet, serial, code, status) != 0 || status != 0) return 0;
    readFields(which, cap, ByteReader(packet.subspan(14)));
    return 0;
}
