/*
 * Runs a single-threaded HTTP server on a poller. ServerListen makes the bound, listening socket,
 * and serverRun hands it to an EventLoop whose run loop waits, dispatches each ready socket to
 * accepting, receiving or sending, then expires late connections. A Connection moves from receive
 * (the RequestReader fills and parses its buffer) to serve (access check, then ServerProcess or
 * the OPTIONS echo) to answer. An answer the socket does not take at once stays in the
 * Connection's PendingAnswer, and the socket is then watched for writing instead. Connections live
 * in a map keyed by socket; close unwatches and erases, which destroys the Connection.
 */
#include "core/listener.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "core/access_policy.h"
#include "core/dispatch.h"
#include "core/log_redact.h"
#include "core/request_reader.h"
#include "platform/clock.h"
#include "platform/poller.h"

namespace {

// Pause after a failed accept, doubled on each further failure up to the maximum: 10, 20, 40 …
// 640, then 1000 ms.
constexpr unsigned kAcceptBackoffFirstMs = 10;
constexpr unsigned kAcceptBackoffMaxMs = 1000;
// Accepts per wake-up, so a flood of connections cannot starve the ones already open.
constexpr int kAcceptsPerWakeup = 64;
// Size of the event array each poller wait fills.
constexpr size_t kEventsPerWait = 64;

// Socket handles as int for the %d of the log lines.
int sock(platform::socket_t s) {
    return static_cast<int>(s);
}

// The fixed header; an allowed browser origin is named instead of "*", and then the answer
// varies with the Origin header, which caches must know.
size_t formatHeader(char (&header)[kHeaderBufferSize], const char *origin) {
    // A null or empty origin gives "*" and no Vary line.
    const bool named = origin && origin[0];
    const int n = std::snprintf(header, sizeof header,
                                "HTTP/1.1 200 OK\r\n"
                                "Access-Control-Allow-Origin: %s\r\n"
                                "%s"
                                "Access-Control-Allow-Methods: POST, GET, OPTIONS, DELETE\r\n"
                                "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
                                "Content-Type: application/json\r\n"
                                "\r\n",
                                named ? origin : "*", named ? "Vary: Origin\r\n" : "");
    // snprintf returns the length it would have written, so a negative value or one of the
    // buffer's size or more means the header was cut; that is reported as 0, which
    // http_send_response refuses.
    return n > 0 && static_cast<size_t>(n) < sizeof header ? static_cast<size_t>(n) : 0;
}

// Sends what the socket takes now: 0 everything is out, 2 the socket is full, 1 a send failed.
int32_t pushAnswer(platform::socket_t client, PendingAnswer &answer) {
    // answer.sent survives between calls, so a later call resumes at the first byte the client has
    // not taken.
    while (answer.sent < answer.size) {
        const long n = platform::sendSome(client, answer.data + answer.sent, answer.size - answer.sent);
        if (n > 0) {
            answer.sent += static_cast<size_t>(n);
        } else if (n < 0 && platform::lastErrorWouldBlock()) {
            return 2;
        } else {
            VEL_LOG(LOG_LEVEL_ERR, "send error");
            return 1;
        }
    }
    // Logged only once the whole answer is out.
    VEL_LOG(LOG_LEVEL_LOG, "send_len_head = %d", static_cast<int>(answer.headerLength));
    VEL_LOG(LOG_LEVEL_LOG, "send_len = %d", static_cast<int>(answer.size - answer.headerLength));
    VEL_LOG(LOG_LEVEL_LOG, "<====http_send_response");
    return 0;
}

// One accepted connection: its request as it arrives, then its answer as it leaves.
struct Connection {
    // The deadline counts from the accept, not from the first byte received.
    Connection(platform::socket_t s, uint64_t now)
        : socket(s), acceptedAt(now), deadline(now + kRequestDeadlineMs) {}

    platform::Socket socket;
    uint64_t acceptedAt;
    uint64_t deadline;
    RequestReader reader{kRequestBufferSize};
    PendingAnswer answer;
    // Chooses what an event means for this connection: false a read, true a write.
    bool sending = false;
};

class EventLoop {
  public:
    EventLoop(platform::Socket listener, AccessPolicy policy, VelCache *ctx)
        : listener_(std::move(listener)),
          policy_(std::move(policy)),
          ctx_(ctx),
          answerBuffer_(std::make_unique<char[]>(kAnswerBufferSize)) {}

