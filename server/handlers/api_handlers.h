// The crypto API: what trading software asks of the key service. Each handler reads its
// parameters from the request body, maps the trader id to the trader's key index, runs one
// device operation on the open device set and puts its output into the result object. Binary
// values travel as base64 text. 0 is success; any other result answers the 400 envelope.
#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;
struct VelCache;

// The version every information answer reports.
inline constexpr const char *kServiceVersion = "1.3.9";

// The largest "len" of /api/random whose answer still fits the response buffer with its
// envelope; a larger one is refused.
inline constexpr int32_t kRandomLenMax = 24504;

int32_t apiSign(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiVerify(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiEncrypt(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiDecrypt(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiImportSessionKey(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiHash(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiRandom(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiGenerateKey(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiGetInfo(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiGetStatus(cJSON *request, cJSON *result, VelCache *cache);
int32_t apiUpdateUrl(cJSON *request, cJSON *result, VelCache *cache);

// The certificate download step for a stored location and its target file name. Certificates
// are not fetched by this service: the locations are only recorded, and the step answers 0.
int32_t downloadCert(const char *url, const char *fileName);
