// The emulator's loop: one thread, non-blocking sockets, the framework's poller and frame codec.
#include "front.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "linkfw/frame.h"
#include "linkfw/poller.h"

namespace linkfront {

namespace {

// Clients get tokens from 1 upward, so token 0 always means the listener.
constexpr uint64_t kListenerToken = 0;
constexpr size_t kReadChunk = 64 * 1024;
// A client that does not read its echoes is not read from either, past this much output.
constexpr size_t kOutputHigh = 4 * 1024 * 1024;

// One accepted session. out is sent from outStart onward, and echoed counts data frames echoed for
// closeAfter.
struct Client {
    platform::Socket socket;
    std::vector<uint8_t> in;  // received bytes are in [0, inEnd)
    size_t inEnd = 0;
    std::vector<uint8_t> out;
    size_t outStart = 0;
    uint64_t echoed = 0;
    bool finishing = false;  // our end is shut (or to be shut once the output is out)
    bool dead = false;
    // The event mask last given to the poller, kept so modify is called only when the mask
    // changes.
    uint32_t interest = 0;
};

}  // namespace

struct Front::Impl {
    const Options &options;
    std::unique_ptr<linkfw::Poller> poller;
    std::atomic<bool> stopping{false};
    std::unordered_map<uint64_t, std::unique_ptr<Client>> clients;
    uint64_t nextToken = 1;

    explicit Impl(const Options &o) : options(o), poller(linkfw::Poller::create()) {}

    // Reading stops while 4 MiB or more is still unsent, which holds back a client that does not
    // read. Writable is asked for only while output is pending.
    void setInterest(uint64_t token, Client &c) {
        uint32_t want = 0;
        if (c.out.size() - c.outStart < kOutputHigh) want |= linkfw::Poller::kReadable;
        if (c.outStart < c.out.size()) want |= linkfw::Poller::kWritable;
        if (want != c.interest) {
            c.interest = want;
            poller->modify(c.socket.get(), want, token);
        }
    }

    // Accepts until the non-blocking listener has nothing pending. If registration fails, s closes
    // at the end of that iteration and the token number is simply skipped.
    void accept(platform::socket_t listener) {
        for (;;) {
            platform::Socket s(platform::acceptConnection(listener));
            if (!s.valid()) return;
            linkfw::setNonBlocking(s.get());
            linkfw::setNoDelay(s.get());
            auto c = std::make_unique<Client>();
            const uint64_t token = nextToken++;
            c->interest = linkfw::Poller::kReadable;
            if (poller->add(s.get(), c->interest, token) != 0) continue;
            c->socket = std::move(s);
            clients.emplace(token, std::move(c));
        }
    }

    void append(Client &c, const uint8_t *bytes, size_t n) { c.out.insert(c.out.end(), bytes, bytes + n); }

    // Answers every whole frame in the input; false for a malformed one.
    bool answer(Client &c) {
        // at is the start of the first unconsumed frame. A frame is taken only once its header and
        // its whole body are buffered, and any partial frame is moved to the front afterwards.
        size_t at = 0;
        for (;;) {
            linkfw::FrameHeader h;
            const std::span<const uint8_t> rest(c.in.data() + at, c.inEnd - at);
            const auto r = linkfw::readHeader(rest, h);
            if (r == linkfw::HeaderResult::malformed) return false;
            if (r == linkfw::HeaderResult::needMore || rest.size() < linkfw::kHeaderSize + h.bodyLength)
                break;
            const size_t size = linkfw::kHeaderSize + h.bodyLength;
            if (!options.silent && !c.finishing) {
                // A heartbeat gets an answer frame carrying its own extra[0]. A data frame is
                // echoed byte for byte.
                if (h.heartbeat()) {
                    const auto beat =
                        linkfw::heartbeatFrame(KIVO_PROTOCOL_PMX, {linkfw::kBeatAnswer, h.extra[0], 0, 0});
                    append(c, beat.data(), beat.size());
                } else {
                    append(c, rest.data(), size);
                    // With closeAfter 3, the third echo sets finishing. Later frames are still
                    // consumed but no longer answered.
                    if (options.closeAfter && ++c.echoed >= options.closeAfter) c.finishing = true;
                }
            }
            at += size;
        }
        if (at > 0) {
            std::memmove(c.in.data(), c.in.data() + at, c.inEnd - at);
            c.inEnd -= at;
        }
        return true;
    }

