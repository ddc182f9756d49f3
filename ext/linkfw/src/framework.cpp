// The framework's event loop and its connections.
//
// One round: the routine handler, then the output of every connection that got some is written,
// then the wait for socket events, timers or a wake-up, then reading (and delivering) what
// arrived, the timers (heartbeats, receive intervals, closing deadlines), and finally the
// disconnected functions of the connections that closed. Disconnections are only ever reported
// in that last phase, so a caller can never see one from inside its own call of the framework.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "linkfw/api_framework.h"
#include "linkfw/frame.h"
#include "linkfw/poller.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Longest wait of an idle round, so that a pop that found its queue busy is retried soon even
// without a wake-up.
constexpr int kIdleRoundMs = 100;
// How long a closing connection may take to hand over its output and see the peer's end.
constexpr Millis kCloseLinger{2000};
// Unsent output a connection may hold before it is given up as overflowing.
constexpr size_t kOutputMax = 64u * 1024u * 1024u;
constexpr size_t kReadChunk = 64u * 1024u;
// Read at most this much from one connection per round, so one busy peer cannot starve others.
constexpr size_t kReadPerRound = 1024u * 1024u;
constexpr uint64_t kDefaultConnectTimeoutMs = 20000;

enum class Phase {
    open,      // reading and writing
    closing,   // local close asked: output still being written, nothing delivered any more
    draining,  // output gone and our end shut: waiting for the peer's end
    closed,    // to be reported
};

struct Connection {
    int32_t id = -1;
    platform::Socket socket;
    kivo_read_fn onRead = nullptr;
    kivo_disconnected_fn onDisconnected = nullptr;
    void *context = nullptr;

    std::vector<uint8_t> in;  // received bytes are in [inStart, inEnd)
    size_t inStart = 0;
    size_t inEnd = 0;
    std::vector<uint8_t> out;
    size_t outStart = 0;
    bool dirty = false;  // has output that this round has not tried to write yet
    bool watchWritable = false;

    uint64_t recvInterval = 0;  // ms, 0 for none
    uint64_t sendInterval = 0;
    Clock::time_point lastReceived;
    Clock::time_point nextHeartbeat;
    Clock::time_point closeDeadline;

    Phase phase = Phase::open;
    int32_t reason = KIVO_DISCONNECT_LOCAL;

    size_t pendingOutput() const { return out.size() - outStart; }
};

Millis toMillis(uint64_t ms) {
    return Millis(
        static_cast<Millis::rep>(std::min<uint64_t>(ms, static_cast<uint64_t>(INT64_MAX / 1000000))));
}

}  // namespace

struct kivo_api_framework {
    std::unique_ptr<linkfw::Poller> poller;
    kivo_routine_fn routine = nullptr;
    void *routineContext = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> wakePending{false};
    std::unordered_map<int32_t, std::unique_ptr<Connection>> connections;
    std::vector<Connection *> dirty;
    int32_t nextId = 0;

    Connection *find(int32_t id) {
        auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second.get();
    }

    int32_t allocateId() {
        for (;;) {
            const int32_t id = nextId;
            nextId = nextId == INT32_MAX ? 0 : nextId + 1;
            if (!connections.count(id)) return id;
        }
    }

    void markDirty(Connection &c) {
        if (!c.dirty) {
            c.dirty = true;
            dirty.push_back(&c);
        }
    }

    // An abrupt end: the socket goes now, the report follows at the end of the round.
    void fail(Connection &c, int32_t reason) {
        if (c.phase == Phase::closed) return;
        if (c.phase == Phase::open) c.reason = reason;  // a local close keeps its own reason
        c.phase = Phase::closed;
    }

    // An orderly end: what was sent goes out first, then our end is shut and the peer's awaited.
    void beginClose(Connection &c, int32_t reason) {
        if (c.phase != Phase::open) return;
        c.reason = reason;
        c.phase = Phase::closing;
        c.closeDeadline = Clock::now() + kCloseLinger;
        markDirty(c);
    }

