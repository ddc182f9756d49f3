/*
 * Decodes reply fields from a platform::ByteReader into caller buffers, taking them in the order
 * they arrive. Counts come as four decimal digits, three hex digits or a big-endian 16-bit value.
 * Each reader checks the announced length against the caller's capacity, failing with kErrBuffer,
 * and then reads the octets, failing with kErrPacket when they did not all arrive. An int32_t
 * count holds the capacity on entry and the octets written on success, and it is left untouched on
 * failure.
 */
#include "replies.h"

#include <cstring>
#include <span>

#include "platform/hex.h"
#include "wire.h"

namespace zel {

namespace {

// A zero or negative capacity counts as zero, so any non-empty field then fails with kErrBuffer.
size_t capacityOf(const int32_t *count) {
    return *count > 0 ? static_cast<size_t>(*count) : 0;
}

bool readCount(platform::ByteReader &r, CountField kind, size_t &n) {
    uint64_t v = 0;
    bool ok = false;
    switch (kind) {
        case CountField::d4:
            ok = r.readDecimal(4, v);
            break;
        case CountField::x3:
            ok = r.readHex(3, v);
            break;
        case CountField::b2: {
            uint16_t b = 0;
            ok = r.readU16BE(b);
            v = b;
            break;
        }
    }
    // n is assigned even when reading failed, so callers must test the result first.
    n = static_cast<size_t>(v);
    return ok;
}

// Checks n octets against a capacity and what arrived, then hands back a view of them.
int32_t take(platform::ByteReader &r, size_t n, size_t capacity, std::span<const uint8_t> &view) {
    // Capacity is tested first, so a buffer that is too small reports kErrBuffer even when the
    // packet is also short.
    if (n > capacity) return kErrBuffer;
    if (!r.readBytes(n, view)) return kErrPacket;
    return 0;
}

}  // namespace

int32_t readCounted(platform::ByteReader &r, CountField kind, uint8_t *out, int32_t *count) {
    size_t n = 0;
    if (!readCount(r, kind, n)) return kErrPacket;
    std::span<const uint8_t> view;
    if (int32_t rc = take(r, n, capacityOf(count), view)) return rc;
    if (n) std::memcpy(out, view.data(), n);
    *count = static_cast<int32_t>(n);
    return 0;
}

int32_t readFixed(platform::ByteReader &r, size_t n, uint8_t *out, int32_t *count) {
    std::span<const uint8_t> view;
    if (int32_t rc = take(r, n, capacityOf(count), view)) return rc;
    std::memcpy(out, view.data(), n);
    *count = static_cast<int32_t>(n);
    return 0;
}

int32_t readPublicKey(platform::ByteReader &r, char *out, int32_t *count) {
    size_t n = 0;
    if (!readCount(r, CountField::d4, n)) return kErrPacket;
    std::span<const uint8_t> view;
    // The capacity must also hold the 8-character prefix written before the n octets of the key.
    if (n + 8 > capacityOf(count)) return kErrBuffer;
    if (!r.readBytes(n, view)) return kErrPacket;
    std::memcpy(out, "03420004", 8);
    if (n) std::memcpy(out + 8, view.data(), n);
    *count = static_cast<int32_t>(n + 8);
    return 0;
}

int32_t readTokenAndCheckValue(platform::ByteReader &r, bool allowLong, char *token, int32_t *tokenLen,
                               uint8_t *kcv) {
    uint8_t first = 0;
    if (!r.peekU8(first)) return kErrPacket;
    // A token starting with 'L' is taken as 65 octets only where allowLong permits; otherwise 33
    // octets are taken. Sixteen check-value octets follow it.
    const size_t n = (allowLong && first == 'L') ? 65 : 33;
    if (n > capacityOf(tokenLen)) return kErrBuffer;
    std::span<const uint8_t> tok, check;
    if (!r.readBytes(n, tok) || !r.readBytes(16, check)) return kErrPacket;
    std::memcpy(token, tok.data(), n);
    // The NUL is added only when the buffer has room past the token, and *tokenLen never counts
    // it.
    if (capacityOf(tokenLen) > n) token[n] = '\0';
    std::memcpy(kcv, check.data(), 16);
    *tokenLen = static_cast<int32_t>(n);
    return 0;
}

int32_t readSessionKey(platform::ByteReader &r, char *cipherHex, int32_t *hexLen, char *token,
                       int32_t *tokenLen, uint8_t *kcv) {
    size_t n = 0;
    if (!readCount(r, CountField::d4, n)) return kErrPacket;
    std::span<const uint8_t> cipher;
    // The cipher arrives as n octets but is handed back as 2 * n hex characters, so the capacity
    // check uses 2 * n.
    if (2 * n > capacityOf(hexLen)) return kErrBuffer;
    if (!r.readBytes(n, cipher)) return kErrPacket;
    // The token and check value follow the cipher, and only 33-octet tokens are accepted here.
    if (int32_t rc = readTokenAndCheckValue(r, false, token, tokenLen, kcv)) return rc;
    platform::ByteWriter hex(cipherHex, 2 * n);
    platform::hexEncode(cipher, hex);
    *hexLen = static_cast<int32_t>(2 * n);
    return 0;
}

int32_t readDataAndToken(platform::ByteReader &r, uint8_t *data, int32_t *dataLen, char *token,
                         int32_t *tokenLen, uint8_t *kcv) {
    size_t n = 0;
    if (!readCount(r, CountField::d4, n)) return kErrPacket;
    std::span<const uint8_t> view;
    if (int32_t rc = take(r, n, capacityOf(dataLen), view)) return rc;
    // The token is read before the data is copied, so a failure there leaves data and *dataLen
    // unchanged.
    if (int32_t rc = readTokenAndCheckValue(r, true, token, tokenLen, kcv)) return rc;
    if (n) std::memcpy(data, view.data(), n);
    *dataLen = static_cast<int32_t>(n);
    return 0;
}

int32_t readKeyPair(platform::ByteReader &r, char *pri, int32_t *priLen, char *pub, int32_t *pubLen) {
    // Both buffers are checked before any octet is read. Each then gets an 8-character prefix: pri
    // gets 64 octets plus 64 '0' characters, and pub gets 128 octets, 136 characters in each.
    if (capacityOf(priLen) < kKeyHexLength || capacityOf(pubLen) < kKeyHexLength) return kErrBuffer;
    std::span<const uint8_t> d, xy;
    if (!r.readBytes(64, d) || !r.readBytes(128, xy)) return kErrPacket;
    std::memcpy(pri, "00010000", 8);
    std::memcpy(pri + 8, d.data(), 64);
    std::memset(pri + 72, '0', 64);
    std::memcpy(pub, "03420004", 8);
    std::memcpy(pub + 8, xy.data(), 128);
    *priLen = static_cast<int32_t>(kKeyHexLength);
    *pubLen = static_cast<int32_t>(kKeyHexLength);
    return 0;
}

int32_t readHashState(platform::ByteReader &r, uint8_t *state, size_t stateCap, size_t &m) {
    size_t n = 0;
    if (!readCount(r, CountField::d4, n)) return kErrPacket;
    std::span<const uint8_t> view;
    if (int32_t rc = take(r, n, stateCap, view)) return rc;
    if (n) std::memcpy(state, view.data(), n);
    m = n;
    return 0;
}

int32_t readDigest(platform::ByteReader &r, uint8_t *digest) {
    // Exactly 32 octets, copied with no count in front of them.
    return r.copyBytes(32, digest) ? 0 : kErrPacket;
}

int32_t readSymChunk(platform::ByteReader &r, uint8_t *dest, size_t room, size_t &n) {
    uint8_t format = 0;
    // The format octet decides the encoding: '0' means n raw octets, and anything else means 2 * n
    // hex characters decoded into n octets. room is compared with the decoded size.
    if (!r.readU8(format) || !readCount(r, CountField::x3, n)) return kErrPacket;
    if (n > room) return kErrBuffer;
    std::span<const uint8_t> view;
    if (format == '0') {
        if (!r.readBytes(n, view)) return kErrPacket;
        if (n) std::memcpy(dest, view.data(), n);
    } else {
        if (!r.readBytes(2 * n, view)) return kErrPacket;
        platform::ByteWriter bin(dest, n);
        platform::hexDecode(std::string_view(reinterpret_cast<const char *>(view.data()), 2 * n),
                            platform::kHexMachine, bin);
    }
    return 0;
}

int32_t readRandomBlock(platform::ByteReader &r, size_t size, char *out) {
    // The 2 * size hex characters are copied as they arrive, with no NUL.
    return r.copyBytes(2 * size, out) ? 0 : kErrPacket;
}

}  // namespace zel