    bool start();
    [[noreturn]] void run();

  private:
    int waitMilliseconds(uint64_t now) const;
    void acceptConnections();
    void makeRoom();
    void onEvent(const platform::PollEvent &event);
    void receive(Connection &conn);
    void serve(Connection &conn);
    void answer(Connection &conn);
    void sendMore(Connection &conn);
    void expire();
    void close(Connection &conn);

    platform::Socket listener_;
    AccessPolicy policy_;
    VelCache *ctx_;
    // Every answer is put together here; handlers run one at a time, so one buffer serves them all.
    std::unique_ptr<char[]> answerBuffer_;
    platform::Poller poller_;
    std::unordered_map<platform::socket_t, std::unique_ptr<Connection>> connections_;
    unsigned acceptBackoffMs_ = 0;
    uint64_t acceptPausedUntil_ = 0;  // 0: the listener is watched
};

// The listener is made non-blocking so acceptConnections can take connections until the queue is
// empty instead of blocking on the last accept.
bool EventLoop::start() {
    if (!poller_.valid() || platform::setNonBlocking(listener_.get()) != 0 ||
        poller_.add(listener_.get(), platform::pollRead) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "event loop error, errno:%d", platform::lastSocketError());
        return false;
    }
    return true;
}

void EventLoop::run() {
    std::array<platform::PollEvent, kEventsPerWait> events;
    for (;;) {
        const int n = poller_.wait(events, waitMilliseconds(platform::monotonicMilliseconds()));
        // With a poll error n is negative, so no event is handled; the short sleep keeps a
        // repeating error from spinning, and expire still runs.
        if (n < 0) {
            VEL_LOG(LOG_LEVEL_ERR, "poll error, errno:%d", platform::lastSocketError());
            platform::sleepMilliseconds(kAcceptBackoffFirstMs);
        }
        for (int i = 0; i < n; ++i) onEvent(events[static_cast<size_t>(i)]);
        // Runs after every round, including a wait that ended on its time-out with no events.
        expire();
    }
}

// Until the nearest deadline, or until accepting resumes.
int EventLoop::waitMilliseconds(uint64_t now) const {
    // 0 means no pause, so a deadline or pause end found first replaces it.
    uint64_t next = acceptPausedUntil_;
    // Example: accepting paused until 1200, deadlines 1500 and 1100, now 1000: next becomes 1100,
    // so the wait is 100 ms.
    for (const auto &[s, conn] : connections_)
        if (next == 0 || conn->deadline < next) next = conn->deadline;
    // Nothing to time: no connections and no accept pause.
    if (next == 0) return -1;
    // A deadline already passed gives 0, so expire runs without waiting.
    return next <= now ? 0 : static_cast<int>(next - now);
}

void EventLoop::onEvent(const platform::PollEvent &event) {
    if (event.socket == listener_.get()) {
        acceptConnections();
        return;
    }
    // An event for a socket closed earlier in this round (its number possibly reused since) finds
    // nothing, or finds a connection for which a receive or send simply has to wait.
    const auto it = connections_.find(event.socket);
    if (it == connections_.end()) return;
    Connection &conn = *it->second;
    if (conn.sending) {
        sendMore(conn);
    } else {
        receive(conn);
    }
}