    void watch(Connection &c, bool writable) {
        if (c.watchWritable == writable || c.phase == Phase::closed) return;
        c.watchWritable = writable;
        const uint32_t interest =
            linkfw::Poller::kReadable | (writable ? uint32_t{linkfw::Poller::kWritable} : 0u);
        if (poller->modify(c.socket.get(), interest, static_cast<uint64_t>(c.id)) != 0)
            fail(c, KIVO_DISCONNECT_WRITE_ERROR);
    }

    void flush(Connection &c) {
        while (c.phase != Phase::closed && c.pendingOutput() > 0) {
            const long n = platform::sendSome(c.socket.get(), c.out.data() + c.outStart, c.pendingOutput());
            if (n > 0) {
                c.outStart += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && platform::lastErrorWasTimeout()) {
                watch(c, true);
                return;
            }
            fail(c, KIVO_DISCONNECT_WRITE_ERROR);
            return;
        }
        if (c.phase == Phase::closed) return;
        c.out.clear();
        c.outStart = 0;
        watch(c, false);
        if (c.phase == Phase::closing) {
            c.phase = Phase::draining;
            if (linkfw::shutdownWrite(c.socket.get()) != 0) fail(c, c.reason);
        }
    }

    void flushDirty() {
        for (Connection *c : dirty) {
            c->dirty = false;
            flush(*c);
        }
        dirty.clear();
    }

    // Delivers every whole frame in the input buffer; false when the connection must end.
    bool deliver(Connection &c) {
        for (;;) {
            const std::span<const uint8_t> pending(c.in.data() + c.inStart, c.inEnd - c.inStart);
            linkfw::FrameHeader header;
            const auto result = linkfw::readHeader(pending, header);
            if (result == linkfw::HeaderResult::malformed) {
                fail(c, KIVO_DISCONNECT_PROTOCOL_ERROR);
                return false;
            }
            if (result == linkfw::HeaderResult::needMore ||
                pending.size() < linkfw::kHeaderSize + header.bodyLength)
                break;
            auto *msg = reinterpret_cast<kivo_pmx_msg_t *>(c.in.data() + c.inStart);
            c.inStart += linkfw::kHeaderSize + header.bodyLength;
            // Heartbeat frames only show that the peer is alive.
            if (!header.heartbeat() && c.phase == Phase::open && c.onRead) c.onRead(c.context, c.id, msg);
        }
        // Keep the unread tail at the front so the buffer never grows past one frame and a chunk.
        if (c.inStart == c.inEnd) {
            c.inStart = c.inEnd = 0;
        } else if (c.inStart > 0) {
            std::memmove(c.in.data(), c.in.data() + c.inStart, c.inEnd - c.inStart);
            c.inEnd -= c.inStart;
            c.inStart = 0;
        }
        return true;
    }

    void readFrom(Connection &c) {
        size_t total = 0;
        while (c.phase != Phase::closed && total < kReadPerRound) {
            if (c.in.size() - c.inEnd < kReadChunk) c.in.resize(c.inEnd + kReadChunk);
            const long n = platform::recvSome(c.socket.get(), c.in.data() + c.inEnd, c.in.size() - c.inEnd);
            if (n == 0) {
                fail(c, KIVO_DISCONNECT_PEER_CLOSED);
                return;
            }
            if (n < 0) {
                if (!platform::lastErrorWasTimeout()) fail(c, KIVO_DISCONNECT_READ_ERROR);
                return;
            }
            total += static_cast<size_t>(n);
            c.lastReceived = Clock::now();
            if (c.phase != Phase::open) continue;  // closing: only the peer's end matters now
            c.inEnd += static_cast<size_t>(n);
            if (!deliver(c)) return;
        }
    }

    void onEvent(const linkfw::Poller::Event &event) {
        Connection *c = find(static_cast<int32_t>(event.token));
        if (!c || c->phase == Phase::closed) return;
        if (event.events & (linkfw::Poller::kReadable | linkfw::Poller::kHangup | linkfw::Poller::kError))
            readFrom(*c);
        if (c->phase != Phase::closed && (event.events & linkfw::Poller::kWritable)) flush(*c);
    }

