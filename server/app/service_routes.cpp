// The route tables, in lookup order.
#include "app/service_routes.h"

#include <vector>

#include "handlers/api_handlers.h"
#include "handlers/mgr_handlers.h"

namespace {

// The route kept for compatibility: it answers success with an empty result and does nothing.
int32_t apiNoOperation(cJSON *, cJSON *, VelCache *) {
    return 0;
}

const std::vector<RouteEntry> &getRoutes() {
    static const std::vector<RouteEntry> rows = {
        {"/mgr/trader", 1, mgrGetTrader},
        {"/mgr/cdev", 1, mgrGetCdev},
        {"/mgr/manufacturer", 1, mgrGetManufacturer},
        {"/mgr/newdev", 1, mgrGetNewdev},
        {"/mgr/mode", 1, mgrGetMode},
        {"/mgr/cert", 1, mgrGetCert},
        {"/mgr/status", 1, mgrGetStatus},
        {"/mgr/alarm", 1, mgrGetAlarm},
        {"/mgr/tips", 1, mgrGetTips},
        {"/api/info", 1, apiGetInfo},
        {"/api/status", 1, apiGetStatus},
    };
    return rows;
}

const std::vector<RouteEntry> &postRoutes() {
    static const std::vector<RouteEntry> rows = {
        {"/mgr/addTrader", 0, mgrAddTrader},
        {"/mgr/delTrader", 0, mgrDelTrader},
        {"/mgr/addCdev", 0, mgrAddCdev},
        {"/mgr/delCdev", 0, mgrDelCdev},
        {"/mgr/newdev", 0, mgrSetNewdev},
        {"/mgr/mode", 0, mgrSetMode},
        {"/mgr/cert", 0, mgrSetCert},
        {"/mgr/updateCert", 0, mgrUpdateCert},
        {"/mgr/port", 0, mgrSetPort},
        {"/mgr/cdevStatus", 1, mgrGetCdevStatus},
        {"/mgr/stopCdev", 0, mgrSetstopCdev},
        {"/mgr/StartCdev", 0, mgrSetstartCdev},
        {"/api/info", 1, apiGetInfo},
        {"/api/random", 1, apiRandom},
        {"/api/verify", 0, apiVerify},
        {"/api/sign", 1, apiSign},
        {"/api/importSessionKey", 0, apiImportSessionKey},
        {"/api/encrypt", 1, apiEncrypt},
        {"/api/decrypt", 1, apiDecrypt},
        {"/api/hash", 1, apiHash},
        {"/api/sm2encrypt", 1, apiNoOperation},
        {"/api/generateKey", 0, apiGenerateKey},
        {"/api/updateUrl", 0, apiUpdateUrl},
    };
    return rows;
}

}  // namespace

RouteTables serviceRoutes() {
    return {getRoutes(), postRoutes()};
}
