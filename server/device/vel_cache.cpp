/*
 * Opens the device set of the configured mode into the shared context and builds what each mode
 * needs. velOpenDevice reads SERVER/mode and dispatches to one of three openers: the
 * manufacturer's table adapter over the CDEV list, a custom adapter whose path is converted from
 * UTF-8 to GBK, or the table's soft adapter. The opened set is moved into cache->cdev only on
 * success, so any failure leaves no set. velReopenDevice closes the current set before opening
 * again, and initVelCache keeps a new context even when its open fails.
 */
#include "device/vel_cache.h"

#include <cstring>
#include <new>
#include <string>

#include "common/log.h"
#include "common/tokens.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "device/adapter_table.h"
#include "device/device_set.h"

namespace {

// A missing or unreadable setting leaves "", so callers go on and fail at a later check. For
// example, an empty manufacturer is refused by the table lookup with 4.
void readSetting(const char *section, const char *key, char (&out)[kProfileValueSize]) {
    out[0] = '\0';
    if (getProfileString(kPropertiesFile, section, key, out, sizeof out) != 0) out[0] = '\0';
}

int32_t lookUpAdapter(const char *name, char (&path)[kAdapterPathSize]) {
    size_t length = sizeof path;
    const int32_t rv = getSoPath(name, path, &length);
    // Whatever getSoPath answers is logged, but the caller always sees 4 with the manufacturer
    // named.
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "getSoPath failed %d", rv);
        return failure::because(4, "no adapter is built in for manufacturer \"%s\" (CDEV/manufacturer)",
                                name);
    }
    return 0;
}

int32_t openModeOne(std::unique_ptr<CdevConfig> *set) {
    char list[kModeOneListSize];
    // The list is read before the manufacturer, so an unreadable list fails with its own 1 even
    // when the manufacturer is also wrong.
    int32_t rv = getModeOneIps(list, sizeof list);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "getModeOneIps failed %d", rv);
        return rv;
    }
    char manufacturer[kProfileValueSize];
    readSetting(kSectionCdev, "manufacturer", manufacturer);
    char path[kAdapterPathSize];
    if ((rv = lookUpAdapter(manufacturer, path)) != 0) return rv;
    VEL_LOG(LOG_LEVEL_LOG, "mode one so:%s", path);
    // Every entry goes to the open, started or not. The tests show that only entries whose flag is
    // 1 get connected.
    return openDevice(kOpenTypeList, list, path, cdevStatusAlarm, set);
}

int32_t openModeTwo(std::unique_ptr<CdevConfig> *set) {
    char confPath[kProfileValueSize];
    char soPath[kProfileValueSize];
    readSetting(kSectionCdev, "confPath", confPath);
    readSetting(kSectionCdev, "soPath", soPath);
    // Only soPath is converted; confPath reaches openDevice exactly as read.
    VEL_LOG(LOG_LEVEL_LOG, "mode two config:%s sopath:%s", confPath, soPath);
    char gbkPath[kProfileValueSize];
    // A path that does not fit would name some other file: refused like one that cannot convert.
    if (utf8ToGbk(soPath, gbkPath, sizeof gbkPath) <= 0) {
        VEL_LOG(LOG_LEVEL_ERR, "sopath UTF-8 to GBK conversion failed");
        return failure::because(1, "CDEV/soPath cannot be converted to GBK, or is too long");
    }
    VEL_LOG(LOG_LEVEL_LOG, "mode two sopath in GBK:%s", gbkPath);
    return openDevice(kOpenTypeSingle, confPath, gbkPath, cdevStatusAlarm, set);
}

int32_t openSoft(std::unique_ptr<CdevConfig> *set) {
    char path[kAdapterPathSize];
    if (const int32_t rv = lookUpAdapter(kSoftAdapterName, path); rv != 0) return rv;
    VEL_LOG(LOG_LEVEL_LOG, "mode soft sopath:%s", path);
    // Modes 2 and 3 both come here, with no config text.
    return openDevice(kOpenTypeSingle, nullptr, path, cdevStatusAlarm, set);
}

}  // namespace

VelCache::VelCache() = default;
VelCache::~VelCache() = default;

