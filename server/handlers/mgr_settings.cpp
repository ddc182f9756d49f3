// The settings of the management API: the custom adapter, the device mode, the member's public
// keys, the certificate download, the port, and the service's status and pending tip.
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/utf8.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "device/device_set.h"
#include "device/vel_cache.h"
#include "handlers/api_handlers.h"
#include "handlers/mgr_handlers.h"
#include "handlers/params.h"

using namespace handlers;

namespace {

constexpr size_t kTextSize = kProfileValueSize;
// Public-key texts are read into 256-byte buffers by the crypto API.
constexpr size_t kPubkeyTextMax = 255;

// Returns true only when setProfileString returns 0. Otherwise it logs and notes a reason naming
// section/key, so a caller can simply return 1.
bool storeText(const char *section, const char *key, const char *value) {
    if (setProfileString(kPropertiesFile, section, key, value) == 0) return true;
    VEL_LOG(LOG_LEVEL_ERR, "set %s:%s value failed", section, key);
    failure::note("setting %s/%s could not be written", section, key);
    return false;
}

// Integer counterpart of storeText, with the same rule that 0 from the profile write means
// success.
bool storeInt(const char *section, const char *key, int32_t value) {
    if (setProfileInt(kPropertiesFile, section, key, value) == 0) return true;
    VEL_LOG(LOG_LEVEL_ERR, "set %s:%s value failed", section, key);
    failure::note("setting %s/%s could not be written", section, key);
    return false;
}

// A key that cannot be read is reported as an empty string, because readText clears its buffer on
// failure.
int32_t runGetNewdev(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetNewdev start");
    char confPath[kTextSize], soPath[kTextSize];
    readText(kPropertiesFile, kSectionCdev, "confPath", confPath, sizeof confPath);
    readText(kPropertiesFile, kSectionCdev, "soPath", soPath, sizeof soPath);
    if (!cJSON_AddStringToObject(result, "file", confPath) || !cJSON_AddStringToObject(result, "so", soPath))
        return outOfMemory();
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetNewdev oudata %s", result);
    return 0;
}

int32_t runGetMode(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetMode start");
    // When SERVER/mode cannot be read, the reported mode is kModeCipherMachines.
    if (!cJSON_AddNumberToObject(result, "mode", readModeOr(kModeCipherMachines))) return outOfMemory();
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetMode oudata %s", result);
    return 0;
}

// Either public key is reported as an empty string when it cannot be read from the server section.
int32_t runGetCert(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetCert start");
    char signKey[kTextSize], encKey[kTextSize];
    readText(kPropertiesFile, kSectionServer, "signPubkey", signKey, sizeof signKey);
    readText(kPropertiesFile, kSectionServer, "encPubkey", encKey, sizeof encKey);
    VEL_LOG(LOG_LEVEL_LOG, "sign pubkey %s", signKey);
    VEL_LOG(LOG_LEVEL_LOG, "enc pubkey %s", encKey);
    if (!cJSON_AddStringToObject(result, "signPubkey", signKey) ||
        !cJSON_AddStringToObject(result, "encPubkey", encKey))
        return outOfMemory();
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetCert oudata %s", result);
    return 0;
}

// Status is always 1 and the message is fixed text, whatever state the devices are in; only port
// and count come from the profile.
int32_t runGetStatus(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetStatus start");
    int32_t port = 0, count = 0;
    // Reset on failure so the answer never relies on what getProfileInt leaves in the output after
    // a failed read.
    if (!readInt(kPropertiesFile, kSectionServer, "port", &port)) port = 0;
    if (!readInt(kPropertiesFile, kSectionCdev, "cdevCount", &count)) count = 0;
    if (!cJSON_AddStringToObject(result, "version", kServiceVersion) ||
        !cJSON_AddNumberToObject(result, "status", 1) || !cJSON_AddNumberToObject(result, "port", port) ||
        !cJSON_AddStringToObject(result, "message", "No password machine equipment") ||
        !cJSON_AddNumberToObject(result, "count", count))
        return outOfMemory();
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetStatus oudata %s", result);
    return 0;
}

int32_t runGetTips(cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetTips start");
    char tips[kTipsSize] = {};
    // Any nonzero return from takeTips is reported as a missing context (code 5), not as an empty
    // tip.
    if (takeTips(tips, cache) != 0) return noContext("mgrGetTips this is NULL");
    // Forces termination in case takeTips filled the whole buffer.
    tips[sizeof tips - 1] = '\0';
    // A successful take that yields an empty string means no tip was pending, so this returns 1
    // with a reason instead of an empty message.
    if (tips[0] == '\0') {
        VEL_LOG(LOG_LEVEL_ERR, "mgrGetTips no tips");
        return failure::because(1, "no tip is pending");
    }
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetTips tips %s", tips);
    if (!cJSON_AddStringToObject(result, "message", tips)) return outOfMemory();
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetTips oudata %s", result);
    return 0;
}

// Each path is optional, and an absent one keeps its stored value. Both present paths are
// validated before either is written, and the device is reopened even when neither was given.
int32_t runSetNewdev(cJSON *request, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetNewdev start");
    if (!cache) return noContext("mgrSetNewdev this is NULL");
    const char *file = stringParam(request, "file");
    const char *so = stringParam(request, "so");
    VEL_LOG(LOG_LEVEL_LOG, "config %s sopath %s", file ? file : "", so ? so : "");
    // Paths go into lines of properties.conf: neither may hold a control byte.
    const bool fileControl = file && hasControlByte(file);
    // file is tested first, so when both paths are bad the reason names file.
    if (fileControl || (so && hasControlByte(so))) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrSetNewdev path holds a control byte");
        return failure::because(1, "%s holds a control character", fileControl ? "file" : "so");
    }
    // An absent path counts as valid, so only paths that were supplied are checked.
    const bool fileText = !file || isUtf8(file);
    if (!fileText || (so && !isUtf8(so))) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrSetNewdev path is not UTF-8");
        return failure::because(1, "%s is not UTF-8 text", fileText ? "so" : "file");
    }
    // file is written before so. If the soPath write fails, the new confPath stays stored and the
    // device is not reopened.
    if (file && !storeText(kSectionCdev, "confPath", file)) return 1;
    if (so && !storeText(kSectionCdev, "soPath", so)) return 1;

    int32_t rv = velReopenDevice(cache);
    if (rv == 0) {
        VEL_LOG(LOG_LEVEL_LOG, "mgrSetNewdev end");
        return 0;
    }
    // An adapter that cannot be opened must not leave the service without any device: fall back
    // to the software adapter.
    VEL_LOG(LOG_LEVEL_ERR, "velOpenDevice failed %d", rv);
    // Copied before storeInt and velOpenDevice can replace the current reason, so the final
    // message still carries the cause of the first failed open.
    const std::string cause = failure::reason();
    // The result of this write is not checked; the soft open is attempted either way.
    storeInt(kSectionServer, "mode", kModeSoft);
    rv = velOpenDevice(cache);
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "velOpenDevice failed %d", rv);
    // This path returns 1 even when the soft adapter opened; the text only says whether the second
    // open failed too.
    return failure::because(1, "the service fell back to soft mode (SERVER/mode 2)%s: %s",
                            rv != 0 ? ", which did not open either" : "", cause.c_str());
}

