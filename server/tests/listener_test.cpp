#include "core/listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/log.h"
#include "core/dispatch.h"
#include "testsupport/testsupport.h"

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() {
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
    std::string log = dir.file("l.log");
    void SetUp() override { logInit(LOG_LEVEL_ALL, log.c_str()); }
    void TearDown() override { logInit(LogFacility::kDefaultThreshold, ""); }
    bool logged(const std::string &text) const {
        return vt::readFile(log).find("|" + text + "\n") != std::string::npos;
    }
};

}  // namespace

TEST_F(ListenerTest, ResponseIsTheFixedHeaderAndTheBodyWithBothLengthsLogged) {
    SocketPair pair;
    const std::string body(5000, 'b');
    ASSERT_EQ(http_send_response(pair.fd[0], body.c_str(), body.size()), 0);
    EXPECT_EQ(pair.drainPeer(), vt::kResponseHeader + body);
    const std::string all = vt::readFile(log);
    const size_t head = all.find("|send_len_head = " + std::to_string(std::strlen(vt::kResponseHeader)) + "\n");
    const size_t rest = all.find("|send_len = 5000\n");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(rest, std::string::npos);
    EXPECT_LT(head, rest);
    EXPECT_TRUE(logged("<====http_send_response"));
}

TEST_F(ListenerTest, FailedOrImpossibleSendsAreReported) {
    SocketPair closed;
    closed.closePeer();
    EXPECT_EQ(http_send_response(closed.fd[0], "{}", 2), 1);
    EXPECT_TRUE(logged("send error"));
    EXPECT_FALSE(logged("send_len = 2"));

    SocketPair open;
    const std::string tooLong(kRequestBufferSize, 'x');
    EXPECT_EQ(http_send_response(open.fd[0], tooLong.c_str(), tooLong.size()), 1);
    EXPECT_EQ(http_send_response(open.fd[0], nullptr, 0), 1);
    EXPECT_EQ(open.drainPeer(), "");
}
