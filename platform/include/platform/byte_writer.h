// A bounded writer into a buffer the caller owns (the cipher-machine packet, key-file records,
// hexadecimal and base64 text). A write either fits whole or fails; the first failure sticks, so
// a chain of writes is checked once at its end and nothing after an overflow lands in the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform {

class ByteWriter {
  public:
    ByteWriter() = default;  // no room: every write fails
    explicit ByteWriter(std::span<uint8_t> room) : room_(room) {}
    ByteWriter(void *data, size_t capacity) : room_(static_cast<uint8_t *>(data), data ? capacity : 0) {}

    size_t size() const { return size_; }
    size_t capacity() const { return room_.size(); }
    size_t remaining() const { return overflowed_ ? 0 : room_.size() - size_; }
    bool overflowed() const { return overflowed_; }
    std::span<const uint8_t> written() const { return room_.first(size_); }

    // The next n octets, to be filled in place; an empty span when they do not fit, and the
    // writer stays failed from then on.
    std::span<uint8_t> reserve(size_t n) {
        if (overflowed_ || n > room_.size() - size_) {
            overflowed_ = true;
            return {};
        }
        const std::span<uint8_t> at = room_.subspan(size_, n);
        size_ += n;
        return at;
    }
    // Marks the writer failed without writing: a value its field cannot express.
    ByteWriter &fail() {
        overflowed_ = true;
        return *this;
    }

    ByteWriter &putU8(uint8_t v) { return putBytes(&v, 1); }
    ByteWriter &putBytes(const void *data, size_t n) {
        if (const auto at = reserve(n); !at.empty()) std::memcpy(at.data(), data, n);
        return *this;
    }
    ByteWriter &putBytes(std::span<const uint8_t> bytes) { return putBytes(bytes.data(), bytes.size()); }
    ByteWriter &putText(std::string_view text) { return putBytes(text.data(), text.size()); }
    ByteWriter &fill(uint8_t v, size_t n) {
        if (const auto at = reserve(n); !at.empty()) std::memset(at.data(), v, n);
        return *this;
    }

    // Unsigned integers of `width` octets (1 to 8); a value that needs more octets fails.
    ByteWriter &putUnsignedBE(uint64_t v, size_t width) { return putUnsigned(v, width, true); }
    ByteWriter &putUnsignedLE(uint64_t v, size_t width) { return putUnsigned(v, width, false); }
    ByteWriter &putU16BE(uint16_t v) { return putUnsignedBE(v, 2); }
    ByteWriter &putU32BE(uint32_t v) { return putUnsignedBE(v, 4); }
    ByteWriter &putU32LE(uint32_t v) { return putUnsignedLE(v, 4); }

    // Digits of a fixed width (1 to 16), zeros in front, upper-case for hexadecimal, as the wire
    // protocol's count fields are written; a value with more digits than the width fails.
    ByteWriter &putDecimal(uint64_t v, size_t width) { return putDigits(v, width, 10); }
    ByteWriter &putHex(uint64_t v, size_t width) { return putDigits(v, width, 16); }

  private:
    ByteWriter &putUnsigned(uint64_t v, size_t width, bool bigEndian) {
        if (width == 0 || width > 8 || (width < 8 && (v >> (8 * width)) != 0)) return fail();
        const auto at = reserve(width);
        for (size_t i = 0; i < at.size(); ++i)
            at[bigEndian ? width - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    ByteWriter &putDigits(uint64_t v, size_t width, unsigned base) {
        if (width == 0 || width > 16) return fail();
        uint8_t digits[16];
        for (size_t i = width; i > 0; --i, v /= base)
            digits[i - 1] = static_cast<uint8_t>("0123456789ABCDEF"[v % base]);
        if (v != 0) return fail();
        return putBytes(digits, width);
    }

    std::span<uint8_t> room_;
    size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace platform
