// Test peers for the client library: a scripted TCP peer that records every request frame and
// answers with whatever the test's script returns (including replies no machine should send),
// and a fixture that runs the emulator in-process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "testsupport/sm_peer.h"
#include "zelsim/server.h"

namespace zeltest {

using smpeer::Bytes;
using smpeer::bytesOf;

// A reply frame for a request: its serial, the code with the second octet plus one, the body.
Bytes replyFor(std::span<const uint8_t> request, const Bytes &body);

class ScriptPeer {
  public:
    // Returns the octets to send back, or nullopt to close the connection.
    using Script = std::function<std::optional<Bytes>(std::span<const uint8_t> request)>;

    explicit ScriptPeer(Script script);
    ~ScriptPeer();
    uint16_t port() const { return port_; }
    std::vector<Bytes> requests();

  private:
    void run();
    Script script_;
    platform::Socket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
};

// The emulator on a loopback port, recording the frames it receives.
class Sim {
  public:
    explicit Sim(zelsim::Options options = {});
    ~Sim();
    uint16_t port() const { return server_.port(); }
    zelsim::Server &server() { return server_; }
    std::vector<Bytes> requests();
    void clearRequests();

  private:
    zelsim::Server server_;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
};

// Connects with ZEL_Connect to 127.0.0.1:port; -1 on failure.
int32_t connectTo(uint16_t port);

// The body of a request frame (after the 12-octet header), as text.
std::string bodyText(const Bytes &frame);

}  // namespace zeltest
