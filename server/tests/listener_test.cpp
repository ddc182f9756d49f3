/*
 * Tests the HTTP answer sender over a connected Unix socket pair: one end stands for the client
 * connection and the other end reads back what was sent. Each test sends through
 * http_send_response, which returns 0 once everything has gone, 1 on failure and 2 when part of
 * the answer is left waiting in the PendingAnswer. http_send_more continues such a waiting answer.
 * Every test also sends the log to a file in its own temporary directory, so it can check which
 * lines were written and in what order.
 */
#include "core/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "core/dispatch.h"
#include "testsupport/testsupport.h"

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() {
        // On failure both descriptors stay -1, and the destructor and closePeer then skip them.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) ADD_FAILURE() << "socketpair";
    }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void closePeer() {
        ::close(fd[1]);
        fd[1] = -1;
    }
    std::string drainPeer() {
        ::shutdown(fd[0], SHUT_WR);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

struct ListenerTest : ::testing::Test {
    vt::TempDir dir;
    std::string log = dir.file("l.log").string();
    void SetUp() override { logInit(LOG_LEVEL_ALL, log.c_str()); }
    // Resetting the log here stops later tests from writing to this fixture's file.
    void TearDown() override { logInit(LogFacility::kDefaultThreshold, ""); }
    bool logged(const std::string &text) const {
        // A whole log line must end with the text, so logged("send_len = 2") does not match a line
        // "send_len = 20".
        return vt::readFile(log).find("|" + text + "\n") != std::string::npos;
    }
};

}  // namespace

TEST_F(ListenerTest, ResponseIsTheFixedHeaderAndTheBodyWithBothLengthsLogged) {
    SocketPair pair;
    const std::string body(5000, 'b');
    PendingAnswer answer;
    // All 5000 bytes go at once, so the call returns 0 and nothing is left in answer.
    ASSERT_EQ(http_send_response(pair.fd[0], body.c_str(), body.size(), "", answer), 0);
    EXPECT_EQ(pair.drainPeer(), vt::kResponseHeader + body);
    const std::string all = vt::readFile(log);
    const size_t head =
        all.find("|send_len_head = " + std::to_string(std::strlen(vt::kResponseHeader)) + "\n");
    const size_t rest = all.find("|send_len = 5000\n");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(rest, std::string::npos);
    // The header length is logged before the body length.
    EXPECT_LT(head, rest);
    EXPECT_TRUE(logged("<====http_send_response"));
}

TEST_F(ListenerTest, FailedOrImpossibleSendsAreReported) {
    SocketPair closed;
    // With the reading end closed the send fails, so the call returns 1, logs "send error" and
    // logs no length.
    closed.closePeer();
    PendingAnswer answer;
    EXPECT_EQ(http_send_response(closed.fd[0], "{}", 2, nullptr, answer), 1);
    EXPECT_TRUE(logged("send error"));
    EXPECT_FALSE(logged("send_len = 2"));

    SocketPair open;
    // A body of kRequestBufferSize bytes, and below it a null body, are both refused before
    // anything reaches the peer.
    const std::string tooLong(kRequestBufferSize, 'x');
    EXPECT_EQ(http_send_response(open.fd[0], tooLong.c_str(), tooLong.size(), nullptr, answer), 1);
    EXPECT_EQ(http_send_response(open.fd[0], nullptr, 0, nullptr, answer), 1);
    EXPECT_EQ(open.drainPeer(), "");
}

TEST_F(ListenerTest, AnAllowedOriginIsNamedInsteadOfTheWildcard) {
    SocketPair pair;
    PendingAnswer answer;
    ASSERT_EQ(http_send_response(pair.fd[0], "{}", 2, "https://terminal.example", answer), 0);
    std::string expected = vt::kResponseHeader;
    const std::string wildcard = "Access-Control-Allow-Origin: *\r\n";
    // Given an origin, the wildcard header line is replaced by that origin followed by a Vary:
    // Origin line.
    expected.replace(expected.find(wildcard), wildcard.size(),
                     "Access-Control-Allow-Origin: https://terminal.example\r\nVary: Origin\r\n");
    EXPECT_EQ(pair.drainPeer(), expected + "{}");
}

// A client that does not read its answer holds nobody: what the socket cannot take now waits for
// the event loop, and the log lines come once everything has left.
TEST_F(ListenerTest, AnAnswerTheSocketCannotTakeAtOnceIsSentInParts) {
    SocketPair pair;
    const int small = 4096;
    ::setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(::fcntl(pair.fd[0], F_SETFL, ::fcntl(pair.fd[0], F_GETFL) | O_NONBLOCK), 0);
    std::string body;
    // A body made of counting numbers shows any part that arrives out of order or twice.
    for (int i = 0; body.size() < 20000; ++i) body += std::to_string(i) + ",";
    PendingAnswer answer;
    ASSERT_EQ(http_send_response(pair.fd[0], body.c_str(), body.size(), nullptr, answer), 2);
    EXPECT_LT(answer.sent, answer.size);
    EXPECT_FALSE(logged("<====http_send_response"));

    std::string got;
    char buf[1024];
    int32_t rc = 2;
    // Each round frees up to 1024 bytes at the peer and then lets http_send_more push more, until
    // it stops returning 2; the round limit keeps a stuck sender from hanging the test.
    for (int rounds = 0; rc == 2 && rounds < 10000; ++rounds) {
        const ssize_t n = ::read(pair.fd[1], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        rc = http_send_more(pair.fd[0], answer);
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(got + pair.drainPeer(), vt::kResponseHeader + body);
    EXPECT_TRUE(logged("send_len = " + std::to_string(body.size())));
    EXPECT_TRUE(logged("<====http_send_response"));

    PendingAnswer none;
    // A PendingAnswer with nothing waiting gives 1.
    EXPECT_EQ(http_send_more(pair.fd[0], none), 1);
}
