// vel_api, the software adapter: the 19 adapter functions on the software key store and the
// SM2/SM3/SM4 engines, all in process.
//
// One handle per process, shared by every cb_connect_ and counted by references; it carries the
// master key that wraps private keys on disk and session keys in tokens. A session-key token is
// the session key SM4-CBC-encrypted under the master key (zero chaining value), as upper-case hex.
//
// Nothing secret reaches the log at any level: no master key, session key, token, private key or
// plaintext. Lines say which step ran or failed, and with what public values.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <type_traits>

#include "adapter/adapter.h"
#include "common/log.h"
#include "derkit/derkit.h"
#include "keystore/hex_text.h"
#include "keystore/key_pair_files.h"
#include "keystore/secret_bytes.h"
#include "keystore/softkey.h"
#include "platform/dirs.h"
#include "platform/printf_format.h"
#include "smengine/smengine.h"

using softkey::kBadParam;
using softkey::kFailed;
using softkey::kNoMemory;
using softkey::kNotExist;
using softkey::kOk;
using softkey::SecretArray;
using softkey::SecretBytes;

// The adapter's key-pair record: the index it belongs to and the pair's public-key text.
struct keypair {
    // The key index the record belongs to, NUL-terminated. getKeypair copies in an index that
    // checkIndex has already limited to kMaxIndexLength characters, so the copy and its NUL always
    // fit.
    char index[softkey::kMaxIndexLength + 1];
    // Public-key text of the pair. getKeypair fills it with 136 characters and a NUL. signData
    // reads it up to the first NUL, or all 256 characters if there is none, and decodes it as hex
    // DER.
    char pub_key[256];
};

namespace {

// Logged at each connect next to the build time, so a log shows which adapter wrote it.
constexpr char kApiVersion[] = "V1.0.0_VEL";
constexpr char kLogFile[] = "api.log";
// Threshold used when VEL_API_LOG_LEVEL is unset or is not a single digit from 0 to 4.
constexpr uint32_t kLogThreshold = LOG_LEVEL_ERR;
// Lets an operator (or a test) see the step lines; they never carry secrets.
constexpr char kLogLevelVariable[] = "VEL_API_LOG_LEVEL";

// Working-buffer bounds of the operations: longer inputs are refused.
constexpr uint32_t kMaxTokenChars = 256;       // 128 octets of wrapped key
// 32 hex characters decode to 16 octets: the one SM4 block that unwrapSessionKey unwraps. A
// 16-octet session key also comes out of getSessionKey as a token of exactly this length.
constexpr uint32_t kMinTokenChars = 32;        // one wrapped SM4 key
constexpr uint32_t kMaxCipherKeyChars = 2048;  // 1024 octets of DER ciphertext
constexpr uint32_t kMaxPubKeyChars = 512;      // 256 octets of DER public key
// signData refuses a record whose index runs past this many characters before it uses the index.
constexpr size_t kMaxRecordIndexChars = 127;
constexpr uint32_t kMaxBlockData = 0x7FFFFFF0;  // the block functions count in int32

// Octet sizes of an SM4 key, an SM3 digest and an SM4 CBC-MAC; the hash, MAC and signature outputs
// are checked against them.
constexpr size_t kKeySize = 16;
constexpr size_t kDigestSize = 32;
constexpr size_t kMacSize = 16;

// The connect lock guards the reference count and g_handle's changes; the log lock lives in the
// log facility.
std::mutex gConnectLock;
// validHandle reads this without the lock on every call. It is set only under gConnectLock, once
// the master key is derived, and cleared before the handle is wiped.
std::atomic<soft_handle *> g_handle{nullptr};

// Wipes the whole handle, master key and reference count included, before freeing it. This runs
// both when connectSoft gives up partway and when the last reference is dropped.
struct HandleDeleter {
    void operator()(soft_handle *h) const {
        OPENSSL_cleanse(h, sizeof *h);
        std::default_delete<soft_handle>()(h);
    }
};
using HandlePtr = std::unique_ptr<soft_handle, HandleDeleter>;

// --- Common steps --------------------------------------------------------------------------

// Why the calling thread's last failed call failed, in words for the key service's client
// (cb_take_reason_). Each export starts with it empty; the check that refuses names its cause.
// Never a key, a session key, a plaintext or a random value.
thread_local char tReason[160] = {};

int32_t refuse(int32_t code, const char *format, ...) VEL_PRINTF_FORMAT(2, 3);
// Formats the cause into tReason, cut at 159 characters, and returns code so a caller can refuse
// in one statement. If formatting fails, the reason is emptied rather than left half-written.
int32_t refuse(int32_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(tReason, sizeof tReason, format, args) < 0) tReason[0] = '\0';
    va_end(args);
    return code;
}

// Only the exact pointer connectSoft handed out is accepted. Any other value, or that same value
// after the last disconnect, is refused with kBadParam and the "not connected" reason.
soft_handle *validHandle(void *handle) {
    soft_handle *own = g_handle.load();
    if (!handle || handle != own) {
        VEL_LOG(LOG_LEVEL_ERR, "handle is null or error");
        refuse(kBadParam, "the software device is not connected");
        return nullptr;
    }
    return own;
}

// A null pointer or a zero length among the required arguments; cause names the one the
// service's client can send (an empty text), the rest cannot come from a request.
int32_t paramIsNull(const char *cause = "a required argument is missing") {
    VEL_LOG(LOG_LEVEL_ERR, "param is null");
    return refuse(kBadParam, "%s", cause);
}

// A key file that cannot be read: missing (no pair was generated for the index) or unusable.
int32_t keyUnreadable(int32_t rc, const char *index) {
    // kNotExist gets a reason that points the client at key generation; any other store code gets
    // the generic reason, and api.log holds the detail.
    if (rc == kNotExist)
        return refuse(rc, "key index %s has no key pair (make one with /api/generateKey)", index);
    return refuse(rc, "the key pair of key index %s cannot be read (api.log says why)", index);
}

