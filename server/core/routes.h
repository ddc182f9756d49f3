// What a route is to the dispatcher: a method and exact URL, and the handler that answers it. The
// service's own tables are data in app/service_routes.cpp, handed over once at start-up with
// setRouteTables, so the dispatcher never links a handler; a new operation is a new row there and
// a handler declared in its own module's header.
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

// Which side of a route's exchange carries a secret under "data" (a plaintext, key material): the
// log shows that value's length only. Bits, as a route may carry one each way.
enum RouteRedaction : uint32_t {
    kRedactNone = 0,
    kRedactRequest = 1,
    kRedactAnswer = 2,
};

// A row carries its whole policy, so a new route cannot forget a part of it: the dispatcher runs
// the handler under its guard (a throw fails the request, logged under name) and logs both sides
// with the row's redaction.
struct RouteEntry {
    char path[kRoutePathSize];
    int32_t hasResult;  // 1: the dispatcher hands the handler a result object and returns it
    RouteHandler handler;
    uint32_t redaction = kRedactNone;
    const char *name = nullptr;  // the handler's name in log lines; the path when null
};

// The tables the dispatcher looks routes up in: one for GET and one for POST.
struct RouteTables {
    std::span<const RouteEntry> get;
    std::span<const RouteEntry> post;
};

// Installs the tables; called once before the listener starts. The rows must outlive every lookup.
void setRouteTables(RouteTables tables);

// The table of a method code; GET (2) and POST (8) have one, every other method none.
std::span<const RouteEntry> routeTable(uint32_t methodCode);

// The redaction of the route at url's path (query and fragment dropped), whatever the method: a
// body sent to a mistyped form of a secret route is no less secret for finding no route.
uint32_t redactionAt(const char *url);

// The first entry of the method's table whose path equals url exactly (query string included).
const RouteEntry *findRoute(uint32_t methodCode, const char *url);
const RouteEntry *findRouteIn(std::span<const RouteEntry> table, const char *url);