int32_t runSetMode(cJSON *request, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetMode start");
    if (!cache) return noContext("mgrSetMode this is NULL");
    VEL_LOG(LOG_LEVEL_LOG, "this: %p", static_cast<void *>(cache));
    // The value must be a JSON number with a whole value in int32 range. Otherwise intParam
    // returns kBadNumber, and the range test below decides what happens to it.
    const int32_t mode = intParam(request, "mode");
    // Only modes from kModeCipherMachines through kModeSoftManual pass; anything else returns 4.
    if (mode < kModeCipherMachines || mode > kModeSoftManual) {
        VEL_LOG(LOG_LEVEL_ERR, "mode %d", mode);
        return failure::because(4, "mode must be a whole number from 0 to 3");
    }
    // Mode 0 is refused until cdevCount reads as nonzero. An unreadable count is treated as 0.
    if (mode == kModeCipherMachines) {
        int32_t count = 0;
        if (!readInt(kPropertiesFile, kSectionCdev, "cdevCount", &count)) count = 0;
        if (count == 0) {
            VEL_LOG(LOG_LEVEL_ERR, "count %d", count);
            return failure::because(1, "mode 0 needs a listed cipher machine (/mgr/addCdev)");
        }
    }
    VEL_LOG(LOG_LEVEL_LOG, "mode %d", mode);
    // The mode is stored before the reopen. A failed reopen therefore leaves the new mode in place
    // and returns velReopenDevice's own code, not 1.
    if (!storeInt(kSectionServer, "mode", mode)) return 1;
    // The custom adapter is applied by /mgr/newdev.
    if (mode != kModeCustomAdapter) {
        const int32_t rv = velReopenDevice(cache);
        if (rv != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "velOpenDevice failed %d", rv);
            return rv;
        }
    }
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetMode end");
    return 0;
}

