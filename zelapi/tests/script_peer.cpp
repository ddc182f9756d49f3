/*
 * Implements the test peers. The first is a loopback TCP listener whose background thread reads
 * length-prefixed frames, records each one under a mutex and sends back whatever the test's script
 * returns. The second wraps the emulator and records frames through its request observer. replyFor
 * builds answers that match a request's serial and code, and connectTo opens a client connection
 * through ZEL_Connect. Both peers hand out copies of their recorded frames, so a test can read
 * them while the peer's own thread may still append.
 */
#include "script_peer.h"

#include <gtest/gtest.h>

#include "zelapi/zel_api.h"

namespace zeltest {

Bytes replyFor(std::span<const uint8_t> request, const Bytes &body) {
    // The first two octets count everything after themselves: ten header octets plus the body. An
    // empty body gives 00 0A and a two-octet status gives 00 0C; octets 2 to 7 stay zero.
    const size_t length = body.size() + 10;
    Bytes r(12, 0);
    r[0] = static_cast<uint8_t>(length >> 8);
    r[1] = static_cast<uint8_t>(length);
    r[8] = request[8];
    r[9] = request[9];
    r[10] = request[10];
    // The response code is the command's second octet plus one, so 80 01 is answered as 80 02; the
    // cast wraps FF to 00.
    r[11] = static_cast<uint8_t>(request[11] + 1);
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

std::string bodyText(const Bytes &frame) {
    return frame.size() > 12 ? std::string(frame.begin() + 12, frame.end()) : std::string();
}

ScriptPeer::ScriptPeer(Script script) : script_(std::move(script)) {
    listener_.reset(platform::tcpSocket());
    if (platform::bindIPv4(listener_.get(), "127.0.0.1", 0) != 0 ||
        platform::listenOn(listener_.get(), 4) != 0)
        ADD_FAILURE() << "script peer cannot listen";
    // Binding port 0 lets the system choose a free port, which tests read back through port().
    port_ = static_cast<uint16_t>(platform::localPort(listener_.get()));
    thread_ = std::thread([this] { run(); });
}

ScriptPeer::~ScriptPeer() {
    // Both the accept loop and the read loop wait at most 20 ms at a time before checking stop_,
    // so join returns soon after an idle peer is told to stop.
    stop_ = true;
    thread_.join();
}

std::vector<Bytes> ScriptPeer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// One connection at a time is all the tests need.
void ScriptPeer::run() {
    while (!stop_) {
        if (platform::waitReadable(listener_.get(), 20) <= 0) continue;
        platform::Socket s(platform::acceptConnection(listener_.get()));
        while (!stop_ && s.valid()) {
            const int ready = platform::waitReadable(s.get(), 20);
            if (ready < 0) break;
            if (ready == 0) continue;
            uint8_t head[2];
            if (platform::recvSome(s.get(), head, 1) != 1) break;
            if (platform::recvSome(s.get(), head + 1, 1) != 1) break;
            // The length is big-endian and excludes its own two octets: 00 0A means ten more,
            // making a 12-octet heartbeat frame.
            const size_t length = (head[0] << 8) | head[1];
            Bytes frame(length + 2);
            frame[0] = head[0];
            frame[1] = head[1];
            size_t got = 0;
            while (got < length) {
                const long n = platform::recvSome(s.get(), frame.data() + 2 + got, length - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            // A frame cut short ends this connection, and the outer loop goes back to waiting for
            // the next one.
            if (got < length) break;
            {
                std::lock_guard lock(mutex_);
                // The frame is recorded before the script runs, so it is counted even when the
                // script closes the connection.
                requests_.push_back(frame);
            }
            auto reply = script_(frame);
            // A nullopt closes the connection. An empty reply sends nothing and keeps the
            // connection open, which lets a test make the client run into its receive time-out.
            if (!reply) break;
            if (!reply->empty() && platform::sendSome(s.get(), reply->data(), reply->size()) < 0) break;
        }
    }
}

Sim::Sim(zelsim::Options options) : server_(std::move(options)) {
    // The lock pairs with the ones in requests() and clearRequests(), which tests call from their
    // own thread.
    server_.setRequestObserver([this](std::span<const uint8_t> frame) {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(frame.begin(), frame.end());
    });
    std::string error;
    if (server_.start(error) != 0) ADD_FAILURE() << "emulator: " << error;
}

Sim::~Sim() {
    server_.stop();
}

std::vector<Bytes> Sim::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Sim::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

int32_t connectTo(uint16_t port) {
    int32_t sock = -1;
    // ZEL_Connect returns 0 on success and writes the descriptor into sock; any other result
    // becomes -1.
    return ZEL_Connect("127.0.0.1", port, 0, 5, &sock) == 0 ? sock : -1;
}

}  // namespace zeltest
