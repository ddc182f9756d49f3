// The crypto API's service operations: key generation in soft mode, the member's public keys and
// the service's version and mode, the device status, and the certificate locations.
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/utf8.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "device/device_ops.h"
#include "device/device_set.h"
#include "device/vel_cache.h"
#include "handlers/api_handlers.h"
#include "handlers/params.h"

using namespace handlers;

namespace {

constexpr size_t kPubkeySize = 256;

constexpr size_t kUrlSize = 1024;

// The status texts are GBK bytes, sent as they are inside the JSON text.
constexpr char kStatusNormal[] = "\xD5\xFD\xB3\xA3";                            // 正常
constexpr char kStatusNoDevice[] = "\xCE\xDE\xC3\xDC\xC2\xEB\xC9\xE8\xB1\xB8";  // 无密码设备

int32_t runGenerateKey(cJSON *request, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiGenerateKey start");
    if (!cache) return noContext("apiGenerateKey this is NULL");
    const char *id = stringParam(request, "id");
    if (!id) return VEL_PARAM_ABSENT("get para failed %s", printJson(request), "id");
    VEL_LOG(LOG_LEVEL_LOG, "id %s", id);
    int32_t mode = 0;
    if (!readInt(kPropertiesFile, kSectionServer, "mode", &mode)) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionServer, "mode");
        return failure::because(1, "setting SERVER/mode cannot be read");
    }
    if (mode != kModeSoft) {
        VEL_LOG(LOG_LEVEL_ERR, "mode is not soft");
        return failure::because(1, "keys are generated in soft mode only (SERVER/mode 2), the mode is %d",
                                mode);
    }
    // In soft mode the trader id is the key index; the key store refuses one that is no name.
    const int32_t rv = device::createKeyPair(cache->cdev.get(), id);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "createKeyPair failed %d", rv);
        return rv;
    }
    VEL_LOG(LOG_LEVEL_LOG, "apiGenerateKey end");
    return 0;
}

// The trader's own public keys, from the software device. Empty texts when they cannot be read.
int32_t addSoftPublicKeys(cJSON *result, VelCache *cache, const char *id) {
    char signKey[kPubkeySize] = {};
    char encKey[kPubkeySize] = {};
    uint32_t signLength = sizeof signKey, encLength = sizeof encKey;
    const int32_t rv = device::getPubkey(cache->cdev.get(), id, signKey, &signLength, encKey, &encLength);
    std::string sign, enc;
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "getPubkey failed %d", rv);
    } else if (signLength > sizeof signKey || encLength > sizeof encKey) {
        VEL_LOG(LOG_LEVEL_ERR, "getPubkey failed %d", 1);
    } else {
        sign.assign(signKey, signLength);
        enc.assign(encKey, encLength);
    }
    if (!cJSON_AddStringToObject(result, "signPubkey", sign.c_str()) ||
        !cJSON_AddStringToObject(result, "encPubkey", enc.c_str())) {
        VEL_LOG(LOG_LEVEL_ERR, "Memory allocation failed");
        return outOfMemory();
    }
    return 0;
}

const char *modeName(int32_t mode) {
    switch (mode) {
        case kModeSoft:
            return "soft";
        case kModeSoftManual:
            return "opticity";
        default:
            return "hard";
    }
}

int32_t runGetInfo(cJSON *request, cJSON *result, VelCache *cache) {
    if (!cache || !result) return noContext("apiGetInfo this is NULL");
    const char *id = stringParam(request, "id");
    if (!id) return VEL_PARAM_ABSENT("apiGetInfo get para failed %s", printJson(request), "id");
    VEL_LOG(LOG_LEVEL_LOG, "apiGetInfo id:%s", id);
    // A list that cannot be read lists nobody (the store names what it could not read).
    if (const int32_t listed = getTraderIndexValue(kPropertiesFile, id); listed != 1) {
        VEL_LOG(LOG_LEVEL_ERR, "getTraderIndex failed %d", listed == 0 ? 0 : 1);
        if (listed == 0) failure::note("trader %s is not listed", id);
        return 1;
    }
    if (!cJSON_AddStringToObject(result, "version", kServiceVersion)) return outOfMemory();
    const int32_t mode = readModeOr(kModeCipherMachines);
    if (!cJSON_AddStringToObject(result, "mode", modeName(mode))) return outOfMemory();
    if (mode == kModeSoft) {
        if (const int32_t rv = addSoftPublicKeys(result, cache, id); rv != 0) return rv;
    }
    char signCert[kPubkeySize] = {};
    char encCert[kPubkeySize] = {};
    readText(kPropertiesFile, kSectionServer, "signPubkey", signCert, sizeof signCert);
    readText(kPropertiesFile, kSectionServer, "encPubkey", encCert, sizeof encCert);
    if (!cJSON_AddStringToObject(result, "signCert", signCert) ||
        !cJSON_AddStringToObject(result, "encCert", encCert))
        return outOfMemory();
    return 0;
}