// A null key means the key was not supplied, and it passes. Otherwise the key needs no control
// byte and at most 255 bytes, since strlen counts bytes rather than characters.
bool storablePubkey(const char *key) {
    return !key || (!hasControlByte(key) && std::strlen(key) <= kPubkeyTextMax);
}

int32_t runSetCert(cJSON *request) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetCert start");
    const char *signKey = stringParam(request, "signPubkey");
    const char *encKey = stringParam(request, "encPubkey");
    // Checked before either is stored, so a refused request changes nothing.
    const bool signStorable = storablePubkey(signKey);
    if (!signStorable || !storablePubkey(encKey)) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrSetCert pubkey holds a control byte or is longer than %zu",
                kPubkeyTextMax);
        return failure::because(1, "%s holds a control character or is longer than %zu characters",
                                signStorable ? "encPubkey" : "signPubkey", kPubkeyTextMax);
    }
    const bool signText = !signKey || isUtf8(signKey);
    if (!signText || (encKey && !isUtf8(encKey))) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrSetCert pubkey is not UTF-8");
        return failure::because(1, "%s is not UTF-8 text", signText ? "encPubkey" : "signPubkey");
    }
    // signPubkey is written first, so a failed encPubkey write leaves the new signing key stored.
    if (signKey && !storeText(kSectionServer, "signPubkey", signKey)) return 1;
    if (encKey && !storeText(kSectionServer, "encPubkey", encKey)) return 1;
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetCert end");
    return 0;
}

int32_t runUpdateCert(cJSON *request) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrUpdateCert start");
    const int32_t type = intParam(request, "type");
    // Type 0 selects signUrl and sign.cer, and type 1 selects encUrl and enc.cer. Anything else,
    // including a missing or non-whole type, returns 4.
    if (type < 0 || type > 1) {
        VEL_LOG(LOG_LEVEL_ERR, "type %d", type);
        return failure::because(4, "type must be 0 (signing) or 1 (encryption)");
    }
    const char *key = type == 0 ? "signUrl" : "encUrl";
    char url[kTextSize];
    // An unreadable URL leaves url empty, and that empty URL is still passed to downloadCert.
    readText(kPropertiesFile, kSectionServer, key, url, sizeof url);
    const int32_t rv = downloadCert(url, type == 0 ? "sign.cer" : "enc.cer");
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "downloadCert failed %d", rv);
        // downloadCert's nonzero code is returned as it is, not mapped to 1.
        return failure::because(rv, "the certificate could not be fetched");
    }
    VEL_LOG(LOG_LEVEL_LOG, "mgrUpdateCert end");
    return 0;
}

int32_t runSetPort(cJSON *request) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetPort start");
    const int32_t port = intParam(request, "port");
    // Both ends are accepted, including port 0.
    if (port < 0 || port > 65535) {
        VEL_LOG(LOG_LEVEL_ERR, "port %d", port);
        return failure::because(4, "port must be a whole number from 0 to 65535");
    }
    VEL_LOG(LOG_LEVEL_LOG, "port %d", port);
    // The running listener stays where it is; the port applies from the next start.
    if (!storeInt(kSectionServer, "port", port)) return 1;
    VEL_LOG(LOG_LEVEL_LOG, "mgrSetPort end");
    return 0;
}

}  // namespace

// Each getter refuses a null result object before doing any work. Among the getters, only
// mgrGetTips uses the cache.
int32_t mgrGetNewdev(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetNewdev(result) : noResult();
}

int32_t mgrGetMode(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetMode(result) : noResult();
}

int32_t mgrGetCert(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetCert(result) : noResult();
}

int32_t mgrGetStatus(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetStatus(result) : noResult();
}

int32_t mgrGetTips(cJSON *, cJSON *result, VelCache *cache) {
    return result ? runGetTips(result, cache) : noResult();
}

// Setters ignore the result object and report only through their return code and the failure
// reason.
int32_t mgrSetNewdev(cJSON *request, cJSON *, VelCache *cache) {
    return runSetNewdev(request, cache);
}

int32_t mgrSetMode(cJSON *request, cJSON *, VelCache *cache) {
    return runSetMode(request, cache);
}

int32_t mgrSetCert(cJSON *request, cJSON *, VelCache *) {
    return runSetCert(request);
}

int32_t mgrUpdateCert(cJSON *request, cJSON *, VelCache *) {
    return runUpdateCert(request);
}

int32_t mgrSetPort(cJSON *request, cJSON *, VelCache *) {
    return runSetPort(request);
}
