// Making, checking and replacing the TCP connection to the machine. The library keeps no table of
// connections: the caller holds the descriptor.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

#include "private_profile.h"
#include "wire.h"
#include "zelapi/zel_api.h"

#include "platform/socket.h"

namespace zel {

namespace {

constexpr size_t kMaxDirectory = 260;

int32_t connectOne(const char *ip, int32_t port, int32_t timeoutSeconds, int32_t *sock) {
    if (port < 0 || port > 65535) return kErrNetwork;
    platform::socketsStartup();
    platform::Socket s(platform::tcpSocket());
    if (!s.valid()) return kErrNetwork;
    // A negative wait would mean "for ever" to the platform; the machine gets no wait at all.
    int ms = timeoutSeconds <= 0 ? 0 : (timeoutSeconds > INT_MAX / 1000 ? INT_MAX : timeoutSeconds * 1000);
    if (const int left = callTimeLeftMs(); left >= 0) {
        if (left == 0) return kErrNetwork;
        ms = std::min(ms, left);
    }
    if (platform::connectWithTimeout(s.get(), ip, static_cast<uint16_t>(port), ms) !=
        platform::ConnectResult::ok)
        return kErrNetwork;
    // Without a receive time-out a machine that stops answering would hold its caller for ever.
    if (const int recvSeconds = recvTimeoutSeconds(); recvSeconds > 0)
        platform::setRecvTimeout(s.get(), recvSeconds > INT_MAX / 1000 ? INT_MAX : recvSeconds * 1000);
    *sock = static_cast<int32_t>(s.release());
    return 0;
}

std::optional<DeviceProfile> loadDeviceProfile() {
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();
    if (ec || dir.empty() || dir.size() > kMaxDirectory) return std::nullopt;
    const auto profile = PrivateProfile::load(dir + "/ZEL_Device.ini");
    if (!profile) return std::nullopt;
    return readDeviceProfile(*profile);
}

int32_t connectFromProfile(int32_t *sock) {
    const auto device = loadDeviceProfile();
    if (!device) return kErrNetwork;
    if (connectOne(device->ip.c_str(), device->port, device->timeout, sock) == 0) return 0;
    return connectOne(device->ipSpare.c_str(), device->port, device->timeout, sock);
}

void closeDescriptor(int32_t sock) {
    if (sock >= 0) platform::closeSocket(static_cast<platform::socket_t>(sock));
}

// Keeps a live connection; otherwise connects anew before closing the dead one, so the caller
// always ends with either a working descriptor or -1, never a number that may since have been
// handed to another connection.
template <typename Connect>
int32_t replaceIfDead(int32_t *sock, Connect connect) {
    if (ZEL_Heart_Beat(*sock) == 0) return 0;
    int32_t fresh = -1;
    const int32_t rc = connect(&fresh);
    closeDescriptor(*sock);
    if (rc != 0) {
        *sock = -1;
        return kErrNetwork;
    }
    *sock = fresh;
    return 1;
}

}  // namespace

}  // namespace zel

using namespace zel;

extern "C" {

ZEL_API int32_t ZEL_Connect(const char *ip, int32_t port, int32_t /*reserved*/, int32_t timeout,
                            int32_t *sock) {
    if (!ip || !sock) return kErrNull;
    return connectOne(ip, port, timeout, sock);
}

ZEL_API int32_t ZEL_Connect_Ini(int32_t *sock) {
    if (!sock) return kErrNull;
    return connectFromProfile(sock);
}

ZEL_API int32_t ZEL_Disconnect(int32_t sock) {
    if (sock < 0) return -1;
    platform::closeSocket(static_cast<platform::socket_t>(sock));
    return 0;
}

ZEL_API int32_t ZEL_Heart_Beat(int32_t sock) {
    Packet p;
    return p.exchange(sock, kCmdHeartBeat);
}

ZEL_API int32_t ZEL_Connect_Status(int32_t sock) {
    const int32_t rc = ZEL_Heart_Beat(sock);
    if (rc == 0) return 1;
    if (rc == kErrNetwork || rc == kErrClosed || rc == kErrTimeout) return 0;
    return -1;
}

ZEL_API int32_t ZEL_ReConnect(const char *ip, int32_t port, int32_t timeout, int32_t *sock) {
    if (!ip || !sock) return kErrNull;
    return replaceIfDead(sock, [&](int32_t *fresh) { return connectOne(ip, port, timeout, fresh); });
}

ZEL_API int32_t ZEL_ReConnect_Ini(int32_t *sock) {
    if (!sock) return kErrNull;
    return replaceIfDead(sock, [](int32_t *fresh) { return connectFromProfile(fresh); });
}

ZEL_API int32_t ZEL_ReSet_Ini(int32_t *sock) {
    if (!sock) return kErrNull;
    closeDescriptor(*sock);
    *sock = -1;
    return connectFromProfile(sock) == 0 ? 0 : kErrNetwork;
}

ZEL_API int32_t ZEL_Reset(const char *ip, int32_t port, int32_t timeout, int32_t *sock) {
    if (!sock) return kErrNull;
    closeDescriptor(*sock);
    *sock = -1;
    if (!ip) return kErrNull;
    return connectOne(ip, port, timeout, sock);
}

ZEL_API int32_t ZEL_SetDebug_Mode(void) {
    enableDebugMode();
    return 0;
}

ZEL_API int32_t ZEL_Set_RecvTimeout(int32_t seconds) {
    if (seconds < 0) return kErrLength;
    setRecvTimeoutSeconds(seconds);
    return 0;
}

ZEL_API int32_t ZEL_Get_RecvTimeout(void) {
    return recvTimeoutSeconds();
}

ZEL_API int32_t ZEL_Set_Deadline(int32_t milliseconds) {
    if (milliseconds < 0) return kErrLength;
    setCallDeadline(milliseconds);
    return 0;
}

ZEL_API int32_t ZEL_Connect_Stale(int32_t sock) {
    if (sock < 0) return 1;
    // Between exchanges the machine sends nothing: anything to read now is its close, an error, or
    // the late answer to a call that gave up, and the next reply would not be the next request's.
    return platform::waitReadable(static_cast<platform::socket_t>(sock), 0) != 0 ? 1 : 0;
}

}  // extern "C"