void EventLoop::acceptConnections() {
    // At most kAcceptsPerWakeup accepts per event; connections still queued are taken in a later
    // round.
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        platform::Socket client(platform::acceptConnection(listener_.get()));
        if (!client.valid()) {
            // The queue is empty; the backoff is left as it is.
            if (platform::lastErrorWouldBlock()) return;
            // Retried, but a persistent error (no descriptors left) must not spin the processor:
            // the listener rests a while, the open connections are served meanwhile.
            acceptBackoffMs_ = acceptBackoffMs_ == 0 ? kAcceptBackoffFirstMs
                                                     : std::min(acceptBackoffMs_ * 2, kAcceptBackoffMaxMs);
            // The listener is no longer watched; expire restores pollRead once acceptPausedUntil_
            // has passed.
            poller_.modify(listener_.get(), platform::pollNone);
            acceptPausedUntil_ = platform::monotonicMilliseconds() + acceptBackoffMs_;
            return;
        }
        // A successful accept resets the backoff, so the next failure pauses 10 ms again.
        acceptBackoffMs_ = 0;
        VEL_LOG(LOG_LEVEL_LOG, "accept, srv_soc = %d, client soc=%d", sock(listener_.get()),
                sock(client.get()));
        if (platform::setNonBlocking(client.get()) != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "client soc=%d cannot be read without blocking, errno:%d",
                    sock(client.get()), platform::lastSocketError());
            // The client is dropped here without being tracked.
            continue;
        }
        // Room is made before adding, so the map never grows past kMaxConnections.
        if (connections_.size() >= kMaxConnections) makeRoom();
        const platform::socket_t s = client.get();
        // The Connection takes over the handle; s is kept as the map key.
        auto conn = std::make_unique<Connection>(client.release(), platform::monotonicMilliseconds());
        if (poller_.add(s, platform::pollRead) != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "client soc=%d cannot be watched, errno:%d", sock(s),
                    platform::lastSocketError());
            // conn is destroyed at this continue, so an unwatched socket is never kept.
            continue;
        }
        connections_.emplace(s, std::move(conn));
    }
}

// The connection open longest without a complete request gives way: a legitimate client sends
// its request at once, so the oldest ones are the idle ones.
void EventLoop::makeRoom() {
    Connection *oldest = nullptr;
    // A receiving connection beats a sending one, and among connections of the same kind the
    // earliest accept wins. Example: A sending since 100, B receiving since 300, C receiving since
    // 200: C is closed.
    for (const auto &[s, conn] : connections_) {
        const bool better = !oldest || (oldest->sending && !conn->sending) ||
                            (oldest->sending == conn->sending && conn->acceptedAt < oldest->acceptedAt);
        if (better) oldest = conn.get();
    }
    if (!oldest) return;
    VEL_LOG(LOG_LEVEL_ERR, "connection limit %zu reached, closing client soc=%d", kMaxConnections,
            sock(oldest->socket.get()));
    // close erases the connection, so oldest is not used afterwards.
    close(*oldest);
}

// Reads everything the socket holds now; the request is served as soon as it is complete.
void EventLoop::receive(Connection &conn) {
    // Reads until the socket would block, so every byte already arrived is handed to the reader in
    // this event.
    for (;;) {
        const long n = platform::recvSome(conn.socket.get(), conn.reader.space(), conn.reader.room());
        if (n == 0) {  // the peer closed before its request was complete
            close(conn);
            return;
        }
        if (n < 0) {
            if (platform::lastErrorWouldBlock()) return;
            VEL_LOG(LOG_LEVEL_ERR, "recv error, recv_len = %d errno:%d", static_cast<int>(n),
                    platform::lastSocketError());
            close(conn);
            return;
        }
        // The reader parses what it has after each receive.
        switch (conn.reader.received(static_cast<size_t>(n))) {
            case RequestReader::State::more:
                continue;
            case RequestReader::State::complete:
                // Served as soon as the request is complete; further reads stop here.
                serve(conn);
                return;
            // A request the reader refuses is closed without any answer.
            case RequestReader::State::failed:
                close(conn);
                return;
        }
    }
}

