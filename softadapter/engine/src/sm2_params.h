// The SM2 recommended curve (GB/T 32918.5). The curve table keeps the standard's hexadecimal
// texts; the octet forms that the identity prefix Z hashes are derived from the same texts at
// compile time, so there is one source for every constant.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace smengine {

struct CurveEntry {
    std::string_view p, a, b, gx, gy, n;
    unsigned cofactor;
};

inline constexpr CurveEntry kSm2Curve = {
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
    1,
};

using Octets32 = std::array<uint8_t, 32>;

consteval Octets32 hexOctets(std::string_view hex) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        throw "not a hexadecimal digit";
    };
    if (hex.size() != 64) throw "a curve constant has 64 hexadecimal digits";
    Octets32 out{};
    for (size_t i = 0; i < 32; ++i)
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

inline constexpr Octets32 kSm2P = hexOctets(kSm2Curve.p);
inline constexpr Octets32 kSm2A = hexOctets(kSm2Curve.a);
inline constexpr Octets32 kSm2B = hexOctets(kSm2Curve.b);
inline constexpr Octets32 kSm2Gx = hexOctets(kSm2Curve.gx);
inline constexpr Octets32 kSm2Gy = hexOctets(kSm2Curve.gy);
inline constexpr Octets32 kSm2N = hexOctets(kSm2Curve.n);

}  // namespace smengine
