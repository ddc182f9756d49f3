// One request/response exchange with the machine, the body field encoders and the library-wide
// state (serial counter, debug flag, receive time-out), and the calling thread's deadline.
#include "wire.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/deleters.h"
#include "platform/hex.h"
#include "platform/socket.h"

namespace zel {

namespace {

std::atomic<uint16_t> g_serial{0};
std::atomic<bool> g_debug{false};
constexpr int kDefaultRecvTimeout = 30;
std::atomic<int> g_recvTimeout{-1};  // -1: not read from the environment yet

// Per thread rather than per socket: the caller that owns a budget (the adapter, holding the
// connection's lock) is the thread making the calls, and the library keeps no table of sockets.
using Clock = std::chrono::steady_clock;
thread_local bool t_hasDeadline = false;
thread_local Clock::time_point t_deadline;

constexpr std::string_view kDefaultUserId = "1234567812345678";

int32_t transportError(long rc) {
    if (rc == 0) return kErrClosed;
    return platform::lastErrorWasTimeout() ? kErrTimeout : kErrNetwork;
}

int32_t sendAll(int32_t sock, const uint8_t *data, size_t size) {
    while (size > 0) {
        const long n = platform::sendSome(static_cast<platform::socket_t>(sock), data, size);
        if (n <= 0) return transportError(n);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Under a deadline, waits for the next octets no longer than what is left of it; the socket's own
// receive time-out applies to each read, not to the exchange as a whole.
int32_t awaitReadable(int32_t sock) {
    const int left = callTimeLeftMs();
    if (left < 0) return 0;
    if (left == 0) return kErrTimeout;
    const int ready = platform::waitReadable(static_cast<platform::socket_t>(sock), left);
    if (ready == 0) return kErrTimeout;
    return ready < 0 ? kErrNetwork : 0;
}

int32_t recvAll(int32_t sock, uint8_t *data, size_t size) {
    while (size > 0) {
        if (const int32_t rc = awaitReadable(sock); rc != 0) return rc;
        const long n = platform::recvSome(static_cast<platform::socket_t>(sock), data, size);
        if (n <= 0) return transportError(n);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// The dump keeps the frame's shape but never the secrets it carries: a blanked body keeps its
// length so the file still shows what was exchanged.
void dumpPacket(const char *name, std::span<const uint8_t> packet, size_t keepPrefix, bool secret) {
    std::array<uint8_t, kBufferSize> copy;
    std::memcpy(copy.data(), packet.data(), packet.size());
    if (secret && packet.size() > keepPrefix)
        std::memset(copy.data() + keepPrefix, 0, packet.size() - keepPrefix);
    common::FilePtr f(std::fopen(name, "w+b"));
    if (f) std::fwrite(copy.data(), 1, packet.size(), f.get());
    OPENSSL_cleanse(copy.data(), packet.size());
}

}  // namespace

uint16_t nextSerial() {
    return g_serial.fetch_add(1, std::memory_order_relaxed);
}
bool debugMode() {
    return g_debug.load(std::memory_order_relaxed);
}
void enableDebugMode() {
    g_debug.store(true, std::memory_order_relaxed);
}

int recvTimeoutSeconds() {
    int v = g_recvTimeout.load();
    if (v >= 0) return v;
    v = kDefaultRecvTimeout;
    if (const char *env = std::getenv("ZEL_RECV_TIMEOUT")) {
        char *end = nullptr;
        const long parsed = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && parsed >= 0 && parsed <= 86400) v = static_cast<int>(parsed);
    }
    int expected = -1;
    g_recvTimeout.compare_exchange_strong(expected, v);
    return g_recvTimeout.load();
}

void setRecvTimeoutSeconds(int seconds) {
    g_recvTimeout.store(seconds);
}

void setCallDeadline(int milliseconds) {
    t_hasDeadline = milliseconds > 0;
    if (t_hasDeadline) t_deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
}

int callTimeLeftMs() {
    if (!t_hasDeadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t_deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

Packet::~Packet() {
    OPENSSL_cleanse(buf_.data(), buf_.size());
}

Packet &Packet::digits(long v, size_t width, int base) {
    // A negative count is one the field cannot say either: no packet can carry it.
    if (v < 0)
        body_.fail();
    else if (base == 16)
        body_.putHex(static_cast<uint64_t>(v), width);
    else
        body_.putDecimal(static_cast<uint64_t>(v), width);
    return *this;
}

Packet &Packet::b2(long v) {
    if (v < 0 || v > 0xFFFF)
        body_.fail();
    else
        body_.putU16BE(static_cast<uint16_t>(v));
    return *this;
}

Packet &Packet::keyField(std::string_view label, std::string_view usage) {
    if (label.size() > kMaxLabel) {
        body_.fail();
        return *this;
    }
    return fill('0', kMaxLabel - label.size()).text(label).text(usage).text("00000001");
}

Packet &Packet::externalKeyField() {
    return text("999999999999999999999999999");
}

Packet &Packet::keyBlock(const char *hex) {
    return d4(68).hexAsBytes(hex, 68);
}

Packet &Packet::defaultUserId() {
    return d2(16).text(kDefaultUserId);
}

Packet &Packet::hexAsBytes(const char *hex, size_t octets) {
    platform::hexDecode(std::string_view(hex, 2 * octets), platform::kHexMachine, body_);
    return *this;
}

int32_t Packet::exchange(int32_t sock, CommandCode code, unsigned secrecy) {
    const size_t length = body_.size() + 10;
    const uint16_t serial = nextSerial();
    if (body_.overflowed() || length > kMaxRequestLength) return kErrPacket;
    buf_[0] = static_cast<uint8_t>(length >> 8);
    buf_[1] = static_cast<uint8_t>(length);
    buf_[8] = static_cast<uint8_t>(serial >> 8);
    buf_[9] = static_cast<uint8_t>(serial);
    buf_[10] = code.first;
    buf_[11] = code.second;
    const size_t requestSize = length + 2;
    // A budget already spent sends nothing, so the connection stays in step.
    if (callTimeLeftMs() == 0) return kErrTimeout;
    if (debugMode())
        dumpPacket("Send.bin", std::span(buf_.data(), requestSize), kHeaderSize, secrecy & kSecretRequest);
    int32_t rc = sendAll(sock, buf_.data(), requestSize);
    OPENSSL_cleanse(buf_.data(), buf_.size());
    if (rc != 0) return rc;

    if ((rc = recvAll(sock, buf_.data(), 2)) != 0) return rc;
    const size_t replyLength = (static_cast<size_t>(buf_[0]) << 8) | buf_[1];
    if (replyLength > kMaxReplyLength) return kErrPacket;
    if ((rc = recvAll(sock, buf_.data() + 2, replyLength)) != 0) return rc;
    reply_ = replyLength + 2;
    if (debugMode())
        dumpPacket("Recv.bin", std::span(buf_.data(), reply_), kHeaderSize + kStatusSize,
                   secrecy & kSecretReply);

    int32_t status = 0;
    if ((rc = checkReply(std::span(buf_.data(), reply_), serial, code, status)) != 0) return rc;
    return status;
}

platform::ByteReader Packet::fields() const {
    const size_t start = kHeaderSize + kStatusSize;
    return platform::ByteReader(buf_.data() + start, reply_ > start ? reply_ - start : 0);
}

int32_t decodeStatus(CommandCode rc, uint8_t s0, uint8_t s1) {
    const bool binaryCert = rc.first == 0x80 && rc.second > 0x00 && rc.second < 0x21;
    const bool binaryHigh = rc.first == 0x3E && rc.second >= 0x80 && rc.second < 0x90;
    if (binaryCert || binaryHigh) return static_cast<int32_t>((s0 << 8) | s1);
    return (static_cast<int32_t>(s0) - '0') * 16 + (static_cast<int32_t>(s1) - '0');
}

int32_t checkReply(std::span<const uint8_t> packet, uint16_t serial, CommandCode code, int32_t &status) {
    platform::ByteReader r(packet);
    uint16_t length = 0, gotSerial = 0;
    uint8_t c0 = 0, c1 = 0, s0 = 0, s1 = 0;
    if (!r.readU16BE(length) || length > kMaxReplyLength || length != r.remaining()) return kErrPacket;
    // A reply too short to hold its serial, code and status cannot be told apart from noise.
    if (!r.skip(6) || !r.readU16BE(gotSerial) || !r.readU8(c0) || !r.readU8(c1)) return kErrPacket;
    if (gotSerial != serial) return kErrSerial;
    const CommandCode expected = responseCodeFor(code);
    if (c0 != expected.first || c1 != expected.second) return kErrCode;
    if (!r.readU8(s0) || !r.readU8(s1)) return kErrPacket;
    status = decodeStatus(expected, s0, s1);
    return 0;
}

}  // namespace zel
