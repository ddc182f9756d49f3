// The machine's frame: one zeroed 8204-octet buffer per exchange holds the request body while it is
// built and the reply after it arrives. Everything read back from the machine goes through
// platform::ByteReader, so a peer that lies about lengths can only make a call fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"

namespace zel {

inline constexpr size_t kBufferSize = 8204;
inline constexpr size_t kHeaderSize = 12;  // length, reserved, serial, code
inline constexpr size_t kStatusSize = 2;
inline constexpr size_t kMaxRequestLength = 8200;
inline constexpr size_t kMaxReplyLength = 8202;
inline constexpr size_t kChunkSize = 2048;  // SM3 and SM4 data travel in pieces of this size
inline constexpr size_t kMaxLabel = 16;
inline constexpr size_t kKeyHexLength = 136;  // SM2 key text, 68 octets

inline constexpr int32_t kErrNetwork = -1;
inline constexpr int32_t kErrClosed = -2;
inline constexpr int32_t kErrTimeout = -3;
inline constexpr int32_t kErrSerial = -4;
inline constexpr int32_t kErrCode = -5;
inline constexpr int32_t kErrBuffer = -6;
inline constexpr int32_t kErrPacket = -9;
inline constexpr int32_t kErrDigestLength = -25;
inline constexpr int32_t kErrLabelLength = -26;
inline constexpr int32_t kErrNull = -27;
inline constexpr int32_t kErrSelector = -28;
inline constexpr int32_t kErrLength = -29;

struct CommandCode {
    uint8_t first;
    uint8_t second;
};
inline constexpr CommandCode kCmdHeartBeat{0x80, 0x01};

// The machine answers a command with its second octet increased by one.
inline constexpr CommandCode responseCodeFor(CommandCode c) {
    return CommandCode{c.first, static_cast<uint8_t>(c.second + 1)};
}

// Which halves of an exchange carry secrets (private keys, plaintexts, random numbers); their
// bodies are blanked in the debug dumps.
enum Secrecy : unsigned { kNoSecrets = 0, kSecretRequest = 1, kSecretReply = 2 };

class Packet {
  public:
    Packet() = default;
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;
    ~Packet();

    // Body builders. A field that does not fit the buffer, or a count that its field cannot
    // express, marks the packet as too long; the exchange then fails with -9 before sending.
    Packet &bytes(const void *data, size_t size) {
        body_.putBytes(data, size);
        return *this;
    }
    Packet &text(std::string_view s) { return bytes(s.data(), s.size()); }
    Packet &ch(char c) { return bytes(&c, 1); }
    Packet &zeros(size_t n) { return fill('\0', n); }
    Packet &fill(char c, size_t n) {
        body_.fill(static_cast<uint8_t>(c), n);
        return *this;
    }
    Packet &d4(long v) { return digits(v, 4, 10); }
    Packet &d3(long v) { return digits(v, 3, 10); }
    Packet &d2(long v) { return digits(v, 2, 10); }
    Packet &x3(long v) { return digits(v, 3, 16); }
    Packet &b2(long v);
    // Key label right-aligned in 16 characters with '0' in front, usage, "00000001".
    Packet &keyField(std::string_view label, std::string_view usage);
    Packet &externalKeyField();
    // D4 of 68 and the 68 octets of a 136-character key text.
    Packet &keyBlock(const char *hex);
    // D2 of 16 and the SM2 default user ID.
    Packet &defaultUserId();
    Packet &hexAsBytes(const char *hex, size_t octets);

    size_t bodySize() const { return body_.size(); }

    // Runs one exchange. Returns the machine's status (0 success), or a negative library code.
    int32_t exchange(int32_t sock, CommandCode code, unsigned secrecy = kNoSecrets);
    // After a successful exchange: the reply fields after the status.
    platform::ByteReader fields() const;

  private:
    Packet &digits(long v, size_t width, int base);

    std::array<uint8_t, kBufferSize> buf_{};
    // The request body while building; the first failure sticks until the exchange refuses it.
    platform::ByteWriter body_{buf_.data() + kHeaderSize, kBufferSize - kHeaderSize};
    size_t reply_ = 0;  // whole reply length (with its length field) after the exchange
};

// Checks a whole reply packet (length field included) against the request it answers and decodes
// its status. Returns 0 and sets status, or -4, -5 or -9.
int32_t checkReply(std::span<const uint8_t> packet, uint16_t serial, CommandCode code, int32_t &status);
int32_t decodeStatus(CommandCode responseCode, uint8_t s0, uint8_t s1);

// Library-wide state.
uint16_t nextSerial();
bool debugMode();
void enableDebugMode();
int recvTimeoutSeconds();
void setRecvTimeoutSeconds(int seconds);

// The calling thread's deadline (ZEL_Set_Deadline): exchanges and connects started by this thread
// must be over by then. The milliseconds left (0 once it has passed), or -1 when none is set.
void setCallDeadline(int milliseconds);  // 0 lifts it
int callTimeLeftMs();

// Argument helpers shared by the commands.
inline bool labelTooLong(const char *label) {
    for (size_t i = 0; i <= kMaxLabel; ++i)
        if (label[i] == '\0') return false;
    return true;
}
// The length of text up to limit characters, without reading past them.
inline size_t boundedLength(const char *s, size_t limit) {
    size_t n = 0;
    while (n < limit && s[n] != '\0') ++n;
    return n;
}

}  // namespace zel