    void flush(Client &c) {
        while (c.outStart < c.out.size()) {
            const long n =
                platform::sendSome(c.socket.get(), c.out.data() + c.outStart, c.out.size() - c.outStart);
            if (n > 0) {
                c.outStart += static_cast<size_t>(n);
                continue;
            }
            // A would-block result leaves the rest for the next writable event. A zero or any
            // other error marks the client dead.
            if (n < 0 && platform::lastErrorWasTimeout()) return;
            c.dead = true;
            return;
        }
        // The buffer is cleared only once everything has been sent. Until then outStart records
        // progress.
        c.out.clear();
        c.outStart = 0;
        // After the last echo of --close-after: our end is shut, the client's end is awaited.
        if (c.finishing) linkfw::shutdownWrite(c.socket.get());
    }

    void serve(Client &c) {
        // Reads at most about 1 MiB per event, so one busy client cannot starve the others. The
        // buffer grows whenever less than one chunk of free space is left.
        for (size_t total = 0; total < 1024 * 1024 && !c.dead;) {
            if (c.in.size() - c.inEnd < kReadChunk) c.in.resize(c.inEnd + kReadChunk);
            const long n = platform::recvSome(c.socket.get(), c.in.data() + c.inEnd, c.in.size() - c.inEnd);
            // A zero read means the peer closed. A would-block result only ends this round.
            if (n == 0 || (n < 0 && !platform::lastErrorWasTimeout())) {
                c.dead = true;
                return;
            }
            if (n < 0) break;
            c.inEnd += static_cast<size_t>(n);
            total += static_cast<size_t>(n);
            if (!answer(c)) {
                c.dead = true;
                return;
            }
        }
    }

    void loop(platform::socket_t listener) {
        linkfw::Poller::Event events[64];
        while (!stopping.load()) {
            // The 1 s timeout lets the stopping flag be checked again even without a wakeup.
            const int n = poller->wait(events, 1000);
            for (int i = 0; i < n; ++i) {
                if (events[i].token == kListenerToken) {
                    accept(listener);
                    continue;
                }
                auto it = clients.find(events[i].token);
                if (it == clients.end()) continue;
                Client &c = *it->second;
                if (events[i].events &
                    (linkfw::Poller::kReadable | linkfw::Poller::kHangup | linkfw::Poller::kError))
                    serve(c);
                // Output produced by serve is attempted right away. Erasing the client frees c,
                // hence the continue before setInterest.
                if (!c.dead) flush(c);
                if (c.dead) {
                    poller->remove(c.socket.get());
                    clients.erase(it);
                    continue;
                }
                setInterest(events[i].token, c);
            }
        }
        // Sockets close as the clients are destroyed.
        for (auto &[token, c] : clients) poller->remove(c->socket.get());
        clients.clear();
    }
};

Front::Front(Options options) : options_(std::move(options)) {}

Front::~Front() {
    stop();
}

// port_ is read back from the socket, so port 0 reports the port actually assigned. In refuse mode
// no Impl or thread is made, and the bound listener is held until stop.
int Front::start(std::string &error) {
    listener_.reset(platform::tcpSocket());
    if (!listener_.valid()) {
        error = "cannot make a socket";
        return -1;
    }
    platform::setReuseAddress(listener_.get());
    if (platform::bindIPv4(listener_.get(), options_.host.c_str(), options_.port) != 0) {
        error = "cannot bind " + options_.host + ":" + std::to_string(options_.port) + ": " +
                platform::socketErrorText(platform::lastSocketError());
        return -1;
    }
    port_ = static_cast<uint16_t>(platform::localPort(listener_.get()));
    // A bound socket that does not listen answers every connect with a refusal.
    if (options_.refuse) return 0;
    impl_ = std::make_unique<Impl>(options_);
    if (!impl_->poller || platform::listenOn(listener_.get(), 64) != 0 ||
        linkfw::setNonBlocking(listener_.get()) != 0 ||
        impl_->poller->add(listener_.get(), linkfw::Poller::kReadable, kListenerToken) != 0) {
        error = "cannot listen";
        impl_.reset();
        return -1;
    }
    // The thread uses impl_ and listener_. stop joins it before resetting either.
    thread_ = std::thread([this] { impl_->loop(listener_.get()); });
    return 0;
}

// The flag is set before the wakeup, so the woken wait sees it. A second call finds no impl_ and
// no joinable thread and does nothing.
void Front::stop() {
    if (impl_) {
        impl_->stopping.store(true);
        impl_->poller->wakeup();
    }
    if (thread_.joinable()) thread_.join();
    impl_.reset();
    listener_.reset();
}

}  // namespace linkfront
