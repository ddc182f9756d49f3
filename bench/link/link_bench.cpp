// Speed of the trading-link library against a bare client, measured in one run on this machine.
//
//   bench_link [--rounds N] [--messages N] [--pings N] [--body BYTES] [--window N]
//
// Starts linkfront on a free loopback port. Each round measures, for one and for four sessions:
//  - throughput: every session is topped up to --window messages in flight whenever half of them
//    have come back, until --messages have come back (messages per second, echoes counted). The
//    bare client does this twice: sending each frame on its own (the plain client an application
//    would write, the figure the library is held against) and sending each top-up in one call
//    (the best a hand-made client does, shown for reference);
//  - latency: one message per session at a time, --pings times, the time from the write to the
//    echo's arrival (on_read for the library, the parsed frame for the bare client).
// The library and the bare client (non-blocking sockets, one poll loop, the same frames) take
// turns within a round, so load from other processes falls on both alike; each round's ratio
// library / bare is kept and the median ratio reported, with the range of every figure.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "linkfw/frame.h"
#include "linkfw/poller.h"
#include "platform/socket.h"
#include "testsupport/testsupport.h"
#include "vel_api.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int rounds = 5;
    uint64_t messages = 200000;  // per measurement, over all sessions
    int pings = 5000;            // per session
    size_t body = 64;
    uint64_t window = 1024;  // per session
};