void EventLoop::serve(Connection &conn) {
    HttpRequest &r = conn.reader.request();
    // Every refusal closes the connection without an answer.
    switch (checkAccess(policy_, r)) {
        case Access::allowed:
            break;
        case Access::foreignHost:
            // authority is filled only for an absolute-form request target, so both values are
            // logged then.
            if (r.authority[0] != '\0')
                VEL_LOG(LOG_LEVEL_ERR, "host %s or request target authority %s not allowed", r.host,
                        r.authority);
            else
                VEL_LOG(LOG_LEVEL_ERR, "host %s not allowed", r.host);
            close(conn);
            return;
        case Access::foreignOrigin:
            VEL_LOG(LOG_LEVEL_ERR, "origin %s not allowed", r.origin);
            close(conn);
            return;
        case Access::originOnManagement:
            VEL_LOG(LOG_LEVEL_ERR, "origin %s not allowed on %s", r.origin, r.url);
            close(conn);
            return;
    }
    // answer sends whatever NUL-terminated text this buffer holds afterwards, so ServerProcess
    // gets the buffer and its size to leave its result there; an OPTIONS request leaves it
    // unchanged.
    char *tmpBuff = conn.reader.buffer();
    if (r.method == HTTP_OPTIONS) {
        // A CORS pre-flight: answered with the fixed header and the request text itself.
        VEL_LOG(LOG_LEVEL_LOG, "NGX_HTTP_OPTIONS");
    } else {
        const int32_t rv = ServerProcess(&r, &conn.reader.cursor(), tmpBuff, conn.reader.size(), ctx_);
        // A failed handler closes the connection without an answer.
        if (rv != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "ServerProcess error, rv = %d", rv);
            close(conn);
            return;
        }
    }
    answer(conn);
}

void EventLoop::answer(Connection &conn) {
    const HttpRequest &r = conn.reader.request();
    const char *body = conn.reader.buffer();
    // The body ends at the first NUL in the reader's buffer.
    const size_t length = std::strlen(body);
    // The redacted log text is built only when this level is logged; an OPTIONS body is the
    // request itself, so it is redacted as a request.
    if (logEnabled(LOG_LEVEL_LOG))
        VEL_LOG(LOG_LEVEL_LOG, "%s",
                textForLog(r.url, r.method == HTTP_OPTIONS ? LoggedText::request : LoggedText::answer,
                           std::string_view(body, length))
                    .c_str());
    // The answer is assembled in the shared answerBuffer_; on 2 the rest has already been copied
    // into conn.answer, leaving the buffer free for the next answer.
    const int32_t rv = http_send_response(conn.socket.get(), body, length, r.origin, conn.answer,
                                          {answerBuffer_.get(), kAnswerBufferSize});
    if (rv == 2) {
        // The client takes its answer as it reads; it gets as long for that as for its request.
        conn.sending = true;
        conn.deadline = platform::monotonicMilliseconds() + kRequestDeadlineMs;
        // Watching only for writing means onEvent now routes this socket's events to sendMore.
        poller_.modify(conn.socket.get(), platform::pollWrite);
        return;
    }
    // Every result but 2 ends the connection, a complete answer (0) as well as 1 or 9.
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "http_send_response error, rv = %d", rv);
    close(conn);
}

void EventLoop::sendMore(Connection &conn) {
    const int32_t rv = http_send_more(conn.socket.get(), conn.answer);
    // The socket is full again; the next write event continues.
    if (rv == 2) return;
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "http_send_response error, rv = %d", rv);
    close(conn);
}

// Connections past their deadline get a last look first: a handler that ran long may have kept
// the loop from reading bytes that arrived in time.
void EventLoop::expire() {
    const uint64_t now = platform::monotonicMilliseconds();
    // The accept pause is over: the listener is watched again and backoff continues from its last
    // value if accept fails again.
    if (acceptPausedUntil_ != 0 && acceptPausedUntil_ <= now) {
        acceptPausedUntil_ = 0;
        poller_.modify(listener_.get(), platform::pollRead);
    }
    // Late sockets are collected first because receive and close erase from the map.
    std::vector<platform::socket_t> late;
    for (const auto &[s, conn] : connections_)
        if (conn->deadline <= now) late.push_back(s);
    for (platform::socket_t s : late) {
        auto it = connections_.find(s);
        if (it == connections_.end()) continue;
        Connection &conn = *it->second;
        // A client still taking its answer at its deadline gets one last push; if bytes remain it
        // is logged as a send failure, and it is closed either way.
        if (conn.sending) {
            if (http_send_more(s, conn.answer) == 2) {
                VEL_LOG(LOG_LEVEL_ERR, "send error");
                VEL_LOG(LOG_LEVEL_ERR, "http_send_response error, rv = %d", 1);
            }
            close(conn);
            continue;
        }
        // A last read for bytes that arrived before the deadline but were not read while the loop
        // was busy.
        receive(conn);
        // receive may have erased the connection, so conn may no longer exist and is found again
        // by socket.
        it = connections_.find(s);
        if (it == connections_.end() || it->second->sending) continue;  // served, or closed
        // Still incomplete: dropped as a receive whose time-out elapsed.
        VEL_LOG(LOG_LEVEL_ERR, "recv error, recv_len = %d errno:%d", -1, platform::timeoutErrorCode());
        close(conn);
    }
}

