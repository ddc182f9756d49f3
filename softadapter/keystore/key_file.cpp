#include "keystore/key_file.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "derkit/derkit.h"
#include "platform/atomic_file.h"
#include "platform/byte_reader.h"
#include "platform/read_file.h"

namespace softkey {

namespace {

void putU32LE(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool readU32LE(platform::ByteReader &reader, uint32_t &out) {
    std::span<const uint8_t> b;
    if (!reader.readBytes(4, b)) return false;
    out = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
}

}  // namespace

uint32_t key_checksum(std::span<const uint8_t> payload) {
    uint32_t sum = 0;
    for (size_t i = 0; i < payload.size(); i += 4) {
        uint32_t word = 0;
        for (size_t j = 0; j < 4 && i + j < payload.size(); ++j) word |= uint32_t{payload[i + j]} << (8 * j);
        sum ^= word;
    }
    return sum;
}

std::string encodeKeyFile(std::span<const uint8_t, kPayloadSize> payload) {
    uint8_t record[kRecordSize];
    putU32LE(record, kRecordSize - 4);
    putU32LE(record + 4, key_checksum(payload));
    std::copy(payload.begin(), payload.end(), record + 8);
    char text[2 * (kRecordSize - 4) + 8] = {};
    base64_encode(record, kRecordSize, text);
    return std::string(text);
}

int32_t decodeKeyFile(std::string_view line, std::vector<uint8_t> &payload) {
    // The base64 decoder wants a terminated text and room for 3 octets per 4 characters.
    const std::string text(line.substr(0, line.find('\0')));
    std::vector<uint8_t> record(3 * (text.size() / 4) + 3);
    uint32_t decoded = 0;
    if (base64_decode(text.c_str(), record.data(), &decoded) != 0 || decoded > record.size())
        return kFileDamaged;

    platform::ByteReader reader(record.data(), decoded);
    uint32_t length = 0, checksum = 0;
    if (!readU32LE(reader, length) || !readU32LE(reader, checksum)) return kFileDamaged;
    if (length != decoded - 4) return kFileDamaged;
    std::span<const uint8_t> body;
    if (!reader.readBytes(length - 4, body) || key_checksum(body) != checksum) return kFileDamaged;
    payload.assign(body.begin(), body.end());
    return 0;
}

int32_t fss_writefile(const std::string &path, std::span<const uint8_t, kPayloadSize> payload) {
    try {
        const std::string text = encodeKeyFile(payload);
        return platform::replaceFileAtomically(path, std::string_view(text), kKeyFileMode) == 0 ? 0
                                                                                               : kFileUnreadable;
    } catch (const std::bad_alloc &) {
        return kFileUnreadable;
    }
}

int32_t fss_readfile(const std::string &path, std::vector<uint8_t> *payload, uint32_t *len) {
    try {
        // The first line (its line break included), at most kMaxLineChars characters of it.
        std::string head;
        if (!platform::readFileHead(path.c_str(), kMaxLineChars, head) || head.empty()) return kFileUnreadable;
        const size_t lineEnd = head.find('\n');
        if (lineEnd != std::string::npos) head.resize(lineEnd + 1);

        std::vector<uint8_t> body;
        const int32_t rc = decodeKeyFile(head, body);
        OPENSSL_cleanse(head.data(), head.size());
        if (rc != 0) return rc;
        if (len) *len = static_cast<uint32_t>(body.size());
        if (payload) *payload = std::move(body);
        return 0;
    } catch (const std::bad_alloc &) {
        return kFileUnreadable;
    }
}

}  // namespace softkey
