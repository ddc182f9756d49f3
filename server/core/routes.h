// The service's public vocabulary: which handler answers which method and exact URL. The tables
// are data in routes.cpp; a new operation is a new row there and a handler declared in its own
// module's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct cJSON;
struct VelCache;  // the service context, defined by the device layer

// request: the parsed body, or null when the request had none; result: the object whose members
// become "result" (null for routes without one). 0 is success.
using RouteHandler = int32_t (*)(cJSON *request, cJSON *result, VelCache *cache);

inline constexpr size_t kRoutePathSize = 128;

struct RouteEntry {
    char path[kRoutePathSize];
    int32_t hasResult;  // 1: the dispatcher hands the handler a result object and returns it
    RouteHandler handler;
};

// The table of a method code; GET (2) and POST (8) have one, every other method none.
std::span<const RouteEntry> routeTable(uint32_t methodCode);

// The first entry of the method's table whose path equals url exactly (query string included).
const RouteEntry *findRoute(uint32_t methodCode, const char *url);
const RouteEntry *findRouteIn(std::span<const RouteEntry> table, const char *url);
