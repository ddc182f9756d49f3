// Windows implementation of the socket layer over Winsock 2. Failures are reported as -1 with the
// reason in WSAGetLastError, the counterpart of errno in the POSIX build.
#include "platform/socket.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "win32_error.h"

namespace platform {

namespace {

SOCKET native(socket_t s) {
    return static_cast<SOCKET>(s);
}

// Winsock wants an int count; larger requests are served in part, as a short send or receive is.
int clampCount(size_t size) {
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

int startWinsock() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
}

// Handles are inherited by child processes unless told otherwise; a socket must not be.
socket_t noInherit(SOCKET s) {
    if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<socket_t>(s);
}

bool fillAddress(const char *address, uint16_t port, sockaddr_in &sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return address && ::inet_pton(AF_INET, address, &sa.sin_addr) == 1;
}

int setTimeout(socket_t s, int option, int milliseconds) {
    // Winsock takes the time-out as a DWORD of milliseconds, not as a timeval.
    const DWORD value = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    return ::setsockopt(native(s), SOL_SOCKET, option, reinterpret_cast<const char *>(&value),
                        sizeof value) == 0
               ? 0
               : -1;
}

timeval toTimeval(int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return tv;
}

// select() on one socket; 1 ready, 0 time-out, -1 error. A negative time-out waits for ever.
int selectOne(socket_t s, fd_set *read, fd_set *write, fd_set *except, int milliseconds) {
    for (fd_set *set : {read, write, except}) {
        if (!set) continue;
        FD_ZERO(set);
        FD_SET(native(s), set);
    }
    timeval tv = toTimeval(milliseconds < 0 ? 0 : milliseconds);
    const int rc = ::select(0, read, write, except, milliseconds < 0 ? nullptr : &tv);
    if (rc == SOCKET_ERROR) return -1;
    return rc == 0 ? 0 : 1;
}

bool setBlocking(socket_t s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(native(s), FIONBIO, &nonBlocking) == 0;
}

}  // namespace

int socketsStartup() {
    // Once per process; every later call reports the first call's result.
    static const int result = startWinsock();
    return result;
}

int lastSocketError() {
    return ::WSAGetLastError();
}

std::string socketErrorText(int code) {
    return win32::errorText(static_cast<unsigned long>(code));
}

socket_t tcpSocket() {
    // The POSIX build needs no start-up; callers that create a socket first must work here too.
    if (socketsStartup() != 0) return kInvalidSocket;
    return noInherit(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

void closeSocket(socket_t s) {
    if (s != kInvalidSocket) ::closesocket(native(s));
}

int setRecvTimeout(socket_t s, int milliseconds) {
    return setTimeout(s, SO_RCVTIMEO, milliseconds);
}
int setSendTimeout(socket_t s, int milliseconds) {
    return setTimeout(s, SO_SNDTIMEO, milliseconds);
}

int setReuseAddress(socket_t s) {
    // What the option buys on POSIX, binding a port whose old connections linger in TIME_WAIT,
    // Windows grants without it. On Windows SO_REUSEADDR instead lets any other socket that asks
    // for it bind the same port and take over its connections, so the port is left unshared.
    return s == kInvalidSocket ? -1 : 0;
}

int bindIPv4(socket_t s, const char *address, uint16_t port) {
    sockaddr_in sa;
    if (!fillAddress(address, port, sa)) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    return ::bind(native(s), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int listenOn(socket_t s, int backlog) {
    return ::listen(native(s), backlog) == 0 ? 0 : -1;
}

socket_t acceptConnection(socket_t listener) {
    return noInherit(::accept(native(listener), nullptr, nullptr));
}

int localPort(socket_t s) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (::getsockname(native(s), reinterpret_cast<sockaddr *>(&sa), &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

long sendSome(socket_t s, const void *data, size_t size) {
    // Windows has no SIGPIPE: a send to a closed peer just fails.
    const int n = ::send(native(s), static_cast<const char *>(data), clampCount(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long recvSome(socket_t s, void *data, size_t size) {
    const int n = ::recv(native(s), static_cast<char *>(data), clampCount(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool lastErrorWasTimeout() {
    // A blocking call whose SO_RCVTIMEO / SO_SNDTIMEO elapsed fails with WSAETIMEDOUT.
    const int code = ::WSAGetLastError();
    return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK;
}

ConnectResult connectWithTimeout(socket_t s, const char *address, uint16_t port, int milliseconds) {
    sockaddr_in sa;
    if (!fillAddress(address, port, sa)) {
        ::WSASetLastError(WSAEINVAL);
        return ConnectResult::failed;
    }
    if (!setBlocking(s, false)) return ConnectResult::failed;

    ConnectResult result = ConnectResult::ok;
    if (::connect(native(s), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            result = ConnectResult::failed;
        } else {
            // Success shows as writable, failure in the exception set.
            fd_set write, except;
            const int rc = selectOne(s, nullptr, &write, &except, milliseconds);
            if (rc == 0) {
                result = ConnectResult::timedOut;
            } else if (rc < 0) {
                result = ConnectResult::failed;
            } else {
                int err = 0;
                int len = sizeof err;
                if (::getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) !=
                        0 ||
                    err != 0 || FD_ISSET(native(s), &except)) {
                    result = ConnectResult::failed;
                    ::WSASetLastError(err != 0 ? err : WSAECONNREFUSED);
                }
            }
        }
    }
    // Winsock cannot tell a socket's previous mode; sockets start blocking and the caller
    // expects one back.
    const int saved = ::WSAGetLastError();
    setBlocking(s, true);
    ::WSASetLastError(saved);
    return result;
}

int waitReadable(socket_t s, int milliseconds) {
    fd_set read;
    return selectOne(s, &read, nullptr, nullptr, milliseconds);
}

bool peerHasClosed(socket_t s) {
    fd_set read, except;
    const int rc = selectOne(s, &read, nullptr, &except, 0);
    if (rc < 0) return true;
    if (rc == 0) return false;
    if (FD_ISSET(native(s), &except)) return true;
    // Readable: either data waits (still open) or the peer closed (a zero-byte read). The
    // socket is readable, so peeking does not block.
    char byte;
    const int n = ::recv(native(s), &byte, 1, MSG_PEEK);
    if (n == 0) return true;
    if (n == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        return !(code == WSAEWOULDBLOCK || code == WSAEINTR);
    }
    return false;
}

}  // namespace platform
