#include "keystore/softkey.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/log.h"
#include "derkit/derkit.h"
#include "keystore/hex_text.h"
#include "keystore/key_file.h"
#include "keystore/key_pair_files.h"
#include "keystore/secret_bytes.h"
#include "platform/dirs.h"
#include "smengine/smengine.h"

namespace softkey {

namespace {

// Checks the index and reads the payload of one key file, logging each refusal. Whether the index
// directory or the key file is missing is asked only when the read fails: a key that is there
// costs one open and one read.
int32_t readPayload(const char *index, const char *file, std::vector<uint8_t> &payload) {
    if (!isValidIndex(index)) {
        VEL_LOG(LOG_LEVEL_ERR, "idx is invalid");
        return kBadParam;
    }
    VEL_LOG(LOG_LEVEL_LOG, "idx:%s, type:%s", index, file);
    const std::string path = keyFilePath(index, file);
    // One read both sizes and fetches the payload, so a file replaced in between cannot pass
    // the length test with one content and deliver another.
    uint32_t len = 0;
    const int32_t rc = fss_readfile(path, &payload, &len);
    if (rc != 0) {
        if (rc == kFileUnreadable) {
            const std::string dir = indexDirectory(index);
            if (!directoryExists(dir)) {
                VEL_LOG(LOG_LEVEL_ERR, "%s keys not exist", dir.c_str());
                return kNotExist;
            }
            if (!fileExists(path)) {
                VEL_LOG(LOG_LEVEL_ERR, "%s keys not exist, path is %s", index, path.c_str());
                return kNotExist;
            }
        }
        VEL_LOG(LOG_LEVEL_ERR, "%s keys len failed, path is %s", index, path.c_str());
        return rc;
    }
    if (len != kPayloadSize) {
        VEL_LOG(LOG_LEVEL_ERR, "%s keys len:%d error, path is %s", index, static_cast<int>(len),
                path.c_str());
        return kFailed;
    }
    return kOk;
}

// A new pair as a key-file payload: wrapped d, x, y.
int32_t makePair(const soft_handle &handle, std::array<uint8_t, kPayloadSize> &payload) {
    SecretArray<32> d;
    if (sm2_gen_keypair(d.data(), payload.data() + 32, payload.data() + 64) != 0) return -1;
    cbcUnderMasterKey(handle, 1, d.data(), 32, payload.data());
    return 0;
}

}  // namespace

std::string keyFilePath(const char *index, const char *file) {
    return indexDirectory(index) + "/" + file;
}

bool directoryExists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool fileExists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void cbcUnderMasterKey(const soft_handle &handle, int32_t mode, const uint8_t *in, uint32_t len,
                       uint8_t *out) {
    uint8_t iv[16] = {};
    SM4_CBC(mode, handle.master_key, iv, in, len, out);
}

std::string_view configuredPassphrase() {
    const char *value = std::getenv(kPassphraseVariable);
    return value && *value ? std::string_view(value) : std::string_view(kDefaultPassphrase);
}

int32_t deriveMasterKey(std::string_view passphrase, uint8_t key[16]) {
    sm3_ctx ctx;
    if (sm3_init(&ctx, nullptr, nullptr, 0) != 0) return -1;
    sm3_update(&ctx, reinterpret_cast<const uint8_t *>(passphrase.data()), passphrase.size());
    sm3_final(&ctx);
    SecretArray<32> h;
    sm3_digest(&ctx, h.data());
    OPENSSL_cleanse(&ctx, sizeof ctx);
    for (size_t i = 0; i < 16; ++i) key[i] = h.bytes[i] ^ h.bytes[16 + i];
    return 0;
}

int32_t softkey_read_pubkey(const char *index, const char *file, PubkeyText &text, uint32_t *len) {
    std::vector<uint8_t> payload;
    const int32_t rc = readPayload(index, file, payload);
    if (rc != kOk) return rc;
    uint8_t der[72];
    uint32_t derLen = 0;
    const int32_t enc = ASN1_SM2_PubkeyEncode(payload.data() + 32, 32, payload.data() + 64, 32, der, &derLen);
    if (enc != 0 || 2 * derLen != kPubkeyTextLength) {
        VEL_LOG(LOG_LEVEL_ERR, "%s pubKey encode error, path is %s", index, keyFilePath(index, file).c_str());
        return enc != 0 ? enc : -1;
    }
    hex_encode({der, derLen}, text.data());
    if (len) *len = static_cast<uint32_t>(kPubkeyTextLength);
    return kOk;
}

int32_t softkey_read_prikey(const soft_handle *handle, const char *index, const char *file, uint8_t d[32]) {
    if (!handle) return kBadParam;
    std::vector<uint8_t> payload;
    const int32_t rc = readPayload(index, file, payload);
    if (rc != kOk) return rc;
    cbcUnderMasterKey(*handle, 0, payload.data(), 32, d);
    return kOk;
}

namespace {

int32_t generateInto(const soft_handle &handle, const char *index, const std::string &dir) {
    // Both pairs exist before any file is touched, so a failed generation writes nothing.
    std::array<uint8_t, kPayloadSize> sign{}, enc{};
    if (makePair(handle, sign) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "gen sm2 sign error");
        return kFailed;
    }
    if (makePair(handle, enc) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "gen sm2 enc error");
        return kFailed;
    }
    bool previousKept = false;
    const int32_t rc = installKeyPair(dir, sign, enc, previousKept);
    if (rc != 0) return rc;
    // Always written: an operator who replaced a pair by mistake must learn where the old one is.
    if (previousKept)
        VEL_LOG(LOG_LEVEL_FAT, "%s key pair replaced, the previous pair is kept as %s/%s%s and %s/%s%s",
                index, dir.c_str(), kSignKeys, kPreviousSuffix, dir.c_str(), kEncKeys, kPreviousSuffix);
    return kOk;
}

}  // namespace

int32_t generateKeypairs(const soft_handle *handle, const char *index) {
    if (!handle || !isValidIndex(index)) return kBadParam;
    // A failed creation shows up as a failed write below.
    const std::string dir = indexDirectory(index);
    const bool newIndex = !directoryExists(dir);
    platform::makeDirectory(dir);
    const int32_t rc = generateInto(*handle, index, dir);
    // A directory without keys would make the index look like one that has them (a full disk,
    // say): one made for this generation goes again when it failed, and only while empty.
    if (rc != kOk && newIndex) {
        std::error_code ec;
        if (std::filesystem::remove(dir, ec))
            VEL_LOG(LOG_LEVEL_ERR, "%s removed, no key pair was stored", dir.c_str());
    }
    return rc;
}

}  // namespace softkey