    void runTimers() {
        const auto now = Clock::now();
        for (auto &[id, c] : connections) {
            if (c->phase == Phase::closed) continue;
            if (c->phase != Phase::open) {
                if (now >= c->closeDeadline) fail(*c, c->reason);
                continue;
            }
            if (c->recvInterval > 0 && now - c->lastReceived >= toMillis(c->recvInterval)) {
                fail(*c, KIVO_DISCONNECT_RECV_TIMEOUT);
                continue;
            }
            if (c->sendInterval > 0 && now >= c->nextHeartbeat) {
                const auto frame = linkfw::heartbeatFrame(KIVO_PROTOCOL_PMX, {linkfw::kBeatPing, 0, 0, 0});
                c->out.insert(c->out.end(), frame.begin(), frame.end());
                c->nextHeartbeat = now + toMillis(c->sendInterval);
                markDirty(*c);
            }
        }
        flushDirty();
    }

    // Milliseconds until the earliest timer, at most one idle round.
    int nextTimeout() const {
        if (wakePending.load(std::memory_order_acquire)) return 0;
        const auto now = Clock::now();
        auto earliest = now + Millis(kIdleRoundMs);
        for (const auto &[id, c] : connections) {
            if (c->phase == Phase::closed) return 0;
            if (c->phase != Phase::open) {
                earliest = std::min(earliest, c->closeDeadline);
                continue;
            }
            if (c->recvInterval > 0)
                earliest = std::min(earliest, c->lastReceived + toMillis(c->recvInterval));
            if (c->sendInterval > 0) earliest = std::min(earliest, c->nextHeartbeat);
        }
        if (earliest <= now) return 0;
        return static_cast<int>(std::chrono::ceil<Millis>(earliest - now).count());
    }

    // Removes the closed connections and then tells their owners.
    void reportClosed() {
        std::vector<std::unique_ptr<Connection>> closed;
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->second->phase == Phase::closed) {
                poller->remove(it->second->socket.get());
                closed.push_back(std::move(it->second));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        if (!dirty.empty()) {
            std::erase_if(dirty, [](Connection *c) { return c->phase == Phase::closed; });
        }
        for (auto &c : closed) {
            c->socket.reset();
            if (c->onDisconnected) c->onDisconnected(c->context, c->id, c->reason);
        }
    }

    void loop() {
        linkfw::Poller::Event events[64];
        bool stopping = false;
        for (;;) {
            if (!stopping && stopRequested.load(std::memory_order_acquire)) {
                stopping = true;
                for (auto &[id, c] : connections) beginClose(*c, KIVO_DISCONNECT_STOPPED);
            }
            if (stopping && connections.empty()) break;
            if (!stopping) {
                wakePending.store(false, std::memory_order_release);
                if (routine) routine(routineContext);
                if (stopRequested.load(std::memory_order_acquire)) continue;
            }
            flushDirty();
            const int n = poller->wait(events, nextTimeout());
            for (int i = 0; i < n; ++i) onEvent(events[i]);
            runTimers();
            reportClosed();
        }
    }
};

