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

// Each row: path, whether the handler fills a result, the handler, and which side carries a secret
// under "data" (logged as its length only). Every row states its redaction, kRedactNone included,
// and names its handler for the guard's log lines as it is spelled here.
#define VEL_ROUTE(path, hasResult, handler, redaction) \
    { path, hasResult, handler, redaction, #handler }

const std::vector<RouteEntry> &getRoutes() {
    static const std::vector<RouteEntry> rows = {
        VEL_ROUTE("/mgr/trader", 1, mgrGetTrader, kRedactNone),
        VEL_ROUTE("/mgr/cdev", 1, mgrGetCdev, kRedactNone),
        VEL_ROUTE("/mgr/manufacturer", 1, mgrGetManufacturer, kRedactNone),
        VEL_ROUTE("/mgr/newdev", 1, mgrGetNewdev, kRedactNone),
        VEL_ROUTE("/mgr/mode", 1, mgrGetMode, kRedactNone),
        VEL_ROUTE("/mgr/cert", 1, mgrGetCert, kRedactNone),
        VEL_ROUTE("/mgr/status", 1, mgrGetStatus, kRedactNone),
        VEL_ROUTE("/mgr/alarm", 1, mgrGetAlarm, kRedactNone),
        VEL_ROUTE("/mgr/tips", 1, mgrGetTips, kRedactNone),
        VEL_ROUTE("/api/info", 1, apiGetInfo, kRedactNone),
        VEL_ROUTE("/api/status", 1, apiGetStatus, kRedactNone),
    };
    return rows;
}

const std::vector<RouteEntry> &postRoutes() {
    static const std::vector<RouteEntry> rows = {
        VEL_ROUTE("/mgr/addTrader", 0, mgrAddTrader, kRedactNone),
        VEL_ROUTE("/mgr/delTrader", 0, mgrDelTrader, kRedactNone),
        VEL_ROUTE("/mgr/addCdev", 0, mgrAddCdev, kRedactNone),
        VEL_ROUTE("/mgr/delCdev", 0, mgrDelCdev, kRedactNone),
        VEL_ROUTE("/mgr/newdev", 0, mgrSetNewdev, kRedactNone),
        VEL_ROUTE("/mgr/mode", 0, mgrSetMode, kRedactNone),
        VEL_ROUTE("/mgr/cert", 0, mgrSetCert, kRedactNone),
        VEL_ROUTE("/mgr/updateCert", 0, mgrUpdateCert, kRedactNone),
        VEL_ROUTE("/mgr/port", 0, mgrSetPort, kRedactNone),
        VEL_ROUTE("/mgr/cdevStatus", 1, mgrGetCdevStatus, kRedactNone),
        VEL_ROUTE("/mgr/stopCdev", 0, mgrSetstopCdev, kRedactNone),
        VEL_ROUTE("/mgr/StartCdev", 0, mgrSetstartCdev, kRedactNone),
        VEL_ROUTE("/api/info", 1, apiGetInfo, kRedactNone),
        VEL_ROUTE("/api/random", 1, apiRandom, kRedactAnswer),
        VEL_ROUTE("/api/verify", 0, apiVerify, kRedactNone),
        VEL_ROUTE("/api/sign", 1, apiSign, kRedactNone),
        VEL_ROUTE("/api/importSessionKey", 0, apiImportSessionKey, kRedactNone),
        VEL_ROUTE("/api/encrypt", 1, apiEncrypt, kRedactRequest),
        VEL_ROUTE("/api/decrypt", 1, apiDecrypt, kRedactAnswer),
        VEL_ROUTE("/api/hash", 1, apiHash, kRedactNone),
        VEL_ROUTE("/api/sm2encrypt", 1, apiNoOperation, kRedactNone),
        VEL_ROUTE("/api/generateKey", 0, apiGenerateKey, kRedactNone),
        VEL_ROUTE("/api/updateUrl", 0, apiUpdateUrl, kRedactNone),
    };
    return rows;
}

}  // namespace

RouteTables serviceRoutes() {
    return {getRoutes(), postRoutes()};
}
