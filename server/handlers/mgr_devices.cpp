// The cipher machines of mode 0 at run time: the status of one machine, and starting or stopping
// one, which rewrites its start flag and reopens the device set.
#include <cstdio>
#include <string>

#include "common/log.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "device/device_ops.h"
#include "device/device_set.h"
#include "device/vel_cache.h"
#include "handlers/mgr_handlers.h"
#include "handlers/params.h"

using namespace handlers;

namespace {

int32_t runGetCdevStatus(cJSON *request, cJSON *result, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetCdevStatus start");
    if (!cache || !result) return noContext("mgrGetCdevStatus this is NULL");
    const char *ip = stringParam(request, "ip");
    if (!ip) return VEL_PARAM_ABSENT("mgrGetCdevStatus get para failed %s", printJson(request), "ip");
    const int32_t port = intParam(request, "port");
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetCdevStatus ip %s port %d ", ip, port);
    // Only the cipher machines of mode 0 have a status of their own.
    if (const int32_t mode = readModeOr(-1); mode != kModeCipherMachines)
        return failure::because(1, "machine statuses exist in mode 0 only, the mode is %d", mode);
    uint32_t status = 0;
    const int32_t rv = device::getCdevStatus(cache->cdev.get(), ip, port, &status);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "getCdevStatus failed %d", rv);
        return 1;
    }
    if (!cJSON_AddNumberToObject(result, "status", status)) return outOfMemory();
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetCdevStatus end status: %d", static_cast<int>(status));
    return 0;
}

// Start and stop differ only in their names, the flag they change and the check that at most
// one machine is started.
struct FlagChange {
    const char *name;
    const char *from;
    const char *to;
    bool start;
};

constexpr FlagChange kStart{"mgrSetstartCdev", "0", "1", true};
constexpr FlagChange kStop{"mgrSetstopCdev", "1", "0", false};

// Rewrites entry id with its flag changed; an entry of fewer than three fields stays as it is.
int32_t rewriteFlag(const FlagChange &change, const std::string &key, const char *entry) {
    char ip[50] = {}, port[50] = {}, flag[10] = {};
    if (std::sscanf(entry, "%49[^,],%49[^,],%9s", ip, port, flag) != 3) return 0;
    const std::string newFlag = std::string(flag) == change.from ? change.to : flag;
    const std::string value = std::string(ip) + "," + port + "," + newFlag;
    if (setProfileString(kPropertiesFile, kSectionCdev, key.c_str(), value.c_str()) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "update cdev status error");
        return failure::because(1, "setting CDEV/%s could not be written", key.c_str());
    }
    VEL_LOG(LOG_LEVEL_LOG, "update cdev status success");
    return 0;
}

int32_t runSetCdevFlag(const FlagChange &change, cJSON *request, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "%s start", change.name);
    if (!cache) {
        VEL_LOG(LOG_LEVEL_ERR, "%s this is NULL", change.name);
        return failure::because(5, "the service has no context for this request");
    }
    if (!cache->cdev) {
        VEL_LOG(LOG_LEVEL_ERR, "%s handle is NULL", change.name);
        return failure::because(5, "no device set is open (the last opening failed; velserver.log says why)");
    }
    int32_t mode = 0;
    if (!readInt(kPropertiesFile, kSectionServer, "mode", &mode)) {
        VEL_LOG(LOG_LEVEL_ERR, "get cdev mode error");
        return failure::because(1, "setting SERVER/mode cannot be read");
    }
    if (mode != kModeCipherMachines) {
        VEL_LOG(LOG_LEVEL_ERR, "Cdev mode is Pattern mismatch ");
        return failure::because(1, "cipher machines are started and stopped in mode 0 only, the mode is %d",
                                mode);
    }
    // At most one cipher machine is started at a time (a list that cannot be read counts as one
    // started; the store names either cause).
    if (change.start && checkCdevUp(kPropertiesFile) != 10) {
        VEL_LOG(LOG_LEVEL_ERR, " cdev exits up");
        return 1;
    }
    const int32_t id = intParam(request, "id");
    VEL_LOG(LOG_LEVEL_LOG, "id %d", id);
    int32_t count = 0;
    readInt(kPropertiesFile, kSectionCdev, "cdevCount", &count);
    const std::string key = "cdev" + std::to_string(id);
    char entry[kProfileValueSize];
    // An id outside the list names no machine: refused rather than answered as done.
    if (id < 1 || id > count || !readText(kPropertiesFile, kSectionCdev, key.c_str(), entry, sizeof entry)) {
        VEL_LOG(LOG_LEVEL_ERR, "get cdev data error");
        return idNamesNoEntry(id, count, "cipher machine");
    }
    VEL_LOG(LOG_LEVEL_LOG, "get cdev data success");
    if (rewriteFlag(change, key, entry) != 0) return 1;

    const int32_t rv = velReopenDevice(cache);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "velOpenDevice failed %d", rv);
        return rv;
    }
    VEL_LOG(LOG_LEVEL_LOG, "%s end", change.name);
    return 0;
}

}  // namespace

int32_t mgrGetCdevStatus(cJSON *request, cJSON *result, VelCache *cache) {
    return runGetCdevStatus(request, result, cache);
}

int32_t mgrSetstartCdev(cJSON *request, cJSON *, VelCache *cache) {
    return runSetCdevFlag(kStart, request, cache);
}

int32_t mgrSetstopCdev(cJSON *request, cJSON *, VelCache *cache) {
    return runSetCdevFlag(kStop, request, cache);
}