// Every export logs its entry and its success, and no exception crosses the C boundary.
template <typename Body>
int32_t exported(const char *name, int32_t success, Body body) {
    // success is the code that counts as success for the exit line: kOk for most exports, but 1
    // for cb_is_connected_, whose result is a flag.
    VEL_LOG(LOG_LEVEL_LOG, "====>%s", name);
    // Cleared before the body runs, so after this call cb_take_reason_ reports only this call's
    // cause, or nothing if it succeeded.
    tReason[0] = '\0';
    int32_t rc;
    try {
        rc = body();
    } catch (const std::bad_alloc &) {
        VEL_LOG(LOG_LEVEL_ERR, "%s malloc error", name);
        // A bad_alloc from any step of the body becomes kNoMemory and anything else becomes
        // kFailed, each with its own reason, so no C++ exception reaches a C caller.
        rc = refuse(kNoMemory, "the software device ran out of memory");
    } catch (...) {
        VEL_LOG(LOG_LEVEL_ERR, "%s failed", name);
        rc = refuse(kFailed, "the software device failed unexpectedly");
    }
    if (rc == success) VEL_LOG(LOG_LEVEL_LOG, "<====%s", name);
    return rc;
}

uint32_t configuredLogLevel() {
    const char *value = std::getenv(kLogLevelVariable);
    // Exactly one character from '0' to '4' is accepted. "3" gives 3, while "12", "5" or an empty
    // value fall back to kLogThreshold.
    if (!value || value[0] < '0' || value[0] > '4' || value[1] != '\0') return kLogThreshold;
    return static_cast<uint32_t>(value[0] - '0');
}

// Refuses an index that is null or could name anything but one directory under softkey/.
int32_t checkIndex(const char *index) {
    // A null index is told apart from a malformed one so the client gets the cause it can act on.
    if (!index) {
        VEL_LOG(LOG_LEVEL_ERR, "idx is null");
        return refuse(kBadParam, "the key index is missing");
    }
    if (!softkey::isValidIndex(index)) {
        VEL_LOG(LOG_LEVEL_ERR, "idx is invalid");
        return refuse(kBadParam, "key index %s is not a key-store name (1 to %zu letters, digits, _ - .)",
                      index, softkey::kMaxIndexLength);
    }
    // The index is logged only after validation, so the log never carries an unchecked path.
    VEL_LOG(LOG_LEVEL_LOG, "idx:%s", index);
    return kOk;
}

// Checks the index directory first, so getKeypair and getPubkey answer kNotExist with the
// generation hint before they allocate or read anything.
int32_t checkIndexDirectory(const char *index) {
    const std::string dir = softkey::indexDirectory(index);
    if (softkey::directoryExists(dir)) return kOk;
    VEL_LOG(LOG_LEVEL_ERR, "%s keys not exist", dir.c_str());
    return keyUnreadable(kNotExist, index);
}

// The session key a token designates: the first block of the token, unwrapped.
int32_t unwrapSessionKey(const soft_handle &handle, const char *skey, uint32_t skey_len,
                         SecretArray<kKeySize> &key) {
    // 32 to 256 hex characters; the upper bound keeps the decode inside the 128-octet buffer
    // below.
    if (skey_len > kMaxTokenChars || skey_len < kMinTokenChars) {
        VEL_LOG(LOG_LEVEL_ERR, "skey len:%u error", skey_len);
        return refuse(kBadParam, "the session-key token is not %u to %u characters long", kMinTokenChars,
                      kMaxTokenChars);
    }
    VEL_LOG(LOG_LEVEL_LOG, "skey len:%u", skey_len);
    // Sized for the longest token and wiped on return, since it holds wrapped key octets.
    SecretArray<kMaxTokenChars / 2> wrapped;
    size_t n = 0;
    if (!softkey::hex_decode(std::string_view(skey, skey_len), wrapped.bytes, &n)) {
        VEL_LOG(LOG_LEVEL_ERR, "skey is not hexadecimal");
        return refuse(kBadParam, "the session-key token is not hexadecimal");
    }
    // Only the first 16 octets are unwrapped. In CBC the first plaintext block depends only on the
    // first ciphertext block and the zero chaining value, so a 64-character token wrapping 32
    // octets yields the first 16 of them as the key.
    softkey::cbcUnderMasterKey(handle, 0, wrapped.data(), kKeySize, key.data());
    return kOk;
}

