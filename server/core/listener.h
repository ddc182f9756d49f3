// The listening socket and the accept loop. The service is strictly sequential: one thread
// accepts a connection, reads one request, answers it, closes the connection and only then
// accepts the next. A slow client holds the loop for at most the receive time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/routes.h"
#include "platform/socket.h"

inline constexpr int32_t kListenTimeoutSeconds = 5;
inline constexpr int kListenBacklog = 5;
// Traders' keys sign through this service: it is not reachable from the network unless the
// operator says so.
inline constexpr const char *kDefaultBindAddress = "127.0.0.1";

// 0 with the listening socket in *out; 1 on any failure (the socket is then closed).
int32_t ServerListen(int32_t port, int32_t timeoutSeconds, const char *bindAddress, platform::socket_t *out);

// The listener thread's body; returns only when the listening socket cannot be created.
int32_t serverRun(int32_t port, const char *bindAddress, VelCache *ctx);

// Receives one request on an accepted connection and answers it, or drops it without an answer.
// tmpBuff (size bytes) is the receive buffer and then holds the answer's body.
void serveConnection(platform::socket_t client, char *tmpBuff, size_t size, VelCache *ctx);

// Sends the fixed 200 header and the body: 0 sent, 1 a send failed, 9 out of memory.
int32_t http_send_response(platform::socket_t client, const char *body, size_t length);
