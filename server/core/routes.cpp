// The route tables, in lookup order. Rows are added here as the handlers are written.
#include "core/routes.h"

#include <vector>

#include "core/http_parser.h"

namespace {

// The route kept for compatibility: it answers success with an empty result and does nothing.
int32_t apiNoOperation(cJSON *, cJSON *, VelCache *) {
    return 0;
}

const std::vector<RouteEntry> &getRoutes() {
    static const std::vector<RouteEntry> rows = {};
    return rows;
}

const std::vector<RouteEntry> &postRoutes() {
    static const std::vector<RouteEntry> rows = {
        {"/api/sm2encrypt", 1, apiNoOperation},
    };
    return rows;
}

}  // namespace

std::span<const RouteEntry> routeTable(uint32_t methodCode) {
    switch (methodCode) {
        case HTTP_GET:
            return getRoutes();
        case HTTP_POST:
            return postRoutes();
        default:
            return {};
    }
}