// Hands the public key and identity to sm3_init, so signData and verifySignature hash with the SM2
// default identity; hashData passes neither. The context is wiped once the digest is out.
void hashWithIdentity(const sm2_public_key *pub, const char *id, int32_t id_len, const uint8_t *data,
                      uint32_t data_len, uint8_t digest[kDigestSize]) {
    sm3_ctx ctx;
    sm3_init(&ctx, pub, id, id_len);
    sm3_update(&ctx, data, data_len);
    sm3_final(&ctx);
    sm3_digest(&ctx, digest);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

// Public-key text to the key record of the identity hash.
int32_t decodePublicKey(std::string_view text, sm2_public_key &pub) {
    // Holds up to 512 hex characters. verifySignature bounds its text to that, and signData's
    // record holds fewer.
    uint8_t der[kMaxPubKeyChars / 2];
    size_t derLen = 0;
    if (!softkey::hex_decode(text, der, &derLen)) {
        VEL_LOG(LOG_LEVEL_ERR, "pubKey decode error");
        return refuse(kBadParam, "the public key is not an SM2 public-key text");
    }
    uint8_t x[32], y[32];
    uint32_t xLen = 0, yLen = 0;
    const int32_t rc = ASN1_SM2_PubkeyDecode(x, &xLen, y, &yLen, der, static_cast<uint32_t>(derLen));
    // Anything but two 32-octet coordinates is refused. If the decode itself succeeded, the code
    // reported is ASN1_ERR_FORM.
    if (rc != 0 || xLen != 32 || yLen != 32) {
        VEL_LOG(LOG_LEVEL_ERR, "pubKey decode error");
        return refuse(rc != 0 ? rc : ASN1_ERR_FORM, "the public key is not an SM2 public-key text");
    }
    pub.bits = 256;
    std::memcpy(pub.x, x, 32);
    std::memcpy(pub.y, y, 32);
    return kOk;
}

// A DER INTEGER's content right-aligned in 32 octets.
void rightAlign(const uint8_t *value, uint32_t len, uint8_t out[32]) {
    // Precondition: len is at most 32. For example, a 31-octet r becomes one zero octet followed
    // by its 31 octets, the fixed width the SM2 engine takes.
    std::memset(out, 0, 32 - len);
    std::memcpy(out + 32 - len, value, len);
}

// A titled hex dump of public values (digests, signature parts, public coordinates), logged at
// the caller's line.
#define LOG_DUMP(level, title, bytes, count) \
    do {                                     \
        VEL_LOG((level), "%s", (title));     \
        logHex((level), (bytes), (count));   \
    } while (0)

// --- Operations ----------------------------------------------------------------------------

void *connectSoft(cdev_ctx *ctx) {
    // Logging starts on every connect, including ones that only add a reference, and before ctx is
    // checked, so even a null-context refusal reaches api.log.
    logInit(configuredLogLevel(), kLogFile);
    VEL_LOG(LOG_LEVEL_LOG, "====>cb_connect_");
    VEL_LOG(LOG_LEVEL_FAT, "API VERSION : %s", kApiVersion);
    VEL_LOG(LOG_LEVEL_FAT, "API Build Time: %s %s", __DATE__, __TIME__);
    if (!ctx) {
        VEL_LOG(LOG_LEVEL_ERR, "ctx is null");
        return nullptr;
    }
    // ip and config are printed only up to the size of their arrays, so a field without a NUL
    // cannot overrun.
    VEL_LOG(LOG_LEVEL_LOG, "ip:%.*s, port:%d, config:%.*s",
            static_cast<int>(strnlen(ctx->ip, sizeof ctx->ip)), ctx->ip, ctx->port,
            static_cast<int>(strnlen(ctx->config, sizeof ctx->config)), ctx->config);

    // Held to the end of the function, so two threads making the first connect cannot both build a
    // handle.
    std::lock_guard<std::mutex> guard(gConnectLock);
    // Later connects share the existing handle: refs goes up and no new master key is derived.
    if (soft_handle *own = g_handle.load()) {
        ++own->refs;
        return own;
    }
    HandlePtr handle;
    try {
        // The new handle goes straight into HandlePtr, so every early return below wipes and frees
        // it.
        handle.reset(std::make_unique<soft_handle>().release());
    } catch (const std::bad_alloc &) {
        VEL_LOG(LOG_LEVEL_ERR, "handle malloc error");
        return nullptr;
    }
    // The master key comes from VEL_SOFTKEY_PASSPHRASE or the default. A different pass phrase
    // gives a different key, and private keys wrapped under the old one would unwrap to other
    // octets.
    if (softkey::deriveMasterKey(softkey::configuredPassphrase(), handle->master_key) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "calculate master key error");
        return nullptr;
    }
    VEL_LOG(LOG_LEVEL_LOG, "master key derived");
    // A failed root creation is only logged; the connect still goes on.
    if (platform::makeDirectory(softkey::kRoot) != 0)
        VEL_LOG(LOG_LEVEL_ERR, "%s create failed", softkey::kRoot);
    // A replacement or write cut short by a crash is finished or dropped before any key is read.
    softkey::settleKeyStore();
    // refs is set and the pointer published only after settleKeyStore, so no call that passes
    // validHandle runs against an unsettled store.
    handle->refs = 1;
    g_handle.store(handle.get());
    // release hands ownership to g_handle and the caller; HandleDeleter now runs only on the last
    // disconnect.
    return handle.release();
}

int32_t disconnectSoft(void *handle) {
    std::lock_guard<std::mutex> guard(gConnectLock);
    // Takes the same lock as connectSoft, so the reference count and g_handle change together.
    soft_handle *own = g_handle.load();
    if (!handle || handle != own) {
        VEL_LOG(LOG_LEVEL_ERR, "handle is null or error, handle=%p, g_handle=%p", handle,
                static_cast<void *>(own));
        return kBadParam;
    }
    // A count already at zero or below is refused instead of being taken further down.
    if (own->refs <= 0) {
        VEL_LOG(LOG_LEVEL_ERR, "handle is illegal");
        return kBadParam;
    }
    // After three connects, the first two disconnects only bring refs down to 2 and then 1; the
    // third frees the handle.
    if (--own->refs > 0) return kOk;
    // The last reference: the master key is wiped with the handle.
    g_handle.store(nullptr);
    // Wrapped in HandlePtr only so HandleDeleter wipes the master key before the memory goes back.
    HandlePtr(own).reset();
    return kOk;
}

int32_t encryptData(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src, uint32_t data_len,
                    uint8_t *dst, uint32_t *cap) {
    soft_handle *h = validHandle(handle);
    if (!h) return kBadParam;
    // Empty data is tested ahead of the pointers so the client gets its own reason.
    if (!data_len) return paramIsNull("data is empty");
    if (!skey || !skey_len || !src || !dst || !cap) return paramIsNull();
    if (data_len > kMaxBlockData) {
        VEL_LOG(LOG_LEVEL_ERR, "data len:%u too long", data_len);
        return refuse(kBadParam, "data is longer than %u octets", kMaxBlockData);
    }
    SecretArray<kKeySize> key;
    int32_t rc = unwrapSessionKey(*h, skey, skey_len, key);
    if (rc != kOk) return rc;

    // Padding always adds 1 to 16 octets: data_len 20 gives 32, and data_len 32 gives 48, one
    // whole extra block.
    const uint32_t padded = data_len + (SM4_BLOCK_SIZE - data_len % SM4_BLOCK_SIZE);
    // On entry *cap is the size of the caller's buffer; it is checked before allocating. On
    // success it becomes the ciphertext length.
    if (*cap < padded) {
        VEL_LOG(LOG_LEVEL_ERR, "memory not enough for encrypted data");
        return refuse(kBadParam, "the ciphertext does not fit its buffer");
    }
    // The working copy holds plaintext, so it lives in SecretBytes and is wiped on every return.
    SecretBytes data;
    if (!data.allocate(padded)) {
        VEL_LOG(LOG_LEVEL_ERR, "pData malloc error");
        return refuse(kNoMemory, "the software device ran out of memory");
    }
    std::memcpy(data.data(), src, data_len);
    uint32_t len = 0;
    pkcs5_pad(data.data(), data_len, padded, &len);
    // SM4 ECB in place under the unwrapped session key; mode 1 encrypts, and the engine takes the
    // length as int32.
    SM4_ECB(key.data(), data.data(), static_cast<int32_t>(len), data.data(), 1);
    std::memcpy(dst, data.data(), len);
    *cap = len;
    return kOk;
}

