#include "core/listener.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/log.h"
#include "core/dispatch.h"
#include "core/http_parser.h"
#include "core/log_redact.h"
#include "platform/accepted_socket.h"
#include "platform/clock.h"

namespace {

constexpr char kResponseHeader[] =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS, DELETE\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
    "Content-Type: application/json\r\n"
    "\r\n";

constexpr unsigned kAcceptBackoffFirstMs = 10;
constexpr unsigned kAcceptBackoffMaxMs = 1000;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

int sock(platform::socket_t s) {
    return static_cast<int>(s);
}

// Sends everything or fails: a short send would cut the envelope the client reads until close.
long sendAll(platform::socket_t s, const char *data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const long n = platform::sendSome(s, data + sent, size - sent);
        if (n <= 0) return -1;
        sent += static_cast<size_t>(n);
    }
    return static_cast<long>(sent);
}

// The whole request is in once the request line, the headers and Content-Length body bytes are.
// Returns false when the connection is to be closed without an answer.
bool receiveRequest(platform::socket_t client, char *buf, size_t size, HttpRequest &r, HttpCursor &c) {
    size_t total = 0;
    for (;;) {
        // One byte stays free so the received text stays terminated.
        const size_t room = size - 1 - total;
        if (room == 0) {
            VEL_LOG(LOG_LEVEL_ERR, "request does not fit %zu bytes", size - 1);
            return false;
        }
        const long n = platform::recvSome(client, buf + total, room);
        if (n == 0) return false;
        if (n < 0) {
            VEL_LOG(LOG_LEVEL_ERR, "recv error, recv_len = %d errno:%d", static_cast<int>(n),
                    platform::lastSocketError());
            return false;
        }
        total += static_cast<size_t>(n);
        c.last = buf + total;
        if (r.phase == 0) {
            const int32_t rc = httpParseRequest(&r, &c);
            if (rc != 0) {
                VEL_LOG(LOG_LEVEL_ERR, "httpParseRequest errno:%d", rc);
                return false;
            }
            VEL_LOG(LOG_LEVEL_LOG, "method %d url %s", static_cast<int>(r.method), r.url);
        }
        const int32_t rc = httpParseHeaderLine(&r, &c);
        if (rc == 0) return true;
        if (rc != 2) {
            VEL_LOG(LOG_LEVEL_ERR, "httpParseHeaderLine errno:%d", rc);
            return false;
        }
        // A body announced larger than the buffer can ever hold will not complete: drop it now.
        if (r.phase == 2 && static_cast<size_t>(c.pos - buf) + r.contentLength > size - 1) {
            VEL_LOG(LOG_LEVEL_ERR, "request does not fit %zu bytes", size - 1);
            return false;
        }
    }
}

}  // namespace

int32_t ServerListen(int32_t port, int32_t timeoutSeconds, const char *bindAddress, platform::socket_t *out) {
    platform::Socket s(platform::tcpSocket());
    if (!s.valid()) {
        VEL_LOG(LOG_LEVEL_ERR, "socket error, srv_soc = %d", sock(s.get()));
        return 1;
    }
    VEL_LOG(LOG_LEVEL_LOG, "socket, srv_soc = %d", sock(s.get()));

    const int millis = timeoutSeconds * 1000;
    int rv = platform::setRecvTimeout(s.get(), millis);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "setsockopt SO_RCVTIMEO error, result = %d", rv);
        return 1;
    }
    rv = platform::setSendTimeout(s.get(), millis);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "setsockopt SO_SNDTIMEO error, rv = %d", rv);
        return 1;
    }
    platform::setReuseAddress(s.get());
    const bool portValid = port >= 0 && port <= 65535;
    if (!portValid || platform::bindIPv4(s.get(), bindAddress ? bindAddress : kDefaultBindAddress,
                                         static_cast<uint16_t>(port)) != 0) {
        const std::string why = portValid ? platform::socketErrorText(platform::lastSocketError())
                                          : "port " + std::to_string(port) + " out of range";
        VEL_LOG(LOG_LEVEL_ERR, "bind error, socket = %d, strerror(errno) = %s", sock(s.get()), why.c_str());
        return 1;
    }
    VEL_LOG(LOG_LEVEL_LOG, "bind, srv_soc = %d", sock(s.get()));
    if (platform::listenOn(s.get(), kListenBacklog) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "listen error, socket = %d", sock(s.get()));
        return 1;
    }
    *out = s.release();
    return 0;
}

