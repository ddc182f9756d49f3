/*
 * Turns a 96-octet payload into the base64 text of a key-file record and back, refusing records
 * whose length field or checksum disagree. fss_writefile encodes the payload and replaces the file
 * atomically. fss_readfile keeps only the first line, decodes it through decodeKeyFile and then
 * wipes its copy of the text. Allocation failure becomes kFileUnreadable in both.
 */
#include "keystore/key_file.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/read_file.h"

namespace softkey {

uint32_t key_checksum(std::span<const uint8_t> payload) {
    uint32_t sum = 0;
    for (size_t i = 0; i < payload.size(); i += 4) {
        uint32_t word = 0;
        // Example: the octets 01 02 03 04 05 make the words 0x04030201 and 0x00000005, so the sum
        // is 0x04030204.
        for (size_t j = 0; j < 4 && i + j < payload.size(); ++j) word |= uint32_t{payload[i + j]} << (8 * j);
        sum ^= word;
    }
    return sum;
}

std::string encodeKeyFile(std::span<const uint8_t, kPayloadSize> payload) {
    uint8_t record[kRecordSize];
    platform::ByteWriter w(record, sizeof record);
    // The length field counts the octets after itself: 104 - 4 = 100.
    w.putU32LE(kRecordSize - 4).putU32LE(key_checksum(payload)).putBytes(payload);
    return platform::base64Encode(w.written());
}

int32_t decodeKeyFile(std::string_view line, std::vector<uint8_t> &payload) {
    // A NUL ends the text, as it always has for these files.
    const std::string_view text = line.substr(0, line.find('\0'));
    std::vector<uint8_t> record(platform::base64DecodeRoom(text, platform::kBase64Groups));
    platform::ByteWriter w(record);
    const auto decoded = platform::base64Decode(text, platform::kBase64Groups, w);
    if (!decoded) return kFileDamaged;

    platform::ByteReader reader(w.written());
    uint32_t length = 0, checksum = 0;
    if (!reader.readU32LE(length) || !reader.readU32LE(checksum)) return kFileDamaged;
    // Both reads succeeded, so at least eight octets decoded. Length is therefore at least 4, and
    // length - 4 below cannot wrap.
    if (length != *decoded - 4) return kFileDamaged;
    std::span<const uint8_t> body;
    if (!reader.readBytes(length - 4, body) || key_checksum(body) != checksum) return kFileDamaged;
    payload.assign(body.begin(), body.end());
    return 0;
}

int32_t fss_writefile(const std::string &path, std::span<const uint8_t, kPayloadSize> payload) {
    try {
        const std::string text = encodeKeyFile(payload);
        return platform::replaceFileAtomically(path, std::string_view(text), kKeyFileMode) == 0
                   ? 0
                   : kFileUnreadable;
    } catch (const std::bad_alloc &) {
        return kFileUnreadable;
    }
}

int32_t fss_readfile(const std::string &path, std::vector<uint8_t> *payload, uint32_t *len) {
    try {
        // The first line (its line break included), at most kMaxLineChars characters of it.
        std::string head;
        if (!platform::readFileHead(path.c_str(), kMaxLineChars, head) || head.empty())
            return kFileUnreadable;
        const size_t lineEnd = head.find('\n');
        if (lineEnd != std::string::npos) head.resize(lineEnd + 1);

        std::vector<uint8_t> body;
        const int32_t rc = decodeKeyFile(head, body);
        // The text is wiped whatever decodeKeyFile returned, because it carries the wrapped
        // private key.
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