int32_t decryptData(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src, uint32_t data_len,
                    uint8_t *dst, uint32_t *cap) {
    soft_handle *h = validHandle(handle);
    if (!h) return kBadParam;
    if (!data_len) return paramIsNull("data is empty");
    if (!skey || !skey_len || !src || !dst || !cap) return paramIsNull();
    // Ciphertext from encryptData is always whole blocks, so any other length is refused before
    // the key is touched.
    if (data_len % SM4_BLOCK_SIZE != 0 || data_len > kMaxBlockData) {
        VEL_LOG(LOG_LEVEL_ERR, "data len:%u is not whole blocks", data_len);
        return refuse(kBadParam, "data is not whole 16-octet SM4 blocks (%u octets)", data_len);
    }
    SecretArray<kKeySize> key;
    int32_t rc = unwrapSessionKey(*h, skey, skey_len, key);
    if (rc != kOk) return rc;

    SecretBytes data;
    if (!data.allocate(data_len)) {
        VEL_LOG(LOG_LEVEL_ERR, "pData malloc error");
        return refuse(kNoMemory, "the software device ran out of memory");
    }
    // Decrypts from src into the wiped buffer; mode 0 decrypts.
    SM4_ECB(key.data(), src, static_cast<int32_t>(data_len), data.data(), 0);
    uint32_t plainLen = 0;
    // A token from another session key usually shows up here as bad padding, not as an earlier
    // error.
    if (pkcs5_unpad(data.data(), data_len, &plainLen) != 0) {
        const uint8_t pad = data.data()[data_len - 1];
        // Only a printable pad octet is shown: a raw byte could break the log's lines.
        VEL_LOG(LOG_LEVEL_ERR, "unpaddind pkcs5 error, pad:%c", std::isprint(pad) ? pad : '?');
        return refuse(kFailed, "data does not decrypt under this session key (its PKCS #5 padding is wrong)");
    }
    // *cap is compared with the unpadded length, so a buffer smaller than the ciphertext can be
    // enough: 48 ciphertext octets of a 32-octet message need *cap of 32.
    if (*cap < plainLen) {
        VEL_LOG(LOG_LEVEL_ERR, "memory not enough for decrypted data");
        return refuse(kBadParam, "the plaintext does not fit its buffer");
    }
    std::memcpy(dst, data.data(), plainLen);
    *cap = plainLen;
    return kOk;
}

int32_t macData(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src, uint32_t data_len,
                uint8_t *out, uint32_t *mac_len) {
    soft_handle *h = validHandle(handle);
    if (!h) return kBadParam;
    // Here an empty input counts as a missing argument and gets the generic reason.
    if (!skey || !skey_len || !src || !data_len || !out || !mac_len) return paramIsNull();
    // The output must hold 16 octets; on success *mac_len is set to 16, whatever it held before.
    if (*mac_len < kMacSize) {
        VEL_LOG(LOG_LEVEL_ERR, "mac cap can't be less than %d", static_cast<int>(kMacSize));
        return refuse(kBadParam, "the MAC buffer is smaller than %zu octets", kMacSize);
    }
    SecretArray<kKeySize> key;
    int32_t rc = unwrapSessionKey(*h, skey, skey_len, key);
    if (rc != kOk) return rc;
    uint8_t code[kMacSize];
    // The MAC goes into a local buffer and is copied out whole.
    sm4_cbc_mac(key.data(), src, data_len, code);
    std::memcpy(out, code, kMacSize);
    *mac_len = kMacSize;
    return kOk;
}

int32_t hashData(void *handle, const uint8_t *data, uint32_t data_len, uint8_t *out, uint32_t *hash_cap) {
    if (!validHandle(handle)) return kBadParam;
    // data may be null only when data_len is 0, so the empty message can still be hashed.
    if ((!data && data_len) || !out || !hash_cap) return paramIsNull();
    if (*hash_cap < kDigestSize) {
        VEL_LOG(LOG_LEVEL_ERR, "hash cap can't be less than %d", static_cast<int>(kDigestSize));
        return refuse(kBadParam, "the digest buffer is smaller than %zu octets", kDigestSize);
    }
    uint8_t digest[kDigestSize];
    // No key and no identity: a plain SM3 digest. The handle is checked but its key is not used.
    hashWithIdentity(nullptr, nullptr, 0, data, data_len, digest);
    std::memcpy(out, digest, kDigestSize);
    *hash_cap = kDigestSize;
    return kOk;
}

