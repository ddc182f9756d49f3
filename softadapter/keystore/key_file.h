// The key file of the software key store: one line of 140 base64 characters, no line break,
// holding a 104-octet record
//
//   offset 0   length   uint32 little-endian, always 100 (the octets that follow)
//   offset 4   checksum uint32 little-endian, XOR of the payload as little-endian words
//   offset 8   payload  96 octets: d encrypted under the master key, then x and y
//
// The length and checksum are what tell a damaged or hand-edited file from a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace softkey {

inline constexpr size_t kPayloadSize = 96;
inline constexpr size_t kRecordSize = 8 + kPayloadSize;
inline constexpr size_t kKeyFileChars = 140;
// The reader takes the first line only, and at most this many characters of it.
inline constexpr size_t kMaxLineChars = 65534;

// Key files hold the private keys (wrapped under the master key): owner only.
inline constexpr unsigned kKeyFileMode = 0600;

// Results of the file functions.
inline constexpr int32_t kFileUnreadable = -1;  // cannot be opened or written, empty, no memory
inline constexpr int32_t kFileDamaged = -2;     // length field or checksum wrong

// XOR of the octets taken as little-endian 32-bit words; a short last word is zero-filled.
uint32_t key_checksum(std::span<const uint8_t> payload);

// The file text for a payload (without line terminator).
std::string encodeKeyFile(std::span<const uint8_t, kPayloadSize> payload);

// Checks the record in the first line of a key file and hands back its payload.
// 0, or kFileDamaged when the text does not decode to a record whose length and checksum agree.
int32_t decodeKeyFile(std::string_view line, std::vector<uint8_t> &payload);

// Replaces the file at path with the record of payload, atomically. 0 or kFileUnreadable.
int32_t fss_writefile(const std::string &path, std::span<const uint8_t, kPayloadSize> payload);

// Reads the record at path: 0 with the payload length in *len and, when payload is given, the
// payload; kFileUnreadable or kFileDamaged otherwise.
int32_t fss_readfile(const std::string &path, std::vector<uint8_t> *payload, uint32_t *len);

}  // namespace softkey