int32_t runGetStatus(cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "apiGetStatus start");
    if (!cache || !result) return noContext("apiGetStatus this is NULL");
    int32_t count = 0;
    const int32_t rv = device::getNormalCdevCount(cache->cdev.get(), &count);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "getNormalCdevCount failed %d", rv);
        return rv;
    }
    VEL_LOG(LOG_LEVEL_LOG, "getNormalCdevCount count %d", count);
    const bool usable = count >= 1;
    if (!cJSON_AddStringToObject(result, "errcode", usable ? "0" : "123") ||
        !cJSON_AddStringToObject(result, "message", usable ? kStatusNormal : kStatusNoDevice))
        return outOfMemory();
    VEL_LOG_JSON(LOG_LEVEL_LOG, "apiGetStatus oudata %s", result);
    return 0;
}

// A location goes into one line of properties.conf: no control byte, and it must read back whole.
bool storableUrl(const char *url) {
    return !hasControlByte(url) && std::strlen(url) < kUrlSize;
}

// Stores a changed location and runs the download step for it; an unchanged one writes nothing.
int32_t updateOneUrl(const char *key, const char *url, const char *fileName) {
    char stored[kUrlSize];
    // A stored value that cannot be read counts as different.
    if (readText(kPropertiesFile, kSectionServer, key, stored, sizeof stored) &&
        std::strcmp(stored, url) == 0)
        return 0;
    if (setProfileString(kPropertiesFile, kSectionServer, key, url) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "set %s:%s value failed", kSectionServer, key);
        return failure::because(1, "setting %s/%s could not be written", kSectionServer, key);
    }
    const int32_t rv = downloadCert(url, fileName);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "downloadCert failed %d", rv);
        return failure::because(rv, "the certificate %s could not be fetched", fileName);
    }
    return 0;
}

int32_t runUpdateUrl(cJSON *request) {
    VEL_LOG(LOG_LEVEL_LOG, "apiUpdateUrl start");
    const char *signUrl = stringParam(request, "signUrl");
    const char *encUrl = stringParam(request, "encUrl");
    if (!signUrl || !encUrl)
        return VEL_PARAM_ABSENT("get para failed %s", printJson(request), signUrl ? "encUrl" : "signUrl");
    VEL_LOG(LOG_LEVEL_LOG, "signUrl %s encUrl %s", signUrl, encUrl);
    // Both are checked before either is stored.
    const bool signStorable = storableUrl(signUrl);
    if (!signStorable || !storableUrl(encUrl)) {
        VEL_LOG(LOG_LEVEL_ERR, "apiUpdateUrl url holds a control byte or is too long");
        return failure::because(1, "%s holds a control character or is longer than %zu characters",
                                signStorable ? "encUrl" : "signUrl", kUrlSize - 1);
    }
    // Both are sent back as JSON by /mgr/url.
    if (!isUtf8(signUrl) || !isUtf8(encUrl)) {
        VEL_LOG(LOG_LEVEL_ERR, "apiUpdateUrl url is not UTF-8");
        return failure::because(1, "%s is not UTF-8 text", isUtf8(signUrl) ? "encUrl" : "signUrl");
    }
    if (const int32_t rv = updateOneUrl("signUrl", signUrl, "sign.cer"); rv != 0) return rv;
    if (const int32_t rv = updateOneUrl("encUrl", encUrl, "enc.cer"); rv != 0) return rv;
    VEL_LOG(LOG_LEVEL_LOG, "apiUpdateUrl end");
    return 0;
}

}  // namespace

int32_t downloadCert(const char *url, const char *fileName) {
    VEL_LOG(LOG_LEVEL_LOG, "downloadCert %s %s", url ? url : "", fileName ? fileName : "");
    return 0;
}

int32_t apiGenerateKey(cJSON *request, cJSON *, VelCache *cache) {
    return runGenerateKey(request, cache);
}

int32_t apiGetInfo(cJSON *request, cJSON *result, VelCache *cache) {
    return runGetInfo(request, result, cache);
}

int32_t apiGetStatus(cJSON *, cJSON *result, VelCache *cache) {
    return runGetStatus(result, cache);
}

int32_t apiUpdateUrl(cJSON *request, cJSON *, VelCache *) {
    return runUpdateUrl(request);
}
