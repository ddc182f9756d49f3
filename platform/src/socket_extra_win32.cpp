// The Windows side of non-blocking sockets and of telling this machine's addresses from others.
#include "platform/socket.h"

#include "address.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {

bool lastErrorWouldBlock() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

// What a receive on a non-blocking socket reports when nothing is there, the nearest thing to
// EAGAIN; a blocking socket's own time-out reports WSAETIMEDOUT, which lastErrorWasTimeout takes too.
int timeoutErrorCode() {
    return WSAEWOULDBLOCK;
}

int setNonBlocking(socket_t s) {
    u_long on = 1;
    return ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0 ? 0 : -1;
}

bool detail::isInterfaceAddress(const detail::Address &wanted) {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the two calls; a few tries settle it.
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return false;
    for (auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter;
         adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS *u = adapter->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr *sa = u->Address.lpSockaddr;
            if (!sa) continue;
            detail::Address a;
            if (sa->sa_family == AF_INET) {
                a = detail::fromIPv4(&reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
            } else if (sa->sa_family == AF_INET6) {
                a = detail::fromIPv6(&reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr);
            } else {
                continue;
            }
            if (a == wanted) return true;
        }
    }
    return false;
}

}  // namespace platform
