// The keyed and keyless crypto operations of the crypto API: sign, verify, session keys with
// encrypt and decrypt, hash and random numbers.
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "core/log_redact.h"
#include "derkit/derkit.h"
#include "device/device_ops.h"
#include "device/device_set.h"
#include "device/vel_cache.h"
#include "handlers/api_handlers.h"
#include "handlers/params.h"

using namespace handlers;

namespace {

constexpr size_t kIndexSize = 1024;
constexpr size_t kTokenSize = 128;
constexpr size_t kSignatureSize = 256;
constexpr size_t kSignatureTextSize = 256;
constexpr size_t kHashSize = 64;
constexpr size_t kHashTextSize = 128;
constexpr size_t kPubkeySize = 256;
// Encrypt and decrypt give the device this much room beyond the input.
constexpr size_t kCipherSlack = 2048;

size_t base64TextSize(size_t octets) {
    return 4 * ((octets + 2) / 3) + 1;
}

// A session-key token lives for one request and is wiped with it.
struct SessionToken {
    char text[kTokenSize] = {};
    uint32_t length = kTokenSize;
    SessionToken() = default;
    SessionToken(const SessionToken &) = delete;
    SessionToken &operator=(const SessionToken &) = delete;
    ~SessionToken() { OPENSSL_cleanse(text, sizeof text); }
};

// Octets that held plaintext are wiped before they are released.
struct WipedBytes {
    std::vector<uint8_t> bytes;
    explicit WipedBytes(size_t size) : bytes(size, 0) {}
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    uint8_t *data() { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

uint32_t lengthOf(const char *text) {
    return static_cast<uint32_t>(std::strlen(text));
}

CdevConfig *deviceSet(VelCache *cache) {
    return cache->cdev.get();
}

// The trader's key index for sign, encrypt and session-key import; a failure is logged here.
int32_t traderIndex(const char *id, char (&index)[kIndexSize]) {
    const int32_t rv = getTraderIndex(kPropertiesFile, id, index, sizeof index);
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "getTraderIndex failed %d", rv);
    return rv;
}

// A device call's outcome: a failure, or an answer longer than the buffer it was given, is
// logged as the call's failure.
int32_t deviceAnswer(const char *call, int32_t rv, size_t length, size_t capacity) {
    if (rv == 0 && length > capacity)
        rv = failure::because(1, "the device's answer to %s is longer than its %zu-octet buffer", call,
                              capacity);
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "%s failed %d", call, rv);
    return rv;
}

// Adds the base64 text of octets as "data".
int32_t addBase64(cJSON *result, const uint8_t *octets, size_t length, size_t textSize) {
    if (base64TextSize(length) > textSize) {
        VEL_LOG(LOG_LEVEL_ERR, "%zu octets do not fit a base64 text of %zu", length, textSize);
        return failure::because(1, "the device's answer of %zu octets is too long for its base64 text",
                                length);
    }
    std::string text(textSize, '\0');
    base64_encode(octets, static_cast<uint32_t>(length), text.data());
    return cJSON_AddStringToObject(result, "data", text.c_str()) ? 0 : outOfMemory();
}

// The session-key token of a cipher key for the trader's key index.
int32_t openSessionKey(VelCache *cache, const char *index, const char *cipherKey, SessionToken &token) {
    token.length = sizeof token.text;
    const int32_t rv = device::importSessionKey(deviceSet(cache), index, cipherKey, lengthOf(cipherKey),
                                                token.text, &token.length);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "importSessionKey failed %d", rv);
        return rv;
    }
    // The token is handed back to the device as a text of its own length.
    if (token.length >= sizeof token.text) {
        VEL_LOG(LOG_LEVEL_ERR, "importSessionKey token of %u characters does not fit", token.length);
        return failure::because(1, "the device's session-key token is longer than %zu characters",
                                sizeof token.text - 1);
    }
    return 0;
}

int32_t runSign(cJSON *request, cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiSign start");
    if (!cache || !result) return noContext("apiSign this is NULL");
    const char *id = stringParam(request, "id");
    const char *data = stringParam(request, "data");
    if (!id || !data)
        return VEL_PARAM_ABSENT("apiSign get para failed %s", printJson(request), id ? "data" : "id");
    VEL_LOG(LOG_LEVEL_LOG, "id %s, data %s, datalen : %d", id, data, static_cast<int>(lengthOf(data)));
    char index[kIndexSize] = {};
    int32_t rv = traderIndex(id, index);
    if (rv != 0) return rv;
    VEL_LOG(LOG_LEVEL_LOG, "index:%s", index);

    uint8_t signature[kSignatureSize] = {};
    uint32_t signatureLength = sizeof signature;
    rv = device::sign(deviceSet(cache), index, data, lengthOf(data), signature, &signatureLength);
    if ((rv = deviceAnswer("sign", rv, signatureLength, sizeof signature)) != 0) return rv;
    if ((rv = addBase64(result, signature, signatureLength, kSignatureTextSize)) != 0) return rv;
    VEL_LOG_JSON(LOG_LEVEL_LOG, "apiSign oudata %s", result);
    return 0;
}

