// zelsim: an emulator of the network cipher machine. A real TCP server that speaks the machine's
// frame and answers its commands with OpenSSL's SM2, SM3 and SM4, with switches that make it
// misbehave so that clients can be tested against faults. Tests may run it in-process through
// this class; the zelsim program wraps it for the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelsim {

enum class Fault {
    none,
    close,      // close the connection instead of answering
    stall,      // read the request and never answer
    badSerial,  // answer with the serial number of the previous request
    badCode,    // answer with a response code that is not the command's
    oversize,   // announce a reply of 8203 octets, send nothing more, keep the connection open
};
std::optional<Fault> parseFault(std::string_view name);

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;         // 0: any free port
    std::string keyFile;       // empty: keys live only in memory
    bool autoGenerate = true;  // unknown labels get a new key pair instead of status 21
    Fault fault = Fault::none;
    uint64_t faultAfter = 0;      // requests answered normally before the fault applies
    std::string faultWhile;       // when set, the fault applies only while this file exists
    std::string connectionsFile;  // when set, rewritten with the number of connections accepted
};

class Server {
  public:
    explicit Server(Options options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the key store, binds, listens and starts serving. 0, or -1 with a message in error.
    int start(std::string &error);
    // The port actually listened on (after start).
    uint16_t port() const;
    // Stops accepting, ends every connection and joins all threads.
    void stop();

    // Fault injection while running; counting for faultAfter restarts from here.
    void setFault(Fault fault, uint64_t after = 0);
    // Called with every whole request frame (length field included), before it is answered.
    void setRequestObserver(std::function<void(std::span<const uint8_t>)> observer);
    uint64_t requestCount() const;
    // Connections accepted so far, including those closed at once for being too many.
    uint64_t connectionCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelsim
