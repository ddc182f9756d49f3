// The management API: how the console reads and changes the service's configuration (traders,
// cipher machines, the device mode, the custom adapter, public keys, certificate locations, the
// port) and reads its status, alarms and tips. Every call reads and writes properties.conf (and
// alarms.conf) directly; changes of devices or mode reopen the device set at once.
// 0 is success; any other result answers the 400 envelope.
#pragma once

#include <cstdint>

struct cJSON;
struct VelCache;

// Result of a cipher machine added with a manufacturer other than the configured one.
inline constexpr int32_t kManufacturerMismatch = 1281;

int32_t mgrGetTrader(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetCdev(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetManufacturer(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetNewdev(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetMode(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetCert(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetStatus(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetAlarm(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetTips(cJSON *request, cJSON *result, VelCache *cache);

int32_t mgrAddTrader(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrDelTrader(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrAddCdev(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrDelCdev(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrSetNewdev(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrSetMode(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrSetCert(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrUpdateCert(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrSetPort(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrGetCdevStatus(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrSetstopCdev(cJSON *request, cJSON *result, VelCache *cache);
int32_t mgrSetstartCdev(cJSON *request, cJSON *result, VelCache *cache);
