// TCP sockets behind one small interface, so the listener and the cipher-machine client never touch
// Winsock or BSD sockets directly. Every call reports failure through its result; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
using socket_t = uintptr_t;
inline constexpr socket_t kInvalidSocket = ~static_cast<socket_t>(0);
#else
using socket_t = int;
inline constexpr socket_t kInvalidSocket = -1;
#endif

// Starts the socket library where the platform needs it (Winsock); a no-op elsewhere.
int socketsStartup();

// The last socket error of this thread (errno / WSAGetLastError) and its text.
int lastSocketError();
std::string socketErrorText(int code);

socket_t tcpSocket();
void closeSocket(socket_t s);

// Time-outs in milliseconds; 0 means none. Return 0 or the platform's -1.
int setRecvTimeout(socket_t s, int milliseconds);
int setSendTimeout(socket_t s, int milliseconds);
int setReuseAddress(socket_t s);

// Binds to a dotted IPv4 address ("0.0.0.0" for every interface). Returns 0 or -1.
int bindIPv4(socket_t s, const char *address, uint16_t port);
int listenOn(socket_t s, int backlog);
socket_t acceptConnection(socket_t listener);
// The local port a socket is bound to (useful after binding port 0), or -1.
int localPort(socket_t s);

// One send / receive call; the result is the byte count, 0 for an orderly close on receive,
// or a negative value on error or time-out. Sending never raises SIGPIPE.
long sendSome(socket_t s, const void *data, size_t size);
long recvSome(socket_t s, void *data, size_t size);
// True when the last failed receive or send ended because its time-out elapsed.
bool lastErrorWasTimeout();
// True when the last failed call on a non-blocking socket would have had to wait.
bool lastErrorWouldBlock();
// The error code a receive reports when its time-out elapses (EAGAIN / WSAETIMEDOUT), for callers
// that enforce the time-out themselves and log it the same way.
int timeoutErrorCode();

// Calls on the socket return at once instead of waiting (0, or -1).
int setNonBlocking(socket_t s);

enum class ConnectResult { ok, failed, timedOut };
// Connects to a dotted IPv4 address with a time-out, leaving the socket in blocking mode.
ConnectResult connectWithTimeout(socket_t s, const char *address, uint16_t port, int milliseconds);

// Waits until the socket is readable; 1 readable, 0 time-out, -1 error.
int waitReadable(socket_t s, int milliseconds);

// Without blocking: true when the peer has closed the connection or it is in error.
bool peerHasClosed(socket_t s);

// What an IP address literal (dotted IPv4, or IPv6 without brackets) names.
enum class AddressKind {
    notAnAddress,
    loopback,     // 127.0.0.0/8, ::1, or IPv4 loopback mapped into IPv6
    thisMachine,  // an address of one of this machine's network interfaces
    other,
};
AddressKind classifyAddress(std::string_view literal);

// Owns one socket and closes it when it goes out of scope.
class Socket {
  public:
    Socket() = default;
    explicit Socket(socket_t s) : s_(s) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&other) noexcept : s_(other.release()) {}
    Socket &operator=(Socket &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Socket() { reset(); }

    socket_t get() const { return s_; }
    bool valid() const { return s_ != kInvalidSocket; }
    socket_t release() {
        socket_t s = s_;
        s_ = kInvalidSocket;
        return s;
    }
    void reset(socket_t s = kInvalidSocket) {
        if (s_ != kInvalidSocket) closeSocket(s_);
        s_ = s;
    }

  private:
    socket_t s_ = kInvalidSocket;
};

}  // namespace platform