int32_t signData(void *handle, keypair *pair, const uint8_t *data, uint32_t data_len, uint8_t *signed_data,
                 uint32_t *cap) {
    soft_handle *h = validHandle(handle);
    if (!h) return kBadParam;
    if (!data_len) return paramIsNull("data is empty");
    if (!pair || !data || !signed_data || !cap) return paramIsNull();
    // The index length is checked before the record's index reaches the key store.
    if (strnlen(pair->index, sizeof pair->index) > kMaxRecordIndexChars) {
        VEL_LOG(LOG_LEVEL_ERR, "sign_keypair index too long");
        return refuse(kBadParam, "the key pair's index is longer than %zu characters", kMaxRecordIndexChars);
    }
    // The record's text is read only up to its first NUL or its 256 characters.
    const std::string_view pubText(pair->pub_key, strnlen(pair->pub_key, sizeof pair->pub_key));
    VEL_LOG(LOG_LEVEL_LOG, "Der:%.*s", static_cast<int>(pubText.size()), pubText.data());
    sm2_public_key pub{};
    int32_t rc = decodePublicKey(pubText, pub);
    if (rc != kOk) return rc;
    uint8_t e[kDigestSize];
    // The public key that enters the digest is the record's, not the one in the key file.
    hashWithIdentity(&pub, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH, data, data_len, e);
    LOG_DUMP(LOG_LEVEL_LOG, "sm3:", e, sizeof e);

    // The private key sits in a SecretArray, so every return below wipes it.
    SecretArray<32> d;
    rc = softkey::softkey_read_prikey(h, pair->index, softkey::kSignKeys, d.data());
    if (rc != kOk) {
        VEL_LOG(LOG_LEVEL_ERR, "get priKey error");
        return keyUnreadable(rc, pair->index);
    }
    uint8_t r[32], s[32];
    if (QP_SM2Sign(e, kDigestSize, d.data(), r, s) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "sm2 sign error");
        LOG_DUMP(LOG_LEVEL_ERR, "sm3Data:", e, sizeof e);
        return refuse(-1, "the SM2 signature could not be made");
    }
    // Room for the DER SEQUENCE of two INTEGERs of up to 33 octets each.
    uint8_t der[80];
    uint32_t derLen = 0;
    rc = ASN1_SM2_SM2SignatureEncode(r, 32, s, 32, der, &derLen);
    if (rc != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "signData encode error");
        return refuse(rc, "the signature could not be encoded");
    }
    // *cap is checked after encoding, because the DER length depends on the leading octets of r
    // and s.
    if (*cap < derLen) {
        VEL_LOG(LOG_LEVEL_ERR, "memory not enough for signed data");
        return refuse(kBadParam, "the signature does not fit its buffer");
    }
    std::memcpy(signed_data, der, derLen);
    *cap = derLen;
    return kOk;
}

int32_t verifySignature(void *handle, const uint8_t *data, uint32_t data_len, const uint8_t *signed_data,
                        uint32_t signed_data_len, const char *pub_key, uint32_t pub_key_len) {
    if (!validHandle(handle)) return kBadParam;
    if (!data_len) return paramIsNull("data is empty");
    if (!signed_data_len) return paramIsNull("sign is empty");
    if (!pub_key_len) return paramIsNull("the verification key is empty");
    if (!data || !signed_data || !pub_key) return paramIsNull();
    // The bound matches decodePublicKey's 256-octet buffer.
    if (pub_key_len > kMaxPubKeyChars) {
        VEL_LOG(LOG_LEVEL_ERR, "pubKey len:%u too long", pub_key_len);
        return refuse(kBadParam, "the verification key is longer than %u characters", kMaxPubKeyChars);
    }
    sm2_public_key pub{};
    int32_t rc = decodePublicKey(std::string_view(pub_key, pub_key_len), pub);
    // Replaces the reason decodePublicKey set so that it names the verification key.
    if (rc != kOk) return refuse(rc, "the verification key is not an SM2 public-key text");
    uint8_t e[kDigestSize];
    hashWithIdentity(&pub, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH, data, data_len, e);
    LOG_DUMP(LOG_LEVEL_LOG, "sm3:", e, sizeof e);

    uint8_t rv[32], sv[32];
    uint32_t rLen = 0, sLen = 0;
    rc = ASN1_SM2_SM2SignatureDecode(rv, &rLen, sv, &sLen, signed_data, signed_data_len);
    if (rc != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "sm2 signData decode error");
        return refuse(rc, "sign is not a DER SM2 signature");
    }
    uint8_t r[32], s[32];
    // The decoded INTEGERs can be shorter than 32 octets; the engine takes both at fixed width.
    rightAlign(rv, rLen, r);
    rightAlign(sv, sLen, s);
    // Only public values are dumped on a failure: the digest, r, s and the key coordinates.
    if (QP_SM2Verify(e, kDigestSize, r, s, pub.x, pub.y) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "sm2 verify error");
        LOG_DUMP(LOG_LEVEL_ERR, "sm3Data", e, sizeof e);
        LOG_DUMP(LOG_LEVEL_ERR, "r", r, sizeof r);
        LOG_DUMP(LOG_LEVEL_ERR, "s", s, sizeof s);
        LOG_DUMP(LOG_LEVEL_ERR, "x", pub.x, sizeof pub.x);
        LOG_DUMP(LOG_LEVEL_ERR, "y", pub.y, sizeof pub.y);
        return refuse(-1, "signature does not verify");
    }
    return kOk;
}

