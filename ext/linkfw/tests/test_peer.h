// A scripted front server for the framework's tests: a thread that accepts connections one after
// the other on a loopback port and records every frame it receives, echoing data frames and
// answering heartbeats unless told to stay silent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linkfw/frame.h"
#include "platform/socket.h"

namespace linkfw_test {

struct Frame {
    linkfw::FrameHeader header;
    std::string body;
};

// The whole frame of a data message, as a peer sends it.
std::string dataFrame(uint8_t type, const std::string &body);

class TestPeer {
  public:
    enum class Mode { echo, silent };
    explicit TestPeer(Mode mode = Mode::echo);
    ~TestPeer();

    uint16_t port() const { return port_; }
    // Frames received so far, over all connections.
    std::vector<Frame> frames();
    // Waits until at least n frames arrived; false on time-out.
    bool waitFrames(size_t n, int timeoutMs);
    // True once the current connection has ended from the client's side.
    bool waitClientClosed(int timeoutMs);
    size_t accepted();
    // Closes the current connection from the server's side.
    void closeClient();
    // Sends raw bytes on the current connection.
    void sendRaw(const std::string &bytes);

  private:
    void serve();
    bool awaitReadable(platform::socket_t s);
    bool stopOrClose();

    Mode mode_;
    platform::Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    platform::socket_t client_ = platform::kInvalidSocket;
    size_t accepted_ = 0;
    bool clientClosed_ = false;
    bool stopping_ = false;
    bool closeRequested_ = false;
};

}  // namespace linkfw_test
