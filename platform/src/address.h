// Telling this machine's addresses from others, shared by both systems' socket code: the address
// forms and their comparison are the same everywhere; only the list of this machine's interfaces
// is asked of the system (socket_posix.cpp, socket_extra_win32.cpp).
#pragma once

#include <cstring>

namespace platform::detail {

inline constexpr int kIPv4 = 4;
inline constexpr int kIPv6 = 6;

// An address in one form for comparisons: IPv4, or IPv6 (IPv4-mapped IPv6 becomes IPv4).
struct Address {
    int family = 0;
    unsigned char bytes[16] = {};

    bool operator==(const Address &o) const {
        const size_t n = family == kIPv4 ? 4 : 16;
        return family == o.family && std::memcmp(bytes, o.bytes, n) == 0;
    }
};

Address fromIPv4(const void *fourOctets);
Address fromIPv6(const void *sixteenOctets);

// Whether one of this machine's interfaces holds the address; asked of the system each time.
bool isInterfaceAddress(const Address &wanted);

}  // namespace platform::detail