// The public-key text apiVerify checks against: the service's own signing key, not the trader's.
int32_t verificationKey(char (&key)[kPubkeySize]) {
    // The mode and the key it selects come from one read of the settings.
    const ProfileSnapshot settings(kPropertiesFile);
    int32_t mode = 0;
    settings.getInt(kSectionServer, "mode", &mode);
    const bool soft = mode == kModeSoft;
    const char *name = soft ? "signPubkeyNoHard" : "signPubkey";
    key[0] = '\0';
    if (settings.getString(kSectionServer, name, key, sizeof key) != 0) {
        key[0] = '\0';
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionServer, name);
        return failure::because(1, "setting %s/%s cannot be read", kSectionServer, name);
    }
    VEL_LOG(LOG_LEVEL_ERR, soft ? "signPubkeyNoHard get" : "signPubkey get");
    return 0;
}

// Only the DER encoding of a signature is taken: decoded and encoded again, it must come back
// octet for octet. Any other encoding of the same r and s (another tag, a long-form length, a
// further member or trailing octets) would let one signature pass in many forms.
bool isDerSignature(const uint8_t *der, uint32_t length) {
    uint8_t r[32], s[32];
    uint32_t rLength = 0, sLength = 0;
    if (ASN1_SM2_SM2SignatureDecode(r, &rLength, s, &sLength, der, length) != 0) return false;
    uint8_t again[2 + 2 * (3 + 32)];
    uint32_t againLength = 0;
    if (ASN1_SM2_SM2SignatureEncode(r, rLength, s, sLength, again, &againLength) != 0) return false;
    return againLength == length && std::memcmp(again, der, length) == 0;
}

int32_t runVerify(cJSON *request, cJSON *, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiVerify start");
    if (!cache) return noContext("apiVerify this is NULL");
    const char *id = stringParam(request, "id");
    if (!id) return VEL_PARAM_ABSENT("apiVerify get para failed %s", printJson(request), "id");
    // Only listed traders may ask, whatever key is used; a list that cannot be read lists nobody
    // (the store names what it could not read).
    if (const int32_t listed = getTraderIndexValue(kPropertiesFile, id); listed != 1) {
        VEL_LOG(LOG_LEVEL_ERR, "getTraderIndex failed %d", listed == 0 ? 0 : 1);
        if (listed == 0) failure::note("trader %s is not listed", id);
        return 1;
    }
    const char *data = stringParam(request, "data");
    if (data) VEL_LOG(LOG_LEVEL_LOG, "datalen :%d", static_cast<int>(lengthOf(data)));
    const char *signText = stringParam(request, "sign");
    if (!data || !signText)
        return VEL_PARAM_ABSENT("apiVerify get para failed %s", printJson(request), data ? "sign" : "data");
    VEL_LOG(LOG_LEVEL_LOG, "id %s, data %s, sign %s", id, data, signText);
    if (!isBase64Text(signText)) {
        VEL_LOG(LOG_LEVEL_ERR, "apiVerify sign is not base64");
        return failure::because(1, "sign is not base64");
    }
    std::vector<uint8_t> signature(std::strlen(signText) + 1);
    uint32_t signatureLength = 0;
    if (base64_decode(signText, signature.data(), &signatureLength) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "apiVerify sign is not base64");
        return failure::because(1, "sign is not base64");
    }
    if (!isDerSignature(signature.data(), signatureLength)) {
        VEL_LOG(LOG_LEVEL_ERR, "apiVerify sign is not the DER encoding of a signature");
        return failure::because(1, "sign is not a DER SM2 signature (SEQUENCE of r and s)");
    }
    char key[kPubkeySize] = {};
    if (const int32_t rv = verificationKey(key); rv != 0) return rv;

    const int32_t rv = device::verify(deviceSet(cache), data, lengthOf(data), signature.data(),
                                      signatureLength, key, lengthOf(key));
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "verify failed %d", rv);
        return rv;
    }
    return 0;
}

