/*
 * Keeps the installed GET and POST route tables and looks routes up in them. Dispatch uses an
 * exact URL within one method's table, and redaction uses the bare path across both tables.
 */
#include "core/routes.h"

#include <cstring>
#include <string_view>

#include "core/http_parser.h"

namespace {

// Written once at start-up, before the listener thread exists; read only afterwards.
RouteTables installed;

}  // namespace

void setRouteTables(RouteTables tables) {
    installed = tables;
}

std::span<const RouteEntry> routeTable(uint32_t methodCode) {
    switch (methodCode) {
        case HTTP_GET:
            return installed.get;
        case HTTP_POST:
            return installed.post;
        default:
            return {};
    }
}

uint32_t redactionAt(const char *url) {
    if (!url) return kRedactNone;
    // strcspn stops at the first '?' or '#', so "/api/encrypt?x=1" compares as "/api/encrypt".
    const std::string_view path(url, std::strcspn(url, "?#"));
    uint32_t redaction = kRedactNone;
    for (std::span<const RouteEntry> table : {installed.get, installed.post})
        for (const RouteEntry &entry : table)
            if (path == entry.path) redaction |= entry.redaction;
    return redaction;
}

const RouteEntry *findRouteIn(std::span<const RouteEntry> table, const char *url) {
    if (!url) return nullptr;
    // The scan is linear and the first equal row wins.
    for (const RouteEntry &entry : table)
        if (std::strcmp(entry.path, url) == 0) return &entry;
    return nullptr;
}

const RouteEntry *findRoute(uint32_t methodCode, const char *url) {
    return findRouteIn(routeTable(methodCode), url);
}