extern "C" {

kivo_api_framework_t *kivo_api_framework_init(void) {
    auto fw = std::unique_ptr<kivo_api_framework_t>(new (std::nothrow) kivo_api_framework_t);
    if (!fw) return nullptr;
    fw->poller = linkfw::Poller::create();
    if (!fw->poller) return nullptr;
    return fw.release();
}

void kivo_api_framework_free(kivo_api_framework_t *fw) {
    delete fw;
}

int32_t kivo_api_framework_set_routine_handler(kivo_api_framework_t *fw, kivo_routine_fn fn, void *context) {
    if (!fw) return -1;
    fw->routine = fn;
    fw->routineContext = context;
    return 0;
}

int32_t kivo_api_framework_run(kivo_api_framework_t *fw) {
    if (!fw || fw->running.exchange(true)) return -1;
    fw->stopRequested.store(false);
    fw->loop();
    fw->running.store(false, std::memory_order_release);
    return 0;
}

int32_t kivo_api_framework_stop(kivo_api_framework_t *fw) {
    if (!fw) return -1;
    fw->stopRequested.store(true, std::memory_order_release);
    fw->poller->wakeup();
    return 0;
}

int32_t kivo_api_framework_is_running(kivo_api_framework_t *fw) {
    return fw && fw->running.load(std::memory_order_acquire) ? 1 : 0;
}

void kivo_api_framework_wakeup(kivo_api_framework_t *fw) {
    // Coalesced: one eventfd write per round however many commands arrive.
    if (fw && !fw->wakePending.exchange(true, std::memory_order_acq_rel)) fw->poller->wakeup();
}

int32_t kivo_api_framework_connect(kivo_api_framework_t *fw, const char *ip, int32_t port,
                                   uint64_t connect_timeout, uint64_t heartbeat_timeout,
                                   uint64_t heartbeat_send_interval, int32_t protocol, kivo_read_fn on_read,
                                   kivo_disconnected_fn on_disconnected, void *context) {
    if (!fw || !ip || port <= 0 || port > 65535 || protocol != KIVO_PROTOCOL_PMX) return -1;
    platform::Socket socket(platform::tcpSocket());
    if (!socket.valid()) return -2;
    const uint64_t timeout = connect_timeout == 0 ? kDefaultConnectTimeoutMs : connect_timeout;
    const int waitMs = static_cast<int>(std::min<uint64_t>(timeout, INT_MAX));
    if (platform::connectWithTimeout(socket.get(), ip, static_cast<uint16_t>(port), waitMs) !=
        platform::ConnectResult::ok)
        return -3;
    if (linkfw::setNonBlocking(socket.get()) != 0) return -4;
    linkfw::setNoDelay(socket.get());

    auto c = std::unique_ptr<Connection>(new (std::nothrow) Connection);
    if (!c) return -5;
    c->id = fw->allocateId();
    c->onRead = on_read;
    c->onDisconnected = on_disconnected;
    c->context = context;
    c->recvInterval = heartbeat_timeout;
    c->sendInterval = heartbeat_send_interval;
    c->lastReceived = Clock::now();
    c->nextHeartbeat = c->lastReceived + toMillis(heartbeat_send_interval);
    if (fw->poller->add(socket.get(), linkfw::Poller::kReadable, static_cast<uint64_t>(c->id)) != 0)
        return -6;
    c->socket = std::move(socket);
    const int32_t id = c->id;
    fw->connections.emplace(id, std::move(c));
    return id;
}

int32_t kivo_api_framework_disconnect(kivo_api_framework_t *fw, int32_t session_id) {
    Connection *c = fw ? fw->find(session_id) : nullptr;
    if (!c) return -1;
    fw->beginClose(*c, KIVO_DISCONNECT_LOCAL);
    return 0;
}

int32_t kivo_api_framework_send_msg(kivo_api_framework_t *fw, int32_t session_id, kivo_pmx_msg_t *msg) {
    Connection *c = fw ? fw->find(session_id) : nullptr;
    if (!c || !msg || c->phase != Phase::open) return -1;
    linkfw::FrameHeader header;
    const auto *bytes = reinterpret_cast<const uint8_t *>(msg);
    // The caller's message is trusted no further than its header says; a malformed one is refused.
    if (linkfw::readHeader(std::span<const uint8_t>(bytes, linkfw::kHeaderSize), header) !=
        linkfw::HeaderResult::ok)
        return -1;
    const size_t size = linkfw::kHeaderSize + header.bodyLength;
    if (c->pendingOutput() + size > kOutputMax) {
        fw->fail(*c, KIVO_DISCONNECT_OVERFLOW);
        return -1;
    }
    c->out.insert(c->out.end(), bytes, bytes + size);
    fw->markDirty(*c);
    return 0;
}

int32_t kivo_api_framework_set_recv_inteval(kivo_api_framework_t *fw, int32_t session_id, uint64_t interval) {
    Connection *c = fw ? fw->find(session_id) : nullptr;
    if (!c) return -1;
    c->recvInterval = interval;
    return 0;
}

}  // extern "C"