struct Figures {
    double rate = 0;      // messages per second
    double medianUs = 0;  // round trip
    double p99Us = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    return v[i];
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// --- The library ------------------------------------------------------------------------------

struct LibSession {
    vel_session_t *session = nullptr;
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> lastArrival{0};  // steady clock, ns
};

// Echoes over all sessions, and the count the writing thread waits for: on_read wakes it only
// once that count is reached, not for every message.
std::atomic<uint64_t> gReceived{0};
std::atomic<uint64_t> gWanted{~0ULL};

void libRead(int, const char *, uint32_t, void *user) {
    auto *s = static_cast<LibSession *>(user);
    s->lastArrival.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    s->received.fetch_add(1, std::memory_order_release);
    const uint64_t total = gReceived.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (total >= gWanted.load(std::memory_order_acquire)) gReceived.notify_one();
}
void libConnected(void *) {}
void libDisconnected(int32_t type, void *) {
    if (type != VEL_DISCONNECT_LOCAL) std::fprintf(stderr, "bench: a library session ended (%d)\n", type);
}

void waitReceived(uint64_t wanted) {
    gWanted.store(wanted, std::memory_order_release);
    for (;;) {
        const uint64_t now = gReceived.load(std::memory_order_acquire);
        if (now >= wanted) return;
        gReceived.wait(now, std::memory_order_acquire);
    }
}

class LibClient {
  public:
    LibClient(uint16_t port, int count) : sessions_(count) {
        // An on_before_run that makes no logger: without one the service thread would log every
        // message at DEBUG to ./service, as the library does for a service without callbacks.
        const ServiceCallbacks callbacks{[](void *) {}, nullptr};
        service_ = vel_service_create(&callbacks, nullptr);
        if (!service_ || vel_service_run(service_) != 0) throw std::runtime_error("service");
        const SessionCallbacks cb{&libRead, &libConnected, &libDisconnected};
        for (auto &s : sessions_) {
            s.session = vel_session_create(service_, "127.0.0.1", port, &cb, 5, 60, &s);
            if (!s.session || vel_session_connect(s.session) != 0) throw std::runtime_error("session");
        }
        for (auto &s : sessions_) {
            while (!vel_session_is_connected(s.session))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LibClient() {
        for (auto &s : sessions_) vel_session_destroy(s.session);
        vel_service_destroy(service_);
    }

    // Each session is topped up to the window whenever half of it has come back, as the bare
    // client does.
    Figures throughput(const Settings &set) {
        const std::string body(set.body, 'm');
        const uint64_t perSession = set.messages / sessions_.size();
        std::vector<uint64_t> sent(sessions_.size(), 0), base(sessions_.size());
        for (size_t i = 0; i < sessions_.size(); ++i) base[i] = sessions_[i].received.load();
        const uint64_t totalBase = gReceived.load();
        uint64_t totalSent = 0;
        const auto start = Clock::now();
        for (;;) {
            for (size_t i = 0; i < sessions_.size(); ++i) {
                const uint64_t got = sessions_[i].received.load(std::memory_order_acquire) - base[i];
                if (sent[i] - got > set.window / 2) continue;
                while (sent[i] < perSession && sent[i] - got < set.window) {
                    if (vel_session_write(sessions_[i].session, 1, body.data(),
                                          static_cast<uint32_t>(body.size())) != 0)
                        throw std::runtime_error("write");
                    ++sent[i];
                    ++totalSent;
                }
            }
            if (gReceived.load() - totalBase >= perSession * sessions_.size()) break;
            // Until some session is half empty again (or everything is back).
            const uint64_t slack = totalSent == perSession * sessions_.size() ? 0 : set.window / 2;
            waitReceived(totalBase + totalSent - std::min(slack, totalSent));
        }
        gWanted.store(~0ULL);
        Figures f;
        f.rate = static_cast<double>(perSession * sessions_.size()) /
                 std::chrono::duration<double>(Clock::now() - start).count();
        return f;
    }

    Figures latency(const Settings &set) {
        const std::string body(set.body, 'p');
        std::vector<double> rtts;
        for (int n = 0; n < set.pings; ++n) {
            const uint64_t before = gReceived.load();
            const auto t0 = Clock::now();
            for (auto &s : sessions_)
                vel_session_write(s.session, 2, body.data(), static_cast<uint32_t>(body.size()));
            waitReceived(before + sessions_.size());
            for (auto &s : sessions_) {
                const Clock::time_point arrival{Clock::duration{s.lastArrival.load()}};
                rtts.push_back(micros(arrival - t0));
            }
        }
        gWanted.store(~0ULL);
        return {0, percentile(rtts, 0.5), percentile(rtts, 0.99)};
    }

  private:
    vel_service_t *service_ = nullptr;
    std::vector<LibSession> sessions_;
};

// --- The bare client --------------------------------------------------------------------------

class BareClient {
  public:
    BareClient(uint16_t port, int count) : conns_(count) {
        for (auto &c : conns_) {
            c.socket.reset(platform::tcpSocket());
            if (platform::connectWithTimeout(c.socket.get(), "127.0.0.1", port, 3000) !=
                platform::ConnectResult::ok)
                throw std::runtime_error("bare connect");
            linkfw::setNonBlocking(c.socket.get());
            linkfw::setNoDelay(c.socket.get());
        }
    }

    // batched: the frames of a refill go out in one send, as the library's rounds do; otherwise
    // each frame is sent on its own, as an application writes each message when it has it.
    Figures throughput(const Settings &set, bool batched) {
        const std::string frame = dataFrame(1, set.body);
        const uint64_t perSession = set.messages / conns_.size();
        for (auto &c : conns_) c.sent = c.received = 0;
        const auto start = Clock::now();
        for (;;) {
            bool done = true;
            for (auto &c : conns_) {
                if (c.sent - c.received <= set.window / 2) {
                    while (c.sent < perSession && c.sent - c.received < set.window) {
                        c.out.append(frame);
                        ++c.sent;
                        if (!batched) flush(c);
                    }
                }
                flush(c);
                if (c.received < perSession) done = false;
            }
            if (done) break;
            waitAndRead(nullptr);
        }
        Figures f;
        f.rate = static_cast<double>(perSession * conns_.size()) /
                 std::chrono::duration<double>(Clock::now() - start).count();
        return f;
    }

    Figures latency(const Settings &set) {
        const std::string frame = dataFrame(2, set.body);
        std::vector<double> rtts;
        for (int n = 0; n < set.pings; ++n) {
            const auto t0 = Clock::now();
            for (auto &c : conns_) {
                c.sent = c.received = 0;
                c.out.append(frame);
                c.sent = 1;
                flush(c);
            }
            for (;;) {
                bool all = true;
                for (auto &c : conns_) all = all && c.received == 1;
                if (all) break;
                waitAndRead(&t0);
            }
            for (auto &c : conns_) rtts.push_back(micros(c.arrival - t0));
        }
        return {0, percentile(rtts, 0.5), percentile(rtts, 0.99)};
    }

  private:
    struct Conn {
        platform::Socket socket;
        std::string out;
        std::string in;
        uint64_t sent = 0, received = 0;
        Clock::time_point arrival;
    };

    static std::string dataFrame(uint8_t type, size_t size) {
        linkfw::FrameHeader h;
        h.type = type;
        h.bodyLength = static_cast<uint32_t>(size);
        uint8_t header[linkfw::kHeaderSize];
        linkfw::writeHeader(h, header);
        return std::string(reinterpret_cast<char *>(header), sizeof header) + std::string(size, 'b');
    }

    void flush(Conn &c) {
        while (!c.out.empty()) {
            const long n = platform::sendSome(c.socket.get(), c.out.data(), c.out.size());
            if (n <= 0) break;
            c.out.erase(0, static_cast<size_t>(n));
        }
    }

    void waitAndRead(const Clock::time_point *) {
        std::vector<pollfd> fds;
        for (auto &c : conns_)
            fds.push_back({c.socket.get(), static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), 5000) <= 0) throw std::runtime_error("bare client: no answer");
        for (size_t i = 0; i < conns_.size(); ++i) {
            Conn &c = conns_[i];
            if (fds[i].revents & POLLOUT) flush(c);
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            for (;;) {
                const long n = platform::recvSome(c.socket.get(), buf, sizeof buf);
                if (n == 0) throw std::runtime_error("bare client: closed");
                if (n < 0) break;
                c.in.append(buf, static_cast<size_t>(n));
            }
            size_t at = 0;
            for (;;) {
                linkfw::FrameHeader h;
                const std::span<const uint8_t> rest(reinterpret_cast<const uint8_t *>(c.in.data()) + at,
                                                    c.in.size() - at);
                if (linkfw::readHeader(rest, h) != linkfw::HeaderResult::ok ||
                    rest.size() < linkfw::kHeaderSize + h.bodyLength)
                    break;
                at += linkfw::kHeaderSize + h.bodyLength;
                if (h.heartbeat()) continue;
                ++c.received;
                c.arrival = Clock::now();
            }
            c.in.erase(0, at);
        }
    }

    std::vector<Conn> conns_;
};

// --- Report -----------------------------------------------------------------------------------

struct Series {
    std::vector<double> lib, bare;
    void add(double l, double b) {
        lib.push_back(l);
        bare.push_back(b);
    }
    static std::string range(const std::vector<double> &v, const char *fmt) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, fmt, *std::min_element(v.begin(), v.end()));
        std::snprintf(b, sizeof b, fmt, *std::max_element(v.begin(), v.end()));
        return std::string(a) + " - " + b;
    }
    std::string ratios() const {
        std::vector<double> r;
        for (size_t i = 0; i < lib.size(); ++i) r.push_back(lib[i] / bare[i]);
        char out[96];
        std::snprintf(out, sizeof out, "%.2f (%.2f - %.2f)", percentile(r, 0.5),
                      *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
        return out;
    }
    void print(const char *what, const char *fmt) const {
        std::printf("  %-28s library %-22s bare %-22s library/bare median %s\n", what,
                    range(lib, fmt).c_str(), range(bare, fmt).c_str(), ratios().c_str());
    }
};

uint64_t number(const char *text) {
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

int main(int argc, char **argv) {
    Settings set;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            set.rounds = static_cast<int>(number(argv[i + 1]));
        else if (a == "--messages")
            set.messages = number(argv[i + 1]);
        else if (a == "--pings")
            set.pings = static_cast<int>(number(argv[i + 1]));
        else if (a == "--body")
            set.body = number(argv[i + 1]);
        else if (a == "--window")
            set.window = number(argv[i + 1]);
        else {
            std::fprintf(
                stderr,
                "usage: bench_link [--rounds N] [--messages N] [--pings N] [--body BYTES] [--window N]\n");
            return 2;
        }
    }
    try {
        vt::TempDir dir;
        const uint16_t port = vt::freeLoopbackPort();
        vt::Process front =
            vt::Process::start(LINKFRONT_PROGRAM, {"--port", std::to_string(port), "--quiet"}, dir.path());
        if (!vt::waitForPort(port, 5000)) throw std::runtime_error("linkfront did not start");
        std::printf(
            "bench_link: %d rounds, %llu messages per throughput run, %d pings per session, %zu-octet "
            "bodies, "
            "window %llu per session\n",
            set.rounds, static_cast<unsigned long long>(set.messages), set.pings, set.body,
            static_cast<unsigned long long>(set.window));
        for (int sessions : {1, 4}) {
            LibClient lib(port, sessions);
            BareClient bare(port, sessions);
            Series rate, rateBatched, median, p99;
            for (int r = 0; r < set.rounds; ++r) {
                const double lt = lib.throughput(set).rate;
                const double bt = bare.throughput(set, false).rate;
                const double bb = bare.throughput(set, true).rate;
                const Figures ll = lib.latency(set), bl = bare.latency(set);
                rate.add(lt, bt);
                rateBatched.add(lt, bb);
                median.add(ll.medianUs, bl.medianUs);
                p99.add(ll.p99Us, bl.p99Us);
            }
            std::printf("%d session%s:\n", sessions, sessions == 1 ? "" : "s");
            rate.print("messages/s", "%.0f");
            rateBatched.print("messages/s, bare batched", "%.0f");
            median.print("round trip median (us)", "%.1f");
            p99.print("round trip p99 (us)", "%.1f");
        }
        front.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_link: %s\n", e.what());
        return 1;
    }
    return 0;
}
