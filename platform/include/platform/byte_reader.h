// A bounds-checked reader over untrusted bytes (DER, the cipher-machine wire protocol, key files,
// base64). Every read either succeeds completely and advances, or fails and leaves the reader
// where it was; nothing can read past the end, whatever lengths the bytes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform {

class ByteReader {
  public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const void *data, size_t size) : bytes_(static_cast<const uint8_t *>(data), data ? size : 0) {}
    explicit ByteReader(std::string_view text)
        : bytes_(reinterpret_cast<const uint8_t *>(text.data()), text.size()) {}

    size_t remaining() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const uint8_t *data() const { return bytes_.data(); }
    std::span<const uint8_t> rest() const { return bytes_; }

    bool peekU8(uint8_t &out) const {
        if (bytes_.empty()) return false;
        out = bytes_[0];
        return true;
    }
    bool readU8(uint8_t &out) {
        if (!peekU8(out)) return false;
        bytes_ = bytes_.subspan(1);
        return true;
    }
    // Big-endian unsigned integer of `width` octets (1 to 8).
    bool readUnsignedBE(size_t width, uint64_t &out) {
        if (width == 0 || width > 8 || bytes_.size() < width) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[i];
        out = v;
        bytes_ = bytes_.subspan(width);
        return true;
    }
    // Little-endian, as the key files store their lengths and checksums.
    bool readUnsignedLE(size_t width, uint64_t &out) {
        if (width == 0 || width > 8 || bytes_.size() < width) return false;
        uint64_t v = 0;
        for (size_t i = width; i > 0; --i) v = (v << 8) | bytes_[i - 1];
        out = v;
        bytes_ = bytes_.subspan(width);
        return true;
    }
    bool readU16BE(uint16_t &out) { return readInto(2, out); }
    bool readU32BE(uint32_t &out) { return readInto(4, out); }
    bool readU32LE(uint32_t &out) {
        uint64_t v;
        if (!readUnsignedLE(4, v)) return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    // A view of the next n octets.
    bool readBytes(size_t n, std::span<const uint8_t> &out) {
        if (bytes_.size() < n) return false;
        out = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return true;
    }
    // Copies the next n octets into dst (which must hold n octets).
    bool copyBytes(size_t n, void *dst) {
        if (bytes_.size() < n) return false;
        if (n) std::memcpy(dst, bytes_.data(), n);
        bytes_ = bytes_.subspan(n);
        return true;
    }
    // A reader limited to the next n octets.
    bool readReader(size_t n, ByteReader &out) {
        std::span<const uint8_t> view;
        if (!readBytes(n, view)) return false;
        out = ByteReader(view);
        return true;
    }
    bool skip(size_t n) {
        if (bytes_.size() < n) return false;
        bytes_ = bytes_.subspan(n);
        return true;
    }
    // Decimal or hexadecimal digits of a fixed width, as the wire protocol's count fields use.
    bool readDecimal(size_t width, uint64_t &out) { return readDigits(width, 10, out); }
    bool readHex(size_t width, uint64_t &out) { return readDigits(width, 16, out); }

  private:
    template <typename T>
    bool readInto(size_t width, T &out) {
        uint64_t v;
        if (!readUnsignedBE(width, v)) return false;
        out = static_cast<T>(v);
        return true;
    }
    bool readDigits(size_t width, unsigned base, uint64_t &out) {
        if (width == 0 || width > 16 || bytes_.size() < width) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint8_t c = bytes_[i];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                return false;
            v = v * base + d;
        }
        out = v;
        bytes_ = bytes_.subspan(width);
        return true;
    }

    std::span<const uint8_t> bytes_;
};

}  // namespace platform