void EventLoop::close(Connection &conn) {
    const platform::socket_t s = conn.socket.get();
    // Unwatched before the erase, which destroys the Connection and its pending answer; conn is
    // invalid afterwards.
    poller_.remove(s);
    connections_.erase(s);
}

}  // namespace

int32_t ServerListen(int32_t port, int32_t timeoutSeconds, const char *bindAddress, platform::socket_t *out) {
    platform::Socket s(platform::tcpSocket());
    if (!s.valid()) {
        VEL_LOG(LOG_LEVEL_ERR, "socket error, srv_soc = %d", sock(s.get()));
        return 1;
    }
    VEL_LOG(LOG_LEVEL_LOG, "socket, srv_soc = %d", sock(s.get()));

    // Seconds to milliseconds: 5 gives 5000.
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
    // Its result is not checked; a failure here does not stop the bind.
    platform::setReuseAddress(s.get());
    // Checked before the cast, so 70000 fails instead of binding port 4464 (70000 − 65536).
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

int32_t http_send_response(platform::socket_t client, const char *body, size_t length, const char *origin,
                           PendingAnswer &answer, std::span<char> buffer) {
    VEL_LOG(LOG_LEVEL_LOG, "====>http_send_response");
    char http_header[kHeaderBufferSize];
    const size_t headerLength = formatHeader(http_header, origin);
    // The body must be shorter than kRequestBufferSize and, with the header, fit the buffer; a cut
    // header (length 0) is refused too.
    if (!body || length >= kRequestBufferSize || headerLength == 0 || headerLength + length > buffer.size()) {
        VEL_LOG(LOG_LEVEL_ERR, "body of %zu bytes does not fit", length);
        return 1;
    }
    // Header and body leave in one send: as two, the client is woken for the header alone and
    // the body can wait for the header's acknowledgement.
    std::memcpy(buffer.data(), http_header, headerLength);
    std::memcpy(buffer.data() + headerLength, body, length);
    // Drops any copy an earlier answer left in this PendingAnswer.
    answer.bytes.reset();
    answer.data = buffer.data();
    answer.headerLength = headerLength;
    answer.size = headerLength + length;
    answer.sent = 0;
    // The answer is first sent straight from the shared buffer; a copy is made only when the
    // socket does not take it all.
    const int32_t rv = pushAnswer(client, answer);
    if (rv != 2) return rv;
    // nothrow new returns null instead of throwing; data is then cleared so a later http_send_more
    // returns 1.
    answer.bytes.reset(new (std::nothrow) char[answer.size]);
    if (!answer.bytes) {
        VEL_LOG(LOG_LEVEL_ERR, "malloc error");
        answer.data = nullptr;
        return 9;
    }
    // The whole answer is copied, including bytes already sent, so sent stays a valid offset into
    // the copy.
    std::memcpy(answer.bytes.get(), buffer.data(), answer.size);
    answer.data = answer.bytes.get();
    return 2;
}

int32_t http_send_response(platform::socket_t client, const char *body, size_t length, const char *origin,
                           PendingAnswer &answer) {
    // Freeing this buffer on return is possible because a pending answer has been copied into
    // answer.bytes by then.
    auto buffer = std::make_unique<char[]>(kAnswerBufferSize);
    return http_send_response(client, body, length, origin, answer, {buffer.get(), kAnswerBufferSize});
}

int32_t http_send_more(platform::socket_t client, PendingAnswer &answer) {
    // No answer data, as after an out-of-memory result: a failure.
    if (!answer.data) return 1;
    return pushAnswer(client, answer);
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

    // The access policy is read for the address the server is bound to.
    EventLoop loop(std::move(listener), readAccessPolicy(bindAddress), ctx);
    if (!loop.start()) return 1;
    // run never returns, so this function returns only on the failure paths above.
    loop.run();
}