int32_t getSessionKey(void *handle, const char *index, const char *cipher_key, uint32_t cipher_key_len,
                      char *skey, uint32_t *cap) {
    soft_handle *h = validHandle(handle);
    if (!h) return kBadParam;
    // The index is validated before the pointers so the client learns of a bad index first.
    int32_t rc = checkIndex(index);
    if (rc != kOk) return rc;
    if (!cipher_key_len) return paramIsNull("the cipher key is empty");
    if (!cipher_key || !skey || !cap) return paramIsNull();
    if (cipher_key_len > kMaxCipherKeyChars) {
        VEL_LOG(LOG_LEVEL_ERR, "cipher_key len:%u too long", cipher_key_len);
        return refuse(kBadParam, "the cipher key is longer than %u characters", kMaxCipherKeyChars);
    }
    SecretArray<32> d;
    // Session keys arrive under the encryption pair, so it is the enckeys file that is read.
    rc = softkey::softkey_read_prikey(h, index, softkey::kEncKeys, d.data());
    if (rc != kOk) {
        VEL_LOG(LOG_LEVEL_ERR, "get priKey error");
        return keyUnreadable(rc, index);
    }

    VEL_LOG(LOG_LEVEL_LOG, "cipher_key len:%u", cipher_key_len);
    uint8_t der[kMaxCipherKeyChars / 2];
    size_t derLen = 0;
    // Up to 2048 characters decode into the 1024-octet buffer.
    if (!softkey::hex_decode(std::string_view(cipher_key, cipher_key_len), der, &derLen)) {
        VEL_LOG(LOG_LEVEL_ERR, "cipher derData decode error");
        return refuse(kBadParam, "the cipher key is not the hexadecimal text of a DER SM2 ciphertext");
    }
    // C1 || C3 || C2 for the engine, C2 at most as long as the DER that held it.
    uint8_t raw[SM2_CIPHER_OVERHEAD + sizeof der];
    uint8_t x[32], y[32];
    uint32_t xLen = 0, yLen = 0, hashLen = 0, ctLen = 0;
    // C3 lands at raw+64 and C2 at raw+SM2_CIPHER_OVERHEAD; x and y are decoded on their own, then
    // right-aligned into raw's first 64 octets.
    rc = ASN1_SM2_SM2CipherDecode(x, &xLen, y, &yLen, raw + 64, &hashLen, raw + SM2_CIPHER_OVERHEAD, &ctLen,
                                  der, static_cast<uint32_t>(derLen));
    // A decode that succeeds is still refused unless C3 is a 32-octet digest and C2 is not empty.
    if (rc == 0 && (hashLen != kDigestSize || ctLen == 0)) rc = ASN1_ERR_FORM;
    if (rc != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "cipher derData decode error");
        return refuse(rc, "the cipher key is not a DER SM2 ciphertext");
    }
    rightAlign(x, xLen, raw);
    rightAlign(y, yLen, raw + 32);

    // As large as the DER itself, since the recovered plaintext is no longer than the C2 it came
    // from.
    SecretArray<sizeof der> plain;
    int32_t plainLen = 0;
    if (QP_SM2Decrypt(raw, static_cast<int32_t>(SM2_CIPHER_OVERHEAD + ctLen), d.data(), plain.data(),
                      &plainLen) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "sm2 decrypt error");
        return refuse(-1, "the cipher key does not decrypt with the encryption key of key index %s", index);
    }
    // Only whole SM4 blocks can be wrapped without losing or exposing octets.
    if (plainLen <= 0 || plainLen % SM4_BLOCK_SIZE != 0) {
        // For example, a 20-octet session key is refused here, since wrapping it would need
        // padding the token cannot carry.
        VEL_LOG(LOG_LEVEL_ERR, "session key len:%d error", plainLen);
        return refuse(kFailed, "the session key is %d octets, not whole 16-octet blocks", plainLen);
    }
    // Two hex characters per octet: a 16-octet key gives a 32-character token.
    const uint32_t tokenChars = 2 * static_cast<uint32_t>(plainLen);
    // *cap must be larger than the token length: a 16-octet key needs *cap of at least 33, and on
    // success *cap is set to 32.
    if (*cap <= tokenChars) {
        VEL_LOG(LOG_LEVEL_ERR, "memory not enough for skey");
        return refuse(kBadParam, "the session-key token does not fit its buffer");
    }
    SecretArray<sizeof der> wrapped;
    // Wraps the key under the master key, mode 1, CBC with zero chaining. unwrapSessionKey
    // reverses this with mode 0.
    softkey::cbcUnderMasterKey(*h, 1, plain.data(), static_cast<uint32_t>(plainLen), wrapped.data());
    softkey::hex_encode({wrapped.data(), static_cast<size_t>(plainLen)}, skey);
    *cap = tokenChars;
    VEL_LOG(LOG_LEVEL_LOG, "session key wrapped");
    return kOk;
}

int32_t genRandom(void *handle, uint32_t len, char *random) {
    if (!validHandle(handle)) return kBadParam;
    // Zero is refused outright; len counts hex characters, not octets.
    if (len == 0) {
        VEL_LOG(LOG_LEVEL_ERR, "len is zero");
        return refuse(kBadParam, "len is 0");
    }
    if (!random) return paramIsNull();
    SecretBytes octets;
    // len / 2 random octets: len 7 gives 3 octets and 6 characters, and len 1 gives none.
    if (!octets.allocate(len / 2)) {
        VEL_LOG(LOG_LEVEL_ERR, "random malloc error");
        return refuse(kNoMemory, "the software device ran out of memory");
    }
    // RAND_bytes is skipped when there are no octets; it returns 1 only on success.
    if (octets.size() > 0 && RAND_bytes(octets.data(), static_cast<int>(octets.size())) != 1) {
        VEL_LOG(LOG_LEVEL_ERR, "random error");
        return refuse(kFailed, "the random generator failed");
    }
    softkey::hex_encode({octets.data(), octets.size()}, random);
    return kOk;
}

int32_t getKeypair(void *handle, const char *index, keypair **out, const char *file,
                   const char *mallocMessage) {
    if (!validHandle(handle)) return kBadParam;
    int32_t rc = checkIndex(index);
    if (rc != kOk) return rc;
    if (!out) return paramIsNull();
    // Run after the argument checks so a missing directory gets kNotExist and the generation hint.
    rc = checkIndexDirectory(index);
    if (rc != kOk) return rc;

    // If the public-key read fails, the unique_ptr frees the record.
    std::unique_ptr<keypair> pair;
    try {
        pair = std::make_unique<keypair>();
    } catch (const std::bad_alloc &) {
        VEL_LOG(LOG_LEVEL_ERR, "%s", mallocMessage);
        return refuse(kNoMemory, "the software device ran out of memory");
    }
    // Copies the NUL as well; checkIndex has limited the length to what the field holds.
    std::memcpy(pair->index, index, std::strlen(index) + 1);
    softkey::PubkeyText text{};
    rc = softkey::softkey_read_pubkey(index, file, text, nullptr);
    if (rc != kOk) {
        VEL_LOG(LOG_LEVEL_ERR, "get pubKey error");
        return keyUnreadable(rc, index);
    }
    // 136 characters and a NUL, inside the 256-character field.
    std::memcpy(pair->pub_key, text.data(), text.size());
    *out = pair.release();
    return kOk;
}

int32_t freeKeypair(void *handle, keypair *pair, const char *nullMessage) {
    if (!validHandle(handle)) return kBadParam;
    if (!pair) {
        VEL_LOG(LOG_LEVEL_ERR, "%s", nullMessage);
        return kBadParam;
    }
    std::unique_ptr<keypair> owned(pair);
    // The record is wiped before the unique_ptr deletes it on return.
    OPENSSL_cleanse(owned.get(), sizeof *owned);
    return kOk;
}

