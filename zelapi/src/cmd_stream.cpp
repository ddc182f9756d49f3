// Operations whose data may exceed one packet: SM3 hashing and symmetric encryption, decryption
// and MAC run in 2048-octet chunks; random numbers come in blocks of 255 octets.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "commands.h"
#include "platform/hex.h"
#include "replies.h"
#include "zelapi/zel_api.h"

namespace zel {

namespace {

// Two-character command codes; textCode turns each pair of characters into the CommandCode that
// exchange sends.
const CommandCode kHash = textCode("76");
const CommandCode kSymmetric = textCode("E0");
const CommandCode kRandom = textCode("Y8");
// A random request asks for at most this many octets, and its reply carries twice as many hex
// characters.
constexpr size_t kRandomBlock = 255;
// Sizes the MAC scratch buffer so that readSymChunk can accept any count a reply announces.
constexpr size_t kMaxChunkOutput = 0xFFF;  // the most an X3 count can announce

// Phase character of chunk index out of chunks: '0' when the data fits one chunk, otherwise '1'
// for the first, '3' for the last and '2' for any between, so three chunks send 1, 2, 3.
char phaseOf(size_t index, size_t chunks) {
    if (chunks == 1) return '0';
    if (index == 0) return '1';
    return index + 1 == chunks ? '3' : '2';
}

// Rounds up: with 2048-octet chunks, 5000 octets take 3 chunks (2048, 2048, 904). A length of zero
// gives zero chunks, which every caller rules out first.
size_t chunkCount(size_t length) {
    return (length + kChunkSize - 1) / kChunkSize;
}

// The first request carries the default user id and either the public key block or a zero count.
// Each later request returns the intermediate state the machine sent for the previous chunk. Only
// the reply to the only or last chunk holds the 32-octet digest, so digest is written once, at the
// end.
int32_t hashChunks(int32_t sock, const char *pubKey, const unsigned char *data, int32_t dataLen,
                   unsigned char *digest) {
    const size_t total = static_cast<size_t>(dataLen);
    const size_t chunks = chunkCount(total);
    // Intermediate hash state carried between chunks; its size bounds what readHashState will
    // accept.
    std::array<uint8_t, kChunkSize> state{};
    size_t stateLen = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t offset = i * kChunkSize;
        // The last chunk takes whatever remains, for example 904 of 5000 octets.
        const size_t len = std::min(kChunkSize, total - offset);
        const char phase = phaseOf(i, chunks);
        Packet p;
        p.ch(phase).d4(static_cast<long>(len)).bytes(data + offset, len);
        if (i == 0) {
            p.defaultUserId();
            if (pubKey)
                p.keyBlock(pubKey);
            else
                p.d4(0);
        } else {
            p.d4(static_cast<long>(stateLen)).bytes(state.data(), stateLen);
        }
        // Any failed exchange ends the hash at once and leaves digest untouched.
        if (int32_t rc = p.exchange(sock, kHash)) return rc;
        auto r = p.fields();
        const int32_t rc = (phase == '1' || phase == '2')
                               ? readHashState(r, state.data(), state.size(), stateLen)
                               : readDigest(r, digest);
        if (rc) return rc;
    }
    return 0;
}

// One symmetric operation: the fields that differ between SM4 encryption, decryption, MAC and the
// other algorithms.
struct SymmetricJob {
    std::string_view operation;  // three characters after the phase
    // Key handle sent as text; only tokenLength octets of it go out.
    const char *token;
    size_t tokenLength;           // octets of the token sent
    std::string_view lastFields;  // padding fields, on the only or last chunk
    bool chained;                 // MAC: a chaining value precedes the data
    // Passed to exchange: the request side for encryption and MAC, and the reply side for
    // decryption and random numbers, that is, the side that carries the plaintext.
    unsigned secrecy;
};

// Runs every chunk; each chunk's output goes to its own place in out (2048 * i), and the count is
// the sum of what the chunks returned. For a MAC, out receives the final chunk's last 16 octets.
int32_t runSymmetric(int32_t sock, const SymmetricJob &job, const unsigned char *data, int32_t dataLen,
                     unsigned char *out, int32_t *outLen) {
    // A zero or negative *outLen gives no room, so any encryption or decryption chunk that returns
    // output fails with kErrBuffer.
    const size_t total = static_cast<size_t>(dataLen);
    const size_t chunks = chunkCount(total);
    const size_t cap = *outLen > 0 ? static_cast<size_t>(*outLen) : 0;
    std::array<uint8_t, kMaxChunkOutput> scratch{};  // a MAC chunk's output
    // Chaining value sent before each MAC chunk: 32 '0' characters for the first chunk, then the
    // hex of the previous chunk's last 16 output octets.
    char chain[32];
    std::memset(chain, '0', sizeof chain);
    size_t written = 0, lastOutput = 0;
    int32_t result = 0;
    // The loop tests result as well as breaking, so the first failure stops the chunks and leaves
    // *outLen as the caller set it.
    for (size_t i = 0; i < chunks && result == 0; ++i) {
        const size_t offset = i * kChunkSize;
        const size_t len = std::min(kChunkSize, total - offset);
        Packet p;
        // Every chunk repeats phase, operation, token and the fixed "00"; only the only or last
        // chunk adds the padding fields.
        p.ch(phaseOf(i, chunks)).text(job.operation).bytes(job.token, job.tokenLength).text("00");
        if (i + 1 == chunks) p.text(job.lastFields);
        if (job.chained) p.bytes(chain, sizeof chain);
        p.x3(static_cast<long>(len)).bytes(data + offset, len);
        if ((result = p.exchange(sock, kSymmetric, job.secrecy)) != 0) break;
        auto r = p.fields();
        size_t n = 0;
        if (job.chained) {
            if ((result = readSymChunk(r, scratch.data(), scratch.size(), n)) != 0) break;
            // A MAC chunk shorter than 16 octets has no chaining value, and the copy after the
            // loop would read before scratch.
            if (n < 16) {
                result = kErrPacket;
                break;
            }
            platform::ByteWriter chainText(chain, sizeof chain);
            platform::hexEncode(std::span<const uint8_t>(scratch.data() + n - 16, 16), chainText);
            lastOutput = n;
        } else {
            // Chunk i lands at offset 2048 * i. Once that offset passes the caller's capacity the
            // room is zero and min keeps the pointer inside out, so any output from that chunk
            // fails with kErrBuffer instead of being written.
            const size_t room = offset <= cap ? cap - offset : 0;
            if ((result = readSymChunk(r, out + std::min(offset, cap), room, n)) != 0) break;
            written += n;
        }
    }
    // Outputs change only on success: the MAC's 16 octets, or the sum of the chunk counts.
    if (result == 0) {
        if (job.chained) {
            std::memcpy(out, scratch.data() + lastOutput - 16, 16);
            *outLen = 16;
        } else {
            *outLen = static_cast<int32_t>(written);
        }
    }
    // Cleared on every path, because it may hold MAC output.
    OPENSSL_cleanse(scratch.data(), scratch.size());
    return result;
}

// Removes 80 00 ... padding: within the last 16 octets, zeros back to a 0x80.
size_t stripPadding(const unsigned char *out, size_t n) {
    // Only the last 16 octets are searched. For n = 20 ending in 80 00 00 the result is 17. A
    // final octet other than 00 or 80, or sixteen zeros with no 80, leaves n unchanged.
    const size_t floor = n > 16 ? n - 16 : 0;
    for (size_t i = n; i > floor; --i) {
        if (out[i - 1] == 0x80) return i - 1;
        if (out[i - 1] != 0x00) return n;
    }
    return n;
}

// Argument checks shared by the SM4 entry points. A non-positive dataLen is refused, so chunkCount
// never sees zero or a negative length cast to size_t.
int32_t checkSm4(const char *token, const unsigned char *data, int32_t dataLen, const unsigned char *out,
                 const int32_t *outLen) {
    if (!token || !data || !out || !outLen) return kErrNull;
    if (dataLen <= 0) return kErrLength;
    return 0;
}

// Sending a token's first 33 octets must not read past a shorter one.
int32_t checkToken(const char *token, size_t octets) {
    return boundedLength(token, octets) == octets ? 0 : kErrLength;
}

// The selector, 0 to 2, picks one of three operation codes. Selector 2 also sends a 65-octet
// token, whose first character must be 'L'; the others send 33 octets. Encryption needs dataLen +
// 16 of capacity and decryption needs dataLen. No padding is stripped here after decryption.
int32_t symNet(int32_t sock, bool encrypt, int32_t selector, const char *token, const unsigned char *data,
               int32_t dataLen, unsigned char *out, int32_t *outLen) {
    if (!token || !data || !out || !outLen) return kErrNull;
    if (selector < 0 || selector > 2) return kErrSelector;
    if (dataLen <= 0) return kErrLength;
    if (capacityBelow(outLen, int64_t{dataLen} + (encrypt ? 16 : 0))) return kErrBuffer;
    if (selector == 2 && token[0] != 'L') return kErrNull;
    const size_t tokenLength = selector == 2 ? 65 : 33;
    if (int32_t rc = checkToken(token, tokenLength)) return rc;
    static constexpr std::string_view kEncryptOps[] = {"010", "810", "C10"};
    static constexpr std::string_view kDecryptOps[] = {"110", "910", "D10"};
    const SymmetricJob job{encrypt ? kEncryptOps[selector] : kDecryptOps[selector],
                           token,
                           tokenLength,
                           "000002",
                           false,
                           encrypt ? kSecretRequest : kSecretReply};
    return runSymmetric(sock, job, data, dataLen, out, outLen);
}

// Asks for count octets 255 at a time, so count 600 makes three requests of 255, 255 and 90. Each
// reply's 2 * size hex characters are copied to hexOut at 2 * done when hexOut is given, and are
// otherwise decoded into binOut at done. hexOut gets no NUL.
int32_t randomBlocks(int32_t sock, int32_t count, char *hexOut, unsigned char *binOut) {
    // Counts outside 1 to 999 are refused before anything is sent.
    if (count < 1 || count > 999) return kErrLength;
    const size_t total = static_cast<size_t>(count);
    std::array<char, 2 * kRandomBlock> block{};
    int32_t result = 0;
    for (size_t done = 0; done < total && result == 0; done += kRandomBlock) {
        const size_t size = std::min(kRandomBlock, total - done);
        Packet p;
        p.d3(static_cast<long>(size));
        if ((result = p.exchange(sock, kRandom, kSecretReply)) != 0) break;
        auto r = p.fields();
        if ((result = readRandomBlock(r, size, block.data())) != 0) break;
        if (hexOut)
            std::memcpy(hexOut + 2 * done, block.data(), 2 * size);
        else {
            platform::ByteWriter bin(binOut + done, size);
            platform::hexDecode(std::string_view(block.data(), 2 * size), platform::kHexMachine, bin);
        }
    }
    // The random hex is cleared before returning, after a failure too.
    OPENSSL_cleanse(block.data(), block.size());
    return result;
}

}  // namespace

}  // namespace zel

