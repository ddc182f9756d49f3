#include "core/dispatch.h"

#include <cstring>
#include <new>
#include <string>

#include "common/log.h"
#include "core/failure_reason.h"
#include "core/json.h"
#include "core/log_redact.h"

namespace {

// Said when no check named the cause; every failure path should name one.
constexpr const char *kUnnamedCause = "the operation failed; velserver.log says why";

// A failure carries its reason beside "status" and "message"; a success is exactly as it always
// was, since clients compare it whole.
JsonPtr makeEnvelope(bool success, const char *reason = nullptr) {
    JsonPtr envelope(cJSON_CreateObject());
    if (!envelope) return nullptr;
    if (!cJSON_AddNumberToObject(envelope.get(), "status", success ? 200 : 400) ||
        !cJSON_AddStringToObject(envelope.get(), "message", success ? "success" : "failed")) {
        return nullptr;
    }
    if (!success) {
        const char *text = reason && reason[0] ? reason : kUnnamedCause;
        if (!cJSON_AddStringToObject(envelope.get(), "reason", text)) return nullptr;
    }
    return envelope;
}

// Renders the envelope into out; one too long for the buffer is answered as a failure instead.
bool renderEnvelope(const char *url, const cJSON *envelope, char *out, size_t outSize) {
    JsonText text(cJSON_Print(envelope));
    JsonPtr failed;
    if (text && std::strlen(text.get()) >= outSize) {
        VEL_LOG(LOG_LEVEL_ERR, "envelope of %zu bytes does not fit %zu", std::strlen(text.get()), outSize);
        failed = makeEnvelope(false, "the answer would not fit the 24,575 characters an answer holds");
        envelope = failed.get();
        text.reset(failed ? cJSON_Print(failed.get()) : nullptr);
    }
    if (!text) return false;
    const size_t length = std::strlen(text.get());
    if (length >= outSize) return false;
    if (logEnabled(LOG_LEVEL_LOG)) {
        VEL_LOG(LOG_LEVEL_LOG, "Send Data: %s",
                textForLog(url, LoggedText::answer, std::string_view(text.get(), length)).c_str());
    }
    std::memset(out, 0, outSize);
    std::memcpy(out, text.get(), length);
    return true;
}

// Runs the row's handler; a failed allocation or any other throw inside it fails the request
// instead of unwinding through the listener.
int32_t runGuarded(const RouteEntry &route, cJSON *request, cJSON *result, VelCache *ctx) noexcept {
    const char *name = route.name ? route.name : route.path;
    try {
        return route.handler(request, result, ctx);
    } catch (const std::bad_alloc &) {
        VEL_LOG(LOG_LEVEL_ERR, "%s malloc failed", name);
        return failure::because(9, "the service ran out of memory");
    } catch (...) {
        VEL_LOG(LOG_LEVEL_ERR, "%s failed", name);
        return failure::because(1, "the operation failed unexpectedly");
    }
}

}  // namespace

int32_t processRoute(const RouteEntry &route, const HttpRequest &r, const char *body, char *out,
                     size_t outSize, VelCache *ctx) {
    if (!route.handler || !out || outSize == 0) return 1;
    JsonPtr request;
    if (r.contentLength != 0) {
        request.reset(cJSON_Parse(body ? body : ""));
        if (!request) {
            VEL_LOG(LOG_LEVEL_ERR, "cJSON_Parse failed %s",
                    textForLog(r.url, LoggedText::request, body ? body : "").c_str());
            return 1;
        }
    }
    JsonPtr result;
    if (route.hasResult == 1) {
        result.reset(cJSON_CreateObject());
        if (!result) return 1;
    }

    // A text holding U+0000 would reach every handler cut at the NUL; no route takes one.
    const bool holdsNul = request && jsonTextHoldsNul(body ? body : "");
    if (holdsNul) VEL_LOG(LOG_LEVEL_ERR, "%s refused: a text holds U+0000", r.url);
    failure::clear();
    const int32_t rc = holdsNul ? failure::because(1, "a text holds U+0000")
                                : runGuarded(route, request.get(), result.get(), ctx);

    JsonPtr envelope = makeEnvelope(rc == 0, failure::reason());
    if (!envelope) return 1;
    // On failure the result is discarded with whatever the handler put into it.
    if (rc == 0 && result) {
        cJSON *item = result.release();
        if (!cJSON_AddItemToObject(envelope.get(), "result", item)) {
            cJSON_Delete(item);
            return 1;
        }
    }
    return renderEnvelope(r.url, envelope.get(), out, outSize) ? 0 : 1;
}

int32_t ServerProcess(HttpRequest *r, HttpCursor *c, char *out, size_t outSize, VelCache *ctx) {
    if (!r || !c) return 1;
    const char *body = c->pos ? c->pos : "";
    VEL_LOG(LOG_LEVEL_LOG, "contentType %s host %s contentLen %d", r->contentType, r->host,
            static_cast<int>(r->contentLength));
    if (logEnabled(LOG_LEVEL_LOG)) {
        VEL_LOG(LOG_LEVEL_LOG, "length %d value %s", static_cast<int>(std::strlen(body)),
                textForLog(r->url, LoggedText::request, body).c_str());
    }
    const RouteEntry *route = findRoute(r->method, r->url);
    if (!route) {
        VEL_LOG(LOG_LEVEL_ERR, "method %d url %s not support", static_cast<int>(r->method), r->url);
        return 1;
    }
    return processRoute(*route, *r, body, out, outSize, ctx);
}