int32_t generateKeypair(void *handle, const char *index) {
    soft_handle *h = validHandle(handle);
    if (!h) return kBadParam;
    const int32_t rc = checkIndex(index);
    if (rc != kOk) return rc;
    // The store must move between systems: a name Windows takes for a device or cuts short would
    // lose the keys there, or give them to another index.
    if (!keystore::isPortableName(index)) {
        VEL_LOG(LOG_LEVEL_ERR, "idx is not portable");
        return refuse(kBadParam, "key index %s is a name Windows reserves or ends in a dot", index);
    }
    // generateKeypairs either stores both new pairs or leaves what was there; its code is passed
    // on with a reason.
    const int32_t generated = softkey::generateKeypairs(h, index);
    if (generated != kOk)
        return refuse(generated,
                      "the key pairs of key index %s could not be made and stored (api.log says why)", index);
    return kOk;
}

// Copies one public-key text when the caller asked for it.
int32_t readPublicKeyInto(const char *index, const char *file, const char *failMessage, char *out,
                          uint32_t *len) {
    // A caller that asks for no key is not refused; the call just returns kOk.
    if (!out || !len) return kOk;
    softkey::PubkeyText text{};
    const int32_t rc = softkey::softkey_read_pubkey(index, file, text, nullptr);
    if (rc != kOk) {
        // failMessage is used as the format, with the index directory as its one argument.
        VEL_LOG(LOG_LEVEL_ERR, failMessage, softkey::indexDirectory(index).c_str());
        return keyUnreadable(rc, index);
    }
    // Copies the 136 characters without a NUL; *len tells the caller where the text ends.
    std::memcpy(out, text.data(), softkey::kPubkeyTextLength);
    *len = softkey::kPubkeyTextLength;
    return kOk;
}

int32_t getPubkey(void *handle, const char *index, char *sign_pubkey, uint32_t *sign_pubkey_len,
                  char *enc_pubkey, uint32_t *enc_pubkey_len) {
    if (!validHandle(handle)) return kBadParam;
    int32_t rc = checkIndex(index);
    if (rc != kOk) return rc;
    rc = checkIndexDirectory(index);
    if (rc != kOk) return rc;
    // A key is returned only when both its buffer and its length pointer are given.
    const bool wantSign = sign_pubkey && sign_pubkey_len, wantEnc = enc_pubkey && enc_pubkey_len;
    // Both capacities are checked before any read, so a short buffer is refused before anything is
    // copied.
    if ((wantSign && *sign_pubkey_len < softkey::kPubkeyTextLength) ||
        (wantEnc && *enc_pubkey_len < softkey::kPubkeyTextLength)) {
        VEL_LOG(LOG_LEVEL_ERR, "pubkey cap can't be less than %d",
                static_cast<int>(softkey::kPubkeyTextLength));
        return refuse(kBadParam, "a public-key buffer is smaller than %zu characters",
                      softkey::kPubkeyTextLength);
    }
    // The signing key is read first; if the encryption key then fails, the signing output has
    // already been filled.
    rc = readPublicKeyInto(index, softkey::kSignKeys, "%s get sign keys error", sign_pubkey, sign_pubkey_len);
    if (rc != kOk) return rc;
    return readPublicKeyInto(index, softkey::kEncKeys, "%s get enc keys error", enc_pubkey, enc_pubkey_len);
}

}  // namespace

// --- The exports ---------------------------------------------------------------------------

