// POSIX implementation of the socket layer. A Windows build provides socket_win32.cpp with the
// same functions over Winsock.
#include "platform/socket.h"

#include "address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

// Nothing to start on POSIX, so the answer is always 0.
int socketsStartup() {
    return 0;
}

int lastSocketError() {
    return errno;
}

std::string socketErrorText(int code) {
    return std::strerror(code);
}

socket_t tcpSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void closeSocket(socket_t s) {
    if (s != kInvalidSocket) ::close(s);
}

static int setTimeout(socket_t s, int option, int milliseconds) {
    // 2500 ms becomes 2 s and 500000 µs; 0 means the call never times out.
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv);
}

int setRecvTimeout(socket_t s, int milliseconds) {
    return setTimeout(s, SO_RCVTIMEO, milliseconds);
}
int setSendTimeout(socket_t s, int milliseconds) {
    return setTimeout(s, SO_SNDTIMEO, milliseconds);
}

int setReuseAddress(socket_t s) {
    int on = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

static bool fillAddress(const char *address, uint16_t port, sockaddr_in &sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Only numeric IPv4 text is accepted, never a host name; a null address fails too.
    return address && ::inet_pton(AF_INET, address, &sa.sin_addr) == 1;
}

int bindIPv4(socket_t s, const char *address, uint16_t port) {
    sockaddr_in sa;
    if (!fillAddress(address, port, sa)) {
        // Unparsable address text is reported as EINVAL through errno.
        errno = EINVAL;
        return -1;
    }
    return ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

int listenOn(socket_t s, int backlog) {
    return ::listen(s, backlog);
}

socket_t acceptConnection(socket_t listener) {
    // The peer's address is not collected; the accepted socket is close-on-exec as well.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int localPort(socket_t s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

long sendSome(socket_t s, const void *data, size_t size) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure instead of a SIGPIPE;
        // interrupted sends are retried.
        n = ::send(s, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// 0 means the peer closed in order; -1 leaves the reason in errno.
long recvSome(socket_t s, void *data, size_t size) {
    ssize_t n;
    do {
        n = ::recv(s, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// An expired SO_RCVTIMEO or SO_SNDTIMEO shows as EAGAIN or EWOULDBLOCK; ETIMEDOUT is taken as
// well.
bool lastErrorWasTimeout() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT;
}

bool lastErrorWouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

int timeoutErrorCode() {
    return EAGAIN;
}

int setNonBlocking(socket_t s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

ConnectResult connectWithTimeout(socket_t s, const char *address, uint16_t port, int milliseconds) {
    sockaddr_in sa;
    if (!fillAddress(address, port, sa)) return ConnectResult::failed;
    const int flags = ::fcntl(s, F_GETFL, 0);
    // The old flags are kept so the socket's mode is restored at the end, whatever the result.
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return ConnectResult::failed;

    ConnectResult result = ConnectResult::ok;
    if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // A non-blocking connect answers EINPROGRESS while the handshake runs; any other error
        // fails at once.
        if (errno != EINPROGRESS) {
            result = ConnectResult::failed;
        } else {
            pollfd pfd{s, POLLOUT, 0};
            int rc;
            do {
                // Writable means the handshake ended either way; a negative time-out waits without
                // limit, and an interrupt restarts the full wait.
                rc = ::poll(&pfd, 1, milliseconds);
            } while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                result = ConnectResult::timedOut;
            } else if (rc < 0) {
                result = ConnectResult::failed;
            } else {
                int err = 0;
                socklen_t len = sizeof err;
                // SO_ERROR holds the handshake's outcome, such as ECONNREFUSED, which becomes
                // errno for the caller.
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                    result = ConnectResult::failed;
                    errno = err;
                }
            }
        }
    }
    // Restoring the flags could overwrite errno; the connection's reason is kept.
    const int saved = errno;
    ::fcntl(s, F_SETFL, flags);
    errno = saved;
    return result;
}

int waitReadable(socket_t s, int milliseconds) {
    pollfd pfd{s, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, milliseconds);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    // 1 ready, 0 time-out; a hang-up or error also counts as ready, since poll reports them
    // whatever was asked.
    return rc == 0 ? 0 : 1;
}

bool peerHasClosed(socket_t s) {
    pollfd pfd{s, POLLIN, 0};
    // A zero time-out only inspects the present state.
    const int rc = ::poll(&pfd, 1, 0);
    if (rc < 0) return true;
    if (rc == 0) return false;
    if (pfd.revents & (POLLERR | POLLNVAL)) return true;
    char byte;
    // Peeking leaves the byte for the next receive; MSG_DONTWAIT keeps a blocking socket from
    // waiting. 0 is an orderly close.
    const ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    // Only would-block or interrupted counts as still open; other errors, such as a reset, count
    // as closed.
    if (n < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return false;
}

bool detail::isInterfaceAddress(const detail::Address &wanted) {
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    // Stops at the first match; the list is freed on every path once getifaddrs succeeded.
    for (const ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        detail::Address a;
        if (i->ifa_addr->sa_family == AF_INET) {
            a = detail::fromIPv4(&reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            a = detail::fromIPv6(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
        } else {
            continue;
        }
        found = a == wanted;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace platform