using namespace zel;

extern "C" {

// Hashes with no public key: the first chunk sends a zero count in place of the key block.
ZEL_API int32_t ZEL_SM3_Hash_Nopuk(int32_t sock, const unsigned char *data, int32_t dataLen,
                                   unsigned char *digest) {
    if (!data || !digest) return kErrNull;
    if (dataLen < 1) return kErrLength;
    return hashChunks(sock, nullptr, data, dataLen, digest);
}

// The key must be exactly kKeyHexLength characters long; this is checked before anything is sent.
ZEL_API int32_t ZEL_SM3_Hash(int32_t sock, const char *pubKey, int32_t pubKeyLen, const unsigned char *data,
                             int32_t dataLen, unsigned char *digest) {
    if (!pubKey || !data || !digest) return kErrNull;
    if (keyLengthWrong(pubKeyLen)) return kErrLength;
    if (dataLen < 1) return kErrLength;
    return hashChunks(sock, pubKey, data, dataLen, digest);
}

// The capacity must allow dataLen + 16, room for the padding the machine may add. The token must
// supply at least 33 octets.
ZEL_API int32_t ZEL_SM4_Encrypt_Data(int32_t sock, const char *token, const unsigned char *data,
                                     int32_t dataLen, unsigned char *out, int32_t *outLen) {
    if (int32_t rc = checkSm4(token, data, dataLen, out, outLen)) return rc;
    if (capacityBelow(outLen, int64_t{dataLen} + 16)) return kErrBuffer;
    if (int32_t rc = checkToken(token, 33)) return rc;
    const SymmetricJob job{"810", token, 33, "180000", false, kSecretRequest};
    return runSymmetric(sock, job, data, dataLen, out, outLen);
}

// The ciphertext length must be a multiple of 8. After a successful run the trailing 80 00 ...
// padding is dropped from *outLen only; its octets stay in out.
ZEL_API int32_t ZEL_SM4_Decrypt_Data(int32_t sock, const char *token, const unsigned char *data,
                                     int32_t dataLen, unsigned char *out, int32_t *outLen) {
    if (int32_t rc = checkSm4(token, data, dataLen, out, outLen)) return rc;
    if (dataLen % 8 != 0) return kErrLength;
    if (capacityBelow(outLen, dataLen)) return kErrBuffer;
    if (int32_t rc = checkToken(token, 33)) return rc;
    const SymmetricJob job{"910", token, 33, "180000", false, kSecretReply};
    const int32_t rc = runSymmetric(sock, job, data, dataLen, out, outLen);
    if (rc == 0) *outLen = static_cast<int32_t>(stripPadding(out, static_cast<size_t>(*outLen)));
    return rc;
}

// The MAC is the last 16 output octets of the chained run, so only 16 octets of capacity are
// needed, whatever dataLen is.
ZEL_API int32_t ZEL_SM4_Data_MAC(int32_t sock, const char *token, const unsigned char *data, int32_t dataLen,
                                 unsigned char *mac, int32_t *macLen) {
    if (!token || !data || !mac || !macLen) return kErrNull;
    if (dataLen < 1) return kErrLength;
    if (capacityBelow(macLen, 16)) return kErrBuffer;
    if (int32_t rc = checkToken(token, 33)) return rc;
    const SymmetricJob job{"820", token, 33, "180000", true, kSecretRequest};
    return runSymmetric(sock, job, data, dataLen, mac, macLen);
}

// symNet does all the checks; this wrapper only fixes the direction.
ZEL_API int32_t ZEL_SYM_Encrypt_Data_NET(int32_t sock, int32_t selector, const char *token,
                                         const unsigned char *data, int32_t dataLen, unsigned char *out,
                                         int32_t *outLen) {
    return symNet(sock, true, selector, token, data, dataLen, out, outLen);
}

ZEL_API int32_t ZEL_SYM_Decrypt_Data_NET(int32_t sock, int32_t selector, const char *token,
                                         const unsigned char *data, int32_t dataLen, unsigned char *out,
                                         int32_t *outLen) {
    return symNet(sock, false, selector, token, data, dataLen, out, outLen);
}

// hexOut receives 2 * count hex characters with no terminating NUL.
ZEL_API int32_t ZEL_GenerateRandom(int32_t sock, int32_t count, char *hexOut) {
    if (!hexOut) return kErrNull;
    return randomBlocks(sock, count, hexOut, nullptr);
}

// out receives count octets decoded from the machine's hex.
ZEL_API int32_t ZEL_GenerateRandom_Bin(int32_t sock, int32_t count, unsigned char *out) {
    if (!out) return kErrNull;
    return randomBlocks(sock, count, nullptr, out);
}

}  // extern "C"