extern "C" {

// Not wrapped in exported: it returns a pointer and sets no reason, and any exception becomes
// nullptr.
VEL_ADAPTER_EXPORT void *cb_connect_(cdev_ctx *ctx) {
    try {
        void *handle = connectSoft(ctx);
        if (handle) VEL_LOG(LOG_LEVEL_LOG, "<====%s", __func__);
        return handle;
    } catch (...) {
        VEL_LOG(LOG_LEVEL_ERR, "%s failed", __func__);
        return nullptr;
    }
}

VEL_ADAPTER_EXPORT int32_t cb_disconnect_(void *handle) {
    // Goes through exported so the lock and handle checks run with exceptions caught.
    return exported(__func__, kOk, [&] { return disconnectSoft(handle); });
}

VEL_ADAPTER_EXPORT int32_t cb_reconnect_(void *handle) {
    // Reconnect and reset only confirm the handle; there is no connection to rebuild.
    return exported(__func__, kOk, [&] { return validHandle(handle) ? kOk : kBadParam; });
}

VEL_ADAPTER_EXPORT int32_t cb_reset_connect_(void *handle) {
    return exported(__func__, kOk, [&] { return validHandle(handle) ? kOk : kBadParam; });
}

VEL_ADAPTER_EXPORT int32_t cb_is_connected_(void *handle) {
    // Returns a flag rather than a code: 1 while connected, 0 otherwise.
    return exported(__func__, 1, [&] { return validHandle(handle) ? 1 : 0; });
}

VEL_ADAPTER_EXPORT int32_t cb_encrypt_(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                       uint32_t data_len, uint8_t *dst, uint32_t *cap) {
    return exported(__func__, kOk,
                    [&] { return encryptData(handle, skey, skey_len, src, data_len, dst, cap); });
}

VEL_ADAPTER_EXPORT int32_t cb_decrypt_(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                       uint32_t data_len, uint8_t *dst, uint32_t *cap) {
    return exported(__func__, kOk,
                    [&] { return decryptData(handle, skey, skey_len, src, data_len, dst, cap); });
}

VEL_ADAPTER_EXPORT int32_t cb_mac_(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                   uint32_t data_len, uint8_t *out, uint32_t *mac_len) {
    return exported(__func__, kOk,
                    [&] { return macData(handle, skey, skey_len, src, data_len, out, mac_len); });
}

VEL_ADAPTER_EXPORT int32_t cb_hash_(void *handle, const uint8_t *data, uint32_t data_len, uint8_t *out,
                                    uint32_t *hash_cap) {
    // Hashing needs no key and no key index, but still requires a connected handle.
    return exported(__func__, kOk, [&] { return hashData(handle, data, data_len, out, hash_cap); });
}

VEL_ADAPTER_EXPORT int32_t cb_sign_(void *handle, keypair *sign_keypair, const uint8_t *data,
                                    uint32_t data_len, uint8_t *signed_data, uint32_t *cap) {
    return exported(__func__, kOk,
                    [&] { return signData(handle, sign_keypair, data, data_len, signed_data, cap); });
}

VEL_ADAPTER_EXPORT int32_t cb_verify_sign_(void *handle, const uint8_t *data, uint32_t data_len,
                                           const uint8_t *signed_data, uint32_t signed_data_len,
                                           const char *pub_key, uint32_t pub_key_len) {
    return exported(__func__, kOk, [&] {
        return verifySignature(handle, data, data_len, signed_data, signed_data_len, pub_key, pub_key_len);
    });
}

VEL_ADAPTER_EXPORT int32_t cb_get_skey_(void *handle, const char *index, const char *cipher_key,
                                        uint32_t cipher_key_len, char *skey, uint32_t *cap) {
    // The session key comes back as a token, never as raw octets.
    return exported(__func__, kOk,
                    [&] { return getSessionKey(handle, index, cipher_key, cipher_key_len, skey, cap); });
}

VEL_ADAPTER_EXPORT int32_t cb_gen_random_(void *handle, uint32_t len, char *random) {
    // The caller's buffer must hold the hex characters that genRandom writes.
    return exported(__func__, kOk, [&] { return genRandom(handle, len, random); });
}

VEL_ADAPTER_EXPORT int32_t cb_get_enc_keypair_(void *handle, const char *index, keypair **enc_keypair) {
    // Same path as the signing pair; only the file and the allocation message differ.
    return exported(__func__, kOk, [&] {
        return getKeypair(handle, index, enc_keypair, softkey::kEncKeys, "enc_keypair malloc error");
    });
}

VEL_ADAPTER_EXPORT int32_t cb_free_enc_keypair_(void *handle, keypair *enc_keypair) {
    // Takes a record from cb_get_enc_keypair_; a null record gets this message in the log.
    return exported(__func__, kOk, [&] { return freeKeypair(handle, enc_keypair, "enc_keypair is null"); });
}

VEL_ADAPTER_EXPORT int32_t cb_get_sign_keypair_(void *handle, const char *index, keypair **sign_keypair) {
    return exported(__func__, kOk, [&] {
        return getKeypair(handle, index, sign_keypair, softkey::kSignKeys, "sign_keypair malloc error");
    });
}

VEL_ADAPTER_EXPORT int32_t cb_free_sign_keypair_(void *handle, keypair *sign_keypair) {
    // Takes a record from cb_get_sign_keypair_; it is wiped and freed like an encryption record.
    return exported(__func__, kOk, [&] { return freeKeypair(handle, sign_keypair, "sign_keypair is null"); });
}

VEL_ADAPTER_EXPORT int32_t cb_generate_keypair_(void *handle, const char *index) {
    // Generation replaces both pairs of the index together.
    return exported(__func__, kOk, [&] { return generateKeypair(handle, index); });
}

// Not wrapped in exported, so it reads this thread's reason before anything clears it.
VEL_ADAPTER_EXPORT uint32_t cb_take_reason_(char *text, uint32_t cap) {
    const size_t length = std::strlen(tReason);
    uint32_t copied = 0;
    if (text && cap > 0) {
        // Copies at most cap - 1 characters and a NUL: with a 40-character reason and cap 16, it
        // copies 15 and returns 15.
        copied = static_cast<uint32_t>(length < cap - 1 ? length : cap - 1);
        std::memcpy(text, tReason, copied);
        text[copied] = '\0';
    }
    // Cleared even when nothing was copied, so a second call returns 0.
    tReason[0] = '\0';
    return copied;
}

VEL_ADAPTER_EXPORT int32_t cb_get_pubkey_(void *handle, const char *index, char *sign_pubkey,
                                          uint32_t *sign_pubkey_len, char *enc_pubkey,
                                          uint32_t *enc_pubkey_len) {
    return exported(__func__, kOk, [&] {
        // Either output pointer pair may be null; only the keys that are asked for are read.
        return getPubkey(handle, index, sign_pubkey, sign_pubkey_len, enc_pubkey, enc_pubkey_len);
    });
}

}  // extern "C"

// The exports must keep the interface's exact types.
static_assert(std::is_same_v<decltype(&cb_connect_), cb_connect_fn>);
static_assert(std::is_same_v<decltype(&cb_disconnect_), cb_disconnect_fn>);
static_assert(std::is_same_v<decltype(&cb_reconnect_), cb_reconnect_fn>);
static_assert(std::is_same_v<decltype(&cb_reset_connect_), cb_reset_connect_fn>);
static_assert(std::is_same_v<decltype(&cb_is_connected_), cb_is_connected_fn>);
static_assert(std::is_same_v<decltype(&cb_encrypt_), cb_encrypt_fn>);
static_assert(std::is_same_v<decltype(&cb_decrypt_), cb_decrypt_fn>);
static_assert(std::is_same_v<decltype(&cb_mac_), cb_mac_fn>);
static_assert(std::is_same_v<decltype(&cb_hash_), cb_hash_fn>);
static_assert(std::is_same_v<decltype(&cb_sign_), cb_sign_fn>);
static_assert(std::is_same_v<decltype(&cb_verify_sign_), cb_verify_sign_fn>);
static_assert(std::is_same_v<decltype(&cb_get_skey_), cb_get_skey_fn>);
static_assert(std::is_same_v<decltype(&cb_gen_random_), cb_gen_random_fn>);
static_assert(std::is_same_v<decltype(&cb_get_enc_keypair_), cb_get_enc_keypair_fn>);
static_assert(std::is_same_v<decltype(&cb_free_enc_keypair_), cb_free_enc_keypair_fn>);
static_assert(std::is_same_v<decltype(&cb_get_sign_keypair_), cb_get_sign_keypair_fn>);
static_assert(std::is_same_v<decltype(&cb_free_sign_keypair_), cb_free_sign_keypair_fn>);
static_assert(std::is_same_v<decltype(&cb_generate_keypair_), cb_generate_keypair_fn>);
static_assert(std::is_same_v<decltype(&cb_get_pubkey_), cb_get_pubkey_fn>);
static_assert(std::is_same_v<decltype(&cb_take_reason_), cb_take_reason_fn>);
