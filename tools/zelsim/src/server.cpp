/*
 * Runs a TCP emulator that accepts clients on one acceptor thread and serves each client on its
 * own thread. Each serving thread reads frames with a two-octet big-endian length, passes the
 * command code and body to the Machine, and writes back a reply that echoes the serial and raises
 * the second code octet. start opens the key store, binds, and launches the acceptor. stop sets
 * the shared stopping flag, which every waiting loop checks each kPollMs, then joins the acceptor
 * before the serving threads. Fault settings, the observer and the counters are shared by all
 * connections through atomics or the mutex, and can be changed while the server is running.
 */
#include "zelsim/server.h"

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "keystore.h"
#include "machine.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace zelsim {

namespace {

// A frame is its two-octet length plus that many octets. serve closes the connection on any longer
// length, and the oversize fault announces 8203, one past this limit.
constexpr size_t kMaxRequestLength = 8202;  // what fits the machine's 8204-octet buffer
// Bounds every wait in readExact, stall and acceptLoop, so these loops see stopping within about
// one period.
constexpr int kPollMs = 50;                 // how soon threads notice a stop
// Counts threads not yet reaped. A client beyond this limit is still accepted and counted, then
// closed at once.
constexpr size_t kMaxConnections = 64;

}  // namespace

// Maps each fault name to its Fault value. Any other text, including an empty name, yields nullopt
// and is left for the caller to report.
std::optional<Fault> parseFault(std::string_view name) {
    if (name == "none") return Fault::none;
    if (name == "close") return Fault::close;
    if (name == "stall") return Fault::stall;
    if (name == "bad-serial") return Fault::badSerial;
    if (name == "bad-code") return Fault::badCode;
    if (name == "oversize") return Fault::oversize;
    return std::nullopt;
}

struct Server::Impl {
    // The list keeps each Connection at a fixed address while its thread runs. The thread sets
    // done as its last step, so reap's join returns promptly.
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Options options;
    KeyStore keys;
    // Machine holds a reference to keys, which is declared above it and so is constructed first.
    Machine machine{keys};
    platform::Socket listener;
    // The port actually bound, read back after bind, so it differs from options.port when that is
    // 0.
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;  // connections, observer
    std::list<Connection> connections;
    std::function<void(std::span<const uint8_t>)> observer;
    // Stored as an int inside an atomic so that setFault can change it while serving threads read
    // it.
    std::atomic<int> fault{static_cast<int>(Fault::none)};
    std::atomic<uint64_t> faultAfter{0};
    // Counts the requests seen since the last setFault and is compared against faultAfter.
    std::atomic<uint64_t> sinceFault{0};
    std::atomic<uint64_t> requests{0};
    // Counts every accepted client, including those closed for exceeding kMaxConnections. requests
    // counts only frames that passed the length check.
    std::atomic<uint64_t> accepted{0};

    // The fault of this request: after faultAfter requests, and while the switch file exists.
    Fault faultNow() {
        // Example: with faultAfter 2, the calls that see sinceFault 0 and 1 give none, and the
        // third request onward gets the fault. The counter advances even while the switch file is
        // absent.
        if (sinceFault.fetch_add(1) < faultAfter.load()) return Fault::none;
        // An empty faultWhile means there is no file condition. The error_code overload makes a
        // filesystem error count as an absent file instead of throwing.
        if (!options.faultWhile.empty()) {
            std::error_code ec;
            if (!std::filesystem::exists(options.faultWhile, ec)) return Fault::none;
        }
        return static_cast<Fault>(fault.load());
    }

    // Only the acceptor thread calls this, so the file is rewritten in counting order. It holds
    // the count as decimal text followed by a newline.
    void countConnection() {
        const uint64_t n = ++accepted;
        if (!options.connectionsFile.empty())
            platform::replaceFileAtomically(options.connectionsFile,
                                            std::string_view(std::to_string(n) + "\n"));
    }