void serveConnection(platform::socket_t client, char *tmpBuff, size_t size, VelCache *ctx) {
    // Accepted sockets do not inherit the listener's time-outs everywhere; set them there.
    if (!platform::kAcceptedSocketsInheritTimeouts) {
        platform::setRecvTimeout(client, kListenTimeoutSeconds * 1000);
        platform::setSendTimeout(client, kListenTimeoutSeconds * 1000);
    }
    std::memset(tmpBuff, 0, size);
    HttpRequest r{};
    HttpCursor c{tmpBuff, tmpBuff};
    if (!receiveRequest(client, tmpBuff, size, r, c)) return;

    if (r.method == HTTP_OPTIONS) {
        // A CORS pre-flight: answered with the fixed header and the request text itself.
        VEL_LOG(LOG_LEVEL_LOG, "NGX_HTTP_OPTIONS");
    } else {
        const int32_t rv = ServerProcess(&r, &c, tmpBuff, size, ctx);
        if (rv != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "ServerProcess error, rv = %d", rv);
            return;
        }
    }
    const size_t length = std::strlen(tmpBuff);
    if (logEnabled(LOG_LEVEL_LOG))
        VEL_LOG(LOG_LEVEL_LOG, "%s",
                textForLog(r.url, r.method == HTTP_OPTIONS ? LoggedText::request : LoggedText::answer,
                           std::string_view(tmpBuff, length))
                    .c_str());
    const int32_t rv = http_send_response(client, tmpBuff, length);
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "http_send_response error, rv = %d", rv);
}

int32_t http_send_response(platform::socket_t client, const char *body, size_t length) {
    VEL_LOG(LOG_LEVEL_LOG, "====>http_send_response");
    constexpr size_t headerLength = sizeof kResponseHeader - 1;
    // Header and body leave in one send: as two, the client is woken for the header alone and
    // the body can wait for the header's acknowledgement.
    const size_t copySize = headerLength + kRequestBufferSize;
    std::unique_ptr<char, FreeDeleter> copy(static_cast<char *>(std::malloc(copySize)));
    if (!copy) {
        VEL_LOG(LOG_LEVEL_ERR, "malloc error");
        return 9;
    }
    if (!body || length >= kRequestBufferSize) {
        VEL_LOG(LOG_LEVEL_ERR, "body of %zu bytes does not fit", length);
        return 1;
    }
    std::memcpy(copy.get(), kResponseHeader, headerLength);
    std::memcpy(copy.get() + headerLength, body, length);
    if (sendAll(client, copy.get(), headerLength + length) < 0) {
        VEL_LOG(LOG_LEVEL_ERR, "send error");
        return 1;
    }
    VEL_LOG(LOG_LEVEL_LOG, "send_len_head = %d", static_cast<int>(headerLength));
    VEL_LOG(LOG_LEVEL_LOG, "send_len = %d", static_cast<int>(length));
    VEL_LOG(LOG_LEVEL_LOG, "<====http_send_response");
    return 0;
}

int32_t serverRun(int32_t port, const char *bindAddress, VelCache *ctx) {
    platform::socketsStartup();
    platform::socket_t raw = platform::kInvalidSocket;
    const int32_t rv = ServerListen(port, kListenTimeoutSeconds, bindAddress, &raw);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "ServerListen errno:%d", rv);
        return 1;
    }
    platform::Socket listener(raw);
    VEL_LOG(LOG_LEVEL_LOG, "listen, srv_soc = %d", sock(listener.get()));

    auto tmpBuff = std::make_unique<char[]>(kRequestBufferSize);
    unsigned backoffMs = 0;
    for (;;) {
        platform::Socket client(platform::acceptConnection(listener.get()));
        if (!client.valid()) {
            // Retried, but a persistent error (no descriptors left) must not spin the processor.
            backoffMs = backoffMs == 0 ? kAcceptBackoffFirstMs : std::min(backoffMs * 2, kAcceptBackoffMaxMs);
            platform::sleepMilliseconds(backoffMs);
            continue;
        }
        backoffMs = 0;
        VEL_LOG(LOG_LEVEL_LOG, "accept, srv_soc = %d, client soc=%d", sock(listener.get()),
                sock(client.get()));
        serveConnection(client.get(), tmpBuff.get(), kRequestBufferSize, ctx);
    }
}