// Each entry becomes "first,second,third;", with an empty field for any token that is missing;
// tokens beyond the third are dropped. A count of 0 or below gives "" and 0.
int32_t getModeOneIps(char *out, size_t outSize) {
    if (!out || outSize == 0) return 1;
    int32_t count = 0;
    if (getProfileInt(kPropertiesFile, kSectionCdev, "cdevCount", &count) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionCdev, "cdevCount");
        return failure::because(1, "setting CDEV/cdevCount cannot be read");
    }
    std::string list;
    char entry[kProfileValueSize];
    // The keys run cdev1 to cdevN. A single unreadable entry fails the whole list.
    for (int32_t n = 1; n <= count; ++n) {
        const std::string key = "cdev" + std::to_string(n);
        entry[0] = '\0';
        if (getProfileString(kPropertiesFile, kSectionCdev, key.c_str(), entry, sizeof entry) != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionCdev, key.c_str());
            return failure::because(1, "setting CDEV/%s cannot be read", key.c_str());
        }
        const auto f = splitTokens(entry);
        if (!f.empty()) list += f[0];
        list += ',';
        if (f.size() > 1) list += f[1];
        list += ',';
        if (f.size() > 2) list += f[2];
        list += ';';
    }
    // The list must leave room for its NUL. With outSize 1024, at most 1023 characters are
    // accepted, and a longer list is refused rather than cut.
    if (list.size() >= outSize) {
        VEL_LOG(LOG_LEVEL_ERR, "device list of %zu characters does not fit", list.size());
        return failure::because(1, "the cipher-machine list is longer than %zu characters", outSize - 1);
    }
    std::memcpy(out, list.c_str(), list.size() + 1);
    return 0;
}

int32_t velOpenDevice(VelCache *cache) {
    if (!cache) return 5;
    // Cleared before anything is read, so every failure below returns with no set held.
    cache->cdev.reset();
    const int32_t mode = readDeviceMode();
    VEL_LOG(LOG_LEVEL_LOG, "velOpenDevice mode %d", mode);

    std::unique_ptr<CdevConfig> set;
    int32_t rv;
    switch (mode) {
        case kModeCipherMachines:
            rv = openModeOne(&set);
            break;
        case kModeCustomAdapter:
            rv = openModeTwo(&set);
            break;
        case kModeSoft:
        case kModeSoftManual:
            rv = openSoft(&set);
            break;
        default:
            // A negative mode means SERVER/mode could not be read; the tests see -1.
            rv = mode < 0 ? failure::because(1, "setting SERVER/mode cannot be read")
                          : failure::because(1, "SERVER/mode %d is not a mode (0 to 3)", mode);
            break;
    }
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "openDevice failed %d mode:%d", rv, mode);
        return rv;
    }
    cache->cdev = std::move(set);
    return 0;
}

int32_t velReopenDevice(VelCache *cache) {
    if (!cache) return 5;
    // The new mode is already written when the close runs. The tests show that the close raises or
    // skips the "Down" alarms by that mode.
    closeDevice(std::move(cache->cdev));
    return velOpenDevice(cache);
}

int32_t initVelCache(std::unique_ptr<VelCache> *out) {
    if (!out) return 5;
    std::unique_ptr<VelCache> cache;
    try {
        cache = std::make_unique<VelCache>();
    } catch (const std::bad_alloc &) {
        VEL_LOG(LOG_LEVEL_ERR, "malloc failed");
        return 9;
    }
    VEL_LOG(LOG_LEVEL_LOG, "initVelCache velOpenDevice cache: %p", static_cast<void *>(cache.get()));
    const int32_t rv = velOpenDevice(cache.get());
    // The failure is only logged. The context is still handed over without a set, and the call
    // answers 0.
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "velOpenDevice failed %d", rv);
    *out = std::move(cache);
    return 0;
}

int32_t takeTips(char *out, VelCache *cache) {
    if (!out || !cache) return 5;
    // The whole kTipsSize buffer is copied, not just the string, so out must hold kTipsSize bytes.
    // Zeroing it afterwards makes the next take give "".
    std::memcpy(out, cache->tips, sizeof cache->tips);
    std::memset(cache->tips, 0, sizeof cache->tips);
    return 0;
}
