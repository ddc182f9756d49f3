/*
 * Serves the framework's tests as a peer on one thread. serve accepts one connection at a time,
 * appends received bytes to a buffer and cuts whole frames out with readHeader. It records each
 * frame and, in echo mode, writes back a data frame unchanged or answers a heartbeat with
 * kBeatAnswer. Test threads read results and ask for closes or raw sends through methods that
 * share lock_ and changed_ with the serving thread. Reads wait in 20 ms steps, so stopping_ and
 * closeRequested_ set from elsewhere are seen without any wake-up.
 */
#include "test_peer.h"

#include <chrono>

#include "linkfw/poller.h"

namespace linkfw_test {

// Only type and length are set; every other header field keeps FrameHeader's defaults.
std::string dataFrame(uint8_t type, const std::string &body) {
    linkfw::FrameHeader h;
    h.type = type;
    h.bodyLength = static_cast<uint32_t>(body.size());
    uint8_t header[linkfw::kHeaderSize];
    linkfw::writeHeader(h, header);
    return std::string(reinterpret_cast<char *>(header), sizeof header) + body;
}

// Binding to port 0 lets the system pick a free port, which is then read back. The thread starts
// last, so serve sees the listener and port in place.
TestPeer::TestPeer(Mode mode) : mode_(mode), listener_(platform::tcpSocket()) {
    platform::setReuseAddress(listener_.get());
    platform::bindIPv4(listener_.get(), "127.0.0.1", 0);
    platform::listenOn(listener_.get(), 8);
    port_ = static_cast<uint16_t>(platform::localPort(listener_.get()));
    thread_ = std::thread([this] { serve(); });
}

// Setting stopping_ is enough: serve notices within one 20 ms wait step and returns, so the join
// does not hang.
TestPeer::~TestPeer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    thread_.join();
}

std::vector<Frame> TestPeer::frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

bool TestPeer::waitFrames(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return frames_.size() >= n; });
}

bool TestPeer::waitClientClosed(int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return clientClosed_; });
}

size_t TestPeer::accepted() {
    std::lock_guard<std::mutex> g(lock_);
    return accepted_;
}

void TestPeer::closeClient() {
    std::lock_guard<std::mutex> g(lock_);
    // Doing nothing here when no connection is current means a close asked between connections is
    // not carried over to the next one.
    if (client_ == platform::kInvalidSocket) return;
    // The end goes out at once; the serving thread closes the socket at its next look.
    linkfw::shutdownWrite(client_);
    closeRequested_ = true;
}

// Waits in short steps until the socket is readable, so that the serving thread sees a stop or a
// close asked from another thread; true when readable, false when it must give up.
bool TestPeer::awaitReadable(platform::socket_t s) {
    for (;;) {
        const int r = platform::waitReadable(s, 20);
        // A positive result means readable, a negative one an error. Readable still counts as
        // giving up when a stop or close has been asked meanwhile.
        if (r != 0) return r > 0 && !stopOrClose();
        if (stopOrClose()) return false;
    }
}

bool TestPeer::stopOrClose() {
    std::lock_guard<std::mutex> g(lock_);
    return stopping_ || closeRequested_;
}

void TestPeer::sendRaw(const std::string &bytes) {
    std::lock_guard<std::mutex> g(lock_);
    // Bytes are silently dropped when no connection is current. Holding the lock keeps them from
    // interleaving with echo writes, which also send under lock_.
    if (client_ != platform::kInvalidSocket) platform::sendSome(client_, bytes.data(), bytes.size());
}

void TestPeer::serve() {
    for (;;) {
        if (!awaitReadable(listener_.get())) return;
        platform::Socket client(platform::acceptConnection(listener_.get()));
        {
            std::lock_guard<std::mutex> g(lock_);
            // A stop that arrived during accept, or a failed accept, ends serving for good.
            if (stopping_ || !client.valid()) return;
            client_ = client.get();
            ++accepted_;
            clientClosed_ = false;
        }
        std::string in;
        char buf[65536];
        for (;;) {
            if (!awaitReadable(client.get())) break;
            const long n = platform::recvSome(client.get(), buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            for (;;) {
                linkfw::FrameHeader h;
                const auto r = linkfw::readHeader(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(in.data()), in.size()), h);
                // Parsing stops when the header is incomplete or malformed, or the body is not all
                // in yet. The bytes stay buffered until the next read adds to them.
                if (r != linkfw::HeaderResult::ok || in.size() < linkfw::kHeaderSize + h.bodyLength) break;
                Frame f{h, in.substr(linkfw::kHeaderSize, h.bodyLength)};
                const std::string whole = in.substr(0, linkfw::kHeaderSize + h.bodyLength);
                in.erase(0, whole.size());
                // Heartbeats are answered with a fresh heartbeat carrying kBeatAnswer; data frames
                // are echoed byte for byte.
                if (mode_ == Mode::echo) {
                    const std::string answer =
                        h.heartbeat() ? [] {
                            const auto a = linkfw::heartbeatFrame(KIVO_PROTOCOL_PMX, {linkfw::kBeatAnswer, 0, 0, 0});
                            return std::string(reinterpret_cast<const char *>(a.data()), a.size());
                        }()
                                      : whole;
                    std::lock_guard<std::mutex> g(lock_);
                    platform::sendSome(client.get(), answer.data(), answer.size());
                }
                // The frame is recorded only after its echo went out, so a waiter that sees it
                // counted knows the answer was already written.
                std::lock_guard<std::mutex> g(lock_);
                frames_.push_back(std::move(f));
                changed_.notify_all();
            }
        }
        // This lock is released before the Socket closes at the end of the iteration. client_ is
        // therefore cleared before the handle goes away, and sendRaw and closeClient then see no
        // connection. closeRequested_ is reset so the next connection is not cut at once.
        std::lock_guard<std::mutex> g(lock_);
        client_ = platform::kInvalidSocket;
        closeRequested_ = false;
        clientClosed_ = true;
        changed_.notify_all();
    }
}

}  // namespace linkfw_test