    // Reads exactly n octets, giving up when the peer closes or the server stops.
    bool readExact(platform::socket_t s, uint8_t *p, size_t n) {
        while (n > 0) {
            // Waiting in kPollMs slices lets a stop be noticed mid-read. A negative result is an
            // error, and zero is a timeout that simply waits again.
            const int ready = platform::waitReadable(s, kPollMs);
            if (stopping) return false;
            if (ready < 0) return false;
            if (ready == 0) continue;
            const long got = platform::recvSome(s, p, n);
            // recvSome gives 0 when the peer has closed and a negative value on error, and both
            // end the read.
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    // Loops until every octet is sent. Unlike readExact, it does not look at stopping.
    bool writeAll(platform::socket_t s, const uint8_t *p, size_t n) {
        while (n > 0) {
            const long sent = platform::sendSome(s, p, n);
            if (sent <= 0) return false;
            p += sent;
            n -= static_cast<size_t>(sent);
        }
        return true;
    }

    // Holds the connection open without answering until the peer goes or the server stops.
    void stall(platform::socket_t s) {
        while (!stopping && !platform::peerHasClosed(s)) platform::sleepMilliseconds(kPollMs);
    }

    // Session lives for the whole connection and is passed to every handle call on it. Any false
    // return or fault exits the loop, and the socket closes when sock goes out of scope.
    void serve(platform::Socket sock) {
        Session session;
        std::vector<uint8_t> frame(kMaxRequestLength + 2);
        // 0xFFFF is what badSerial echoes on the first request, before any serial has been seen.
        uint16_t previousSerial = 0xFFFF;
        while (!stopping) {
            if (!readExact(sock.get(), frame.data(), 2)) return;
            const size_t length = (static_cast<size_t>(frame[0]) << 8) | frame[1];
            // The 10-octet minimum guarantees that frame octets 8–9 (serial) and 10–11 (code)
            // exist. Example: a head of 00 05 closes the connection.
            if (length < 10 || length > kMaxRequestLength) return;  // not a frame of this machine
            if (!readExact(sock.get(), frame.data() + 2, length)) return;
            // The span covers the length field too, so the observer sees the whole frame.
            const std::span<const uint8_t> request(frame.data(), length + 2);
            ++requests;
            {
                // The observer runs under the non-recursive mutex. If it called
                // setRequestObserver, that would deadlock, and replacing the observer waits for a
                // call in progress to finish.
                std::lock_guard lock(mutex);
                if (observer) observer(request);
            }
            const uint16_t serial = static_cast<uint16_t>((frame[8] << 8) | frame[9]);
            uint8_t code0 = frame[10], code1 = frame[11];
            // The fault is chosen after the request is counted and observed, so faulted requests
            // appear in both.
            const Fault f = faultNow();
            switch (f) {
                case Fault::close:
                    return;
                case Fault::stall:
                    stall(sock.get());
                    return;
                case Fault::oversize: {
                    // Only the length is sent and the body never follows, so the peer sees a
                    // length past the limit and waits until it gives up or the server stops.
                    const uint8_t announce[2] = {0x20, 0x0B};  // 8203
                    writeAll(sock.get(), announce, 2);
                    stall(sock.get());
                    return;
                }
                default:
                    break;
            }
            // subspan(12) skips the length, the eight header octets and the two code octets,
            // leaving just the body.
            std::vector<uint8_t> body = machine.handle(code0, code1, request.subspan(12), session);
            // Example: requests with serials 7 then 8 under badSerial get replies carrying 0xFFFF
            // and then 7.
            const uint16_t replySerial = f == Fault::badSerial ? previousSerial : serial;
            // Example: code 'Q','Q' is answered with 'Q','R', or with 'Q','S' under badCode.
            const uint8_t replyCode1 = static_cast<uint8_t>(code1 + (f == Fault::badCode ? 2 : 1));
            previousSerial = serial;
            // Ten header octets plus the body. Reply octets 2–7 stay zero from the vector's
            // initial value.
            const size_t replyLength = body.size() + 10;
            std::vector<uint8_t> reply(replyLength + 2, 0);
            reply[0] = static_cast<uint8_t>(replyLength >> 8);
            reply[1] = static_cast<uint8_t>(replyLength);
            reply[8] = static_cast<uint8_t>(replySerial >> 8);
            reply[9] = static_cast<uint8_t>(replySerial);
            reply[10] = code0;
            reply[11] = replyCode1;
            std::copy(body.begin(), body.end(), reply.begin() + 12);
            // Each buffer is cleansed once it is no longer needed. frame is cleansed too because
            // it is reused for the next request.
            wipe(body.data(), body.size());
            const bool ok = writeAll(sock.get(), reply.data(), reply.size());
            wipe(reply.data(), reply.size());
            wipe(frame.data(), frame.size());
            if (!ok) return;
        }
    }

    // The caller must hold mutex. Only threads that have set done are joined and erased, so this
    // never waits on a live connection.
    void reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        while (!stopping) {
            const int ready = platform::waitReadable(listener.get(), kPollMs);
            if (ready <= 0) continue;
            platform::Socket client(platform::acceptConnection(listener.get()));
            if (!client.valid()) continue;
            countConnection();
            // The lock also covers reap and the list append. It is released at the end of each
            // iteration, including by continue.
            std::lock_guard lock(mutex);
            reap();
            if (connections.size() >= kMaxConnections) continue;  // closes the client
            Connection &c = connections.emplace_back();
            // Capturing c by reference is valid because list nodes do not move, and a node is
            // erased only after its thread has set done.
            c.thread = std::thread([this, &c, s = std::move(client)]() mutable {
                serve(std::move(s));
                c.done = true;
            });
        }
    }
};

// The fault and faultAfter from options are copied into the atomics so that setFault can later
// override them.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->fault = static_cast<int>(impl_->options.fault);
    impl_->faultAfter = impl_->options.faultAfter;
}

