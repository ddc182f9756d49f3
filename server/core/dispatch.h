// From a parsed request to the text to send: find the route, read the body as JSON, call the
// handler and wrap its outcome in the envelope {"status", "message", "result"}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/http_parser.h"
#include "core/routes.h"

// The receive buffer; one byte stays free for the terminating NUL. It also bounds the answer.
inline constexpr size_t kRequestBufferSize = 24576;

// 0 when out holds the envelope text to send (NUL-terminated), 1 when the request is to be
// dropped without an answer (no route, a body that is not JSON). The body is the NUL-terminated
// text at c->pos; out may be the same buffer.
int32_t ServerProcess(HttpRequest *r, HttpCursor *c, char *out, size_t outSize, VelCache *ctx);

// ServerProcess once the route is known.
int32_t processRoute(const RouteEntry &route, const HttpRequest &r, const char *body, char *out,
                     size_t outSize, VelCache *ctx);