int32_t runEncrypt(cJSON *request, cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiEncrypt start");
    if (!cache || !result) return noContext("apiEncrypt this is NULL");
    const char *id = stringParam(request, "id");
    const char *cipherKey = stringParam(request, "cipherkey");
    if (cipherKey) VEL_LOG(LOG_LEVEL_LOG, "cipher_keylen : %d", static_cast<int>(lengthOf(cipherKey)));
    const char *data = stringParam(request, "data");
    // The request carries the plaintext: it is shown without it.
    if (!id || !cipherKey || !data)
        return VEL_PARAM_ABSENT("get para failed %s", jsonWithoutData(request),
                                !id          ? "id"
                                : !cipherKey ? "cipherkey"
                                             : "data");
    const uint32_t dataLength = lengthOf(data);
    std::vector<uint8_t> cipher(dataLength + kCipherSlack);

    char index[kIndexSize] = {};
    int32_t rv = traderIndex(id, index);
    if (rv != 0) return rv;
    SessionToken token;
    if ((rv = openSessionKey(cache, index, cipherKey, token)) != 0) return rv;

    uint32_t cipherLength = static_cast<uint32_t>(cipher.size());
    rv = device::encrypt(deviceSet(cache), token.text, token.length, reinterpret_cast<const uint8_t *>(data),
                         dataLength, cipher.data(), &cipherLength);
    if ((rv = deviceAnswer("encrypt", rv, cipherLength, cipher.size())) != 0) return rv;
    if ((rv = addBase64(result, cipher.data(), cipherLength, base64TextSize(cipherLength))) != 0) return rv;
    VEL_LOG_JSON(LOG_LEVEL_LOG, "apiEncrypt oudata %s", result);
    return 0;
}

int32_t runDecrypt(cJSON *request, cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiDecrypt start");
    if (!cache || !result) return noContext("apiDecrypt this is NULL");
    const char *id = stringParam(request, "id");
    const char *cipherKey = stringParam(request, "cipherkey");
    const char *data = stringParam(request, "data");
    if (!id || !cipherKey || !data)
        return VEL_PARAM_ABSENT("get para failed %s", printJson(request),
                                !id          ? "id"
                                : !cipherKey ? "cipherkey"
                                             : "data");
    if (!isBase64Text(data)) {
        VEL_LOG(LOG_LEVEL_ERR, "apiDecrypt data is not base64");
        return failure::because(1, "data is not base64");
    }
    const size_t bufferSize = std::strlen(data) + kCipherSlack;
    std::vector<uint8_t> cipher(bufferSize);
    WipedBytes plain(bufferSize);
    uint32_t cipherLength = 0;
    if (base64_decode(data, cipher.data(), &cipherLength) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "apiDecrypt data is not base64");
        return failure::because(1, "data is not base64");
    }

    char index[kIndexSize] = {};
    // Decrypt has its own failure line and result.
    if (getTraderIndex(kPropertiesFile, id, index, sizeof index) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "index : %s", index);
        return 1;
    }
    SessionToken token;
    int32_t rv = openSessionKey(cache, index, cipherKey, token);
    if (rv != 0) return rv;

    uint32_t plainLength = static_cast<uint32_t>(plain.size());
    rv = device::decrypt(deviceSet(cache), token.text, token.length, cipher.data(), cipherLength,
                         plain.data(), &plainLength);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "decrypt failed %d", rv);
        return rv;
    }
    if (plainLength >= plain.size()) {
        VEL_LOG(LOG_LEVEL_ERR, "Decrypted data exceeds buffer size");
        return failure::because(1, "the plaintext is longer than its %zu-octet buffer", plain.size() - 1);
    }
    // The plaintext goes back as JSON text: it ends at its first NUL.
    plain.data()[plainLength] = '\0';
    const char *text = reinterpret_cast<const char *>(plain.data());
    VEL_LOG(LOG_LEVEL_LOG, "Decrypted data: <%zu bytes>", std::strlen(text));
    if (!cJSON_AddStringToObject(result, "data", text)) return outOfMemory();
    if (logEnabled(LOG_LEVEL_LOG))
        VEL_LOG(LOG_LEVEL_LOG, "apiDecrypt oudata %s", jsonWithoutData(result).c_str());
    return 0;
}

