#include "address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <string>
#include <string_view>

#include "platform/socket.h"

namespace platform {

namespace detail {

Address fromIPv4(const void *fourOctets) {
    Address out;
    out.family = kIPv4;
    std::memcpy(out.bytes, fourOctets, 4);
    return out;
}

Address fromIPv6(const void *sixteenOctets) {
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto *octets = static_cast<const unsigned char *>(sixteenOctets);
    if (std::memcmp(octets, kMappedPrefix, sizeof kMappedPrefix) == 0) return fromIPv4(octets + 12);
    Address out;
    out.family = kIPv6;
    std::memcpy(out.bytes, octets, 16);
    return out;
}

}  // namespace detail

namespace {

using detail::Address;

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
    // INET6_ADDRSTRLEN counts the terminating NUL, so a literal that long cannot be an address;
    // the copy gives inet_pton its NUL-terminated text.
    if (literal.empty() || literal.size() >= INET6_ADDRSTRLEN) return false;
    const std::string text(literal);
    if (socketsStartup() != 0) return false;
    in_addr v4{};
    if (isDottedQuad(literal) && ::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out = detail::fromIPv4(&v4);
        return true;
    }
    // Without a colon it cannot be IPv6, so shorthand such as "127.1" is not retried there.
    if (text.find(':') == std::string::npos) return false;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        out = detail::fromIPv6(&v6);
        return true;
    }
    return false;
}

bool isLoopback(const Address &a) {
    static const unsigned char kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (a.family == detail::kIPv4) return a.bytes[0] == 127;
    return std::memcmp(a.bytes, kIPv6Loopback, 16) == 0;
}

}  // namespace

AddressKind classifyAddress(std::string_view literal) {
    Address a;
    if (!parseAddress(literal, a)) return AddressKind::notAnAddress;
    if (isLoopback(a)) return AddressKind::loopback;
    // Interfaces come and go (DHCP, VPN): asked each time rather than remembered.
    return detail::isInterfaceAddress(a) ? AddressKind::thisMachine : AddressKind::other;
}

}  // namespace platform
