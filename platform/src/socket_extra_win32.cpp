// The Windows side of non-blocking sockets and of telling this machine's addresses from others.
#include "platform/socket.h"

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

namespace {

// An address in one form for comparisons: IPv4, or IPv6 (IPv4-mapped IPv6 becomes IPv4).
struct Address {
    int family = 0;
    unsigned char bytes[16] = {};

    bool operator==(const Address &o) const {
        const size_t n = family == AF_INET ? 4 : 16;
        return family == o.family && std::memcmp(bytes, o.bytes, n) == 0;
    }
};

Address fromIPv6(const in6_addr &a) {
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    Address out;
    if (std::memcmp(a.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        out.family = AF_INET;
        std::memcpy(out.bytes, a.s6_addr + 12, 4);
    } else {
        out.family = AF_INET6;
        std::memcpy(out.bytes, a.s6_addr, 16);
    }
    return out;
}

// Four decimal parts of at most three digits: the one IPv4 form the POSIX inet_pton takes. Some
// Windows versions' inet_pton also take shorthand such as "127.1", which must stay no address.
bool isDottedQuad(std::string_view text) {
    int parts = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else if (c == '.' && digits > 0 && parts < 3) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

bool parseAddress(std::string_view literal, Address &out) {
    if (literal.empty() || literal.size() >= INET6_ADDRSTRLEN) return false;
    const std::string text(literal);
    if (socketsStartup() != 0) return false;
    in_addr v4{};
    if (isDottedQuad(literal) && ::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out.family = AF_INET;
        std::memcpy(out.bytes, &v4, 4);
        return true;
    }
    if (text.find(':') == std::string::npos) return false;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        out = fromIPv6(v6);
        return true;
    }
    return false;
}

bool isLoopback(const Address &a) {
    static const unsigned char kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (a.family == AF_INET) return a.bytes[0] == 127;
    return std::memcmp(a.bytes, kIPv6Loopback, 16) == 0;
}

bool isInterfaceAddress(const Address &wanted) {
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
            Address a;
            if (sa->sa_family == AF_INET) {
                a.family = AF_INET;
                std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, 4);
            } else if (sa->sa_family == AF_INET6) {
                a = fromIPv6(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr);
            } else {
                continue;
            }
            if (a == wanted) return true;
        }
    }
    return false;
}

}  // namespace

AddressKind classifyAddress(std::string_view literal) {
    Address a;
    if (!parseAddress(literal, a)) return AddressKind::notAnAddress;
    if (isLoopback(a)) return AddressKind::loopback;
    // Interfaces come and go (DHCP, VPN): asked each time rather than remembered.
    return isInterfaceAddress(a) ? AddressKind::thisMachine : AddressKind::other;
}

}  // namespace platform