int32_t runImport(cJSON *request, cJSON *, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiImportSessionKey start");
    if (!cache) return noContext("apiImportSessionKey this is NULL");
    const char *id = stringParam(request, "id");
    const char *cipherKey = stringParam(request, "data");
    if (!id || !cipherKey)
        return VEL_PARAM_ABSENT("apiImportSessionKey get para failed %s", printJson(request),
                                id ? "data" : "id");
    VEL_LOG(LOG_LEVEL_LOG, "id %s, data %s, datablen: %d", id, cipherKey,
            static_cast<int>(lengthOf(cipherKey)));
    char index[kIndexSize] = {};
    int32_t rv = traderIndex(id, index);
    if (rv != 0) return rv;
    // The token only proves that the device can open the session key.
    SessionToken token;
    if ((rv = openSessionKey(cache, index, cipherKey, token)) != 0) return rv;
    VEL_LOG(LOG_LEVEL_LOG, "apiImportSessionKey end");
    return 0;
}

int32_t runHash(cJSON *request, cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiHash start");
    if (!cache || !result) return noContext("apiHash this is NULL");
    const char *data = stringParam(request, "data");
    if (!data) return VEL_PARAM_ABSENT("get para failed %s", printJson(request), "data");
    VEL_LOG(LOG_LEVEL_LOG, "data %s, datalen : %d", data, static_cast<int>(lengthOf(data)));
    uint8_t digest[kHashSize] = {};
    uint32_t digestLength = sizeof digest;
    int32_t rv = device::hash(deviceSet(cache), data, lengthOf(data), digest, &digestLength);
    if (rv != 0) return rv;
    if (digestLength > sizeof digest)
        return failure::because(1, "the device's digest is longer than %zu octets", sizeof digest);
    if ((rv = addBase64(result, digest, digestLength, kHashTextSize)) != 0) return rv;
    VEL_LOG_JSON(LOG_LEVEL_LOG, "apiHash oudata %s", result);
    return 0;
}

int32_t runRandom(cJSON *request, cJSON *result, VelCache *cache) {
    if (!cache || !result) return noContext("apiRandom this is NULL");
    const int32_t len = intParam(request, "len");
    VEL_LOG(LOG_LEVEL_LOG, "apiRandom len:%d", len);
    if (len < 0) {
        VEL_LOG(LOG_LEVEL_ERR, "apiRandom malloc failed");
        return failure::because(1, "len is missing, negative or not a whole number");
    }
    // len counts hexadecimal characters, two to an octet: 0 or 1 would draw nothing at all, whatever
    // the device, and an empty "random" value must not pass for one.
    if (len < 2) {
        VEL_LOG(LOG_LEVEL_ERR, "apiRandom len:%d gives no octet", len);
        if (len == 0) return failure::because(1, "len is 0");
        return failure::because(1,
                                "len is 1, which gives no whole octet (two hexadecimal characters make one)");
    }
    // An answer that cannot fit the response buffer is refused before anything is drawn.
    if (len > kRandomLenMax) {
        VEL_LOG(LOG_LEVEL_ERR, "apiRandom len:%d above %d", len, kRandomLenMax);
        return failure::because(1, "len is above %d, the longest answer that fits", kRandomLenMax);
    }
    std::vector<char> text(2 * static_cast<size_t>(len) + 1, '\0');
    const int32_t rv = device::generateRandom(deviceSet(cache), static_cast<uint32_t>(len), text.data());
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "generateRandom failed %d", rv);
        return rv;
    }
    text.back() = '\0';
    // Random values become keys and nonces of many clients: the log shows their length only.
    VEL_LOG(LOG_LEVEL_LOG, "rand <%zu bytes>", std::strlen(text.data()));
    if (!cJSON_AddStringToObject(result, "data", text.data())) return outOfMemory();
    if (logEnabled(LOG_LEVEL_LOG))
        VEL_LOG(LOG_LEVEL_LOG, "apiRandom oudata %s", jsonWithoutData(result).c_str());
    return 0;
}

}  // namespace

int32_t apiSign(cJSON *request, cJSON *result, VelCache *cache) {
    return runSign(request, result, cache);
}

int32_t apiVerify(cJSON *request, cJSON *result, VelCache *cache) {
    return runVerify(request, result, cache);
}

int32_t apiEncrypt(cJSON *request, cJSON *result, VelCache *cache) {
    return runEncrypt(request, result, cache);
}

int32_t apiDecrypt(cJSON *request, cJSON *result, VelCache *cache) {
    return runDecrypt(request, result, cache);
}

int32_t apiImportSessionKey(cJSON *request, cJSON *result, VelCache *cache) {
    return runImport(request, result, cache);
}

int32_t apiHash(cJSON *request, cJSON *result, VelCache *cache) {
    return runHash(request, result, cache);
}

int32_t apiRandom(cJSON *request, cJSON *result, VelCache *cache) {
    return runRandom(request, result, cache);
}