Server::~Server() {
    stop();
}

// Opens the key store first, so a bad key file fails before any socket is made. Every failure
// returns -1 with error set, and the listener is closed on a socket failure.
int Server::start(std::string &error) {
    Impl &m = *impl_;
    if (!m.keys.open(m.options.keyFile, m.options.autoGenerate, error)) return -1;
    platform::socketsStartup();
    m.listener.reset(platform::tcpSocket());
    if (!m.listener.valid() || platform::setReuseAddress(m.listener.get()) != 0 ||
        platform::bindIPv4(m.listener.get(), m.options.host.c_str(), m.options.port) != 0 ||
        platform::listenOn(m.listener.get(), 16) != 0) {
        error = "cannot listen on " + m.options.host + ":" + std::to_string(m.options.port) + ": " +
                platform::socketErrorText(platform::lastSocketError());
        m.listener.reset();
        return -1;
    }
    m.port = static_cast<uint16_t>(platform::localPort(m.listener.get()));
    // Captures m by reference. This holds because stop, which the destructor also runs, joins this
    // thread before Impl is freed.
    m.acceptor = std::thread([&m] { m.acceptLoop(); });
    return 0;
}

uint16_t Server::port() const {
    return impl_->port;
}

// Joins the acceptor first, so no connection can be added after the list is taken. Calling stop a
// second time finds nothing left to join.
void Server::stop() {
    Impl &m = *impl_;
    m.stopping = true;
    if (m.acceptor.joinable()) m.acceptor.join();
    std::list<Impl::Connection> remaining;
    {
        std::lock_guard lock(m.mutex);
        // The threads are joined outside the lock, because serving threads take the same mutex to
        // call the observer.
        remaining.splice(remaining.end(), m.connections);
    }
    for (auto &c : remaining) c.thread.join();
    m.listener.reset();
}

// Resetting sinceFault makes the after-count start again from the next request.
void Server::setFault(Fault fault, uint64_t after) {
    impl_->faultAfter = after;
    impl_->sinceFault = 0;
    impl_->fault = static_cast<int>(fault);
}

void Server::setRequestObserver(std::function<void(std::span<const uint8_t>)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

uint64_t Server::requestCount() const {
    return impl_->requests;
}

uint64_t Server::connectionCount() const {
    return impl_->accepted;
}

}  // namespace zelsim
