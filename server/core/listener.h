// The listening socket and the event loop. One thread waits on every connection at once and reads
// whatever bytes each brings, so a slow or silent client holds nobody else; a request that is not
// complete within 5 seconds of its accept is dropped, and at most kMaxConnections are open (the
// oldest still receiving makes room for a new one). Handlers run strictly one at a time on that
// same thread, as the device layer and the configuration files expect; answers leave as the
// clients take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/dispatch.h"
#include "core/routes.h"
#include "platform/socket.h"

inline constexpr int32_t kListenTimeoutSeconds = 5;
// Connections the system completes while the loop is busy (a handler runs, or a burst of clients
// connects at once). With room for only a few, the next client's connect is dropped and retried
// by its system a second or more later.
inline constexpr int kListenBacklog = 128;
// How long a connection may take to deliver its whole request, from its accept, and a client to
// take its whole answer.
inline constexpr unsigned kRequestDeadlineMs = 5000;
// Open connections; beyond, the connection open longest without a complete request is closed.
inline constexpr size_t kMaxConnections = 256;
// Traders' keys sign through this service: it is not reachable from the network unless the
// operator says so.
inline constexpr const char *kDefaultBindAddress = "127.0.0.1";

// 0 with the listening socket in *out; 1 on any failure (the socket is then closed).
int32_t ServerListen(int32_t port, int32_t timeoutSeconds, const char *bindAddress, platform::socket_t *out);

// The listener thread's body; returns only when the listening socket cannot be created.
int32_t serverRun(int32_t port, const char *bindAddress, VelCache *ctx);

// The response header's room; the answer is the header and at most kRequestBufferSize - 1 octets.
inline constexpr size_t kHeaderBufferSize = 1024;
inline constexpr size_t kAnswerBufferSize = kHeaderBufferSize + kRequestBufferSize;

// An answer on its way out: the response header and the body, as far as the client has taken them.
// It is put together in the listener's own buffer; only an answer the client does not take at once
// moves into memory of its own, so that the buffer serves the next answer.
struct PendingAnswer {
    const char *data = nullptr;     // the listener's buffer while sending, then bytes
    std::unique_ptr<char[]> bytes;  // the answer of a client that takes it in parts
    size_t headerLength = 0;
    size_t size = 0;
    size_t sent = 0;
};

// Starts sending the fixed 200 header and the body, put together in buffer (kAnswerBufferSize
// octets, the listener's). The header names origin when given (an allowed browser origin) and "*"
// otherwise. 0 sent, 2 the rest waits in answer until the socket can take it (http_send_more), 1 a
// send failed, 9 out of memory.
int32_t http_send_response(platform::socket_t client, const char *body, size_t length, const char *origin,
                           PendingAnswer &answer, std::span<char> buffer);
// The same in a buffer of its own, for callers without a listener.
int32_t http_send_response(platform::socket_t client, const char *body, size_t length, const char *origin,
                           PendingAnswer &answer);
// Sends more of a pending answer: 0 all sent, 2 still more to send, 1 a send failed.
int32_t http_send_more(platform::socket_t client, PendingAnswer &answer);
