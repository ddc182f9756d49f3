// Making, checking and replacing connections, and the device profile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "script_peer.h"
#include "testsupport/testsupport.h"
#include "zelapi/zel_api.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// A port nothing listens on: bound once, then released.
uint16_t closedPort() {
    platform::Socket s(platform::tcpSocket());
    platform::bindIPv4(s.get(), "127.0.0.1", 0);
    return static_cast<uint16_t>(platform::localPort(s.get()));
}

// Runs the test body in a fresh current directory, as ZEL_Device.ini is looked up there.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = std::make_unique<vt::TempDir>();
        dir_ = tmp_->path();
        before_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(before_);
        tmp_.reset();
    }
    void writeProfile(const std::string &text) { std::ofstream(dir_ / "ZEL_Device.ini") << text; }
    std::unique_ptr<vt::TempDir> tmp_;
    fs::path dir_, before_;
};

}  // namespace

TEST(Connect, ArgumentsAndFailures) {
    int32_t sock = 77;
    EXPECT_EQ(ZEL_Connect(nullptr, 1, 0, 1, &sock), ZEL_ERR_NULL);
    EXPECT_EQ(ZEL_Connect("127.0.0.1", 1, 0, 1, nullptr), ZEL_ERR_NULL);
    EXPECT_EQ(ZEL_Connect("127.0.0.1", closedPort(), 0, 1, &sock), ZEL_ERR_NETWORK);
    EXPECT_EQ(ZEL_Connect("not an address", 80, 0, 1, &sock), ZEL_ERR_NETWORK);
    EXPECT_EQ(ZEL_Connect("127.0.0.1", -5, 0, 1, &sock), ZEL_ERR_NETWORK);
    EXPECT_EQ(ZEL_Connect("127.0.0.1", 70000, 0, 1, &sock), ZEL_ERR_NETWORK);
    EXPECT_EQ(sock, 77);  // untouched on failure

    Sim sim;
    ASSERT_EQ(ZEL_Connect("127.0.0.1", sim.port(), 12345, 1, &sock), 0);
    EXPECT_EQ(ZEL_Connect_Status(sock), 1);
    EXPECT_EQ(ZEL_Disconnect(sock), 0);
}

TEST(Connect, StatusOfAConnectionTheMachineClosed) {
    Sim sim;
    const int32_t sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ZEL_Connect_Status(sock), 1);
    sim.server().stop();  // the machine goes away and closes its side
    EXPECT_EQ(ZEL_Connect_Status(sock), 0);
    ZEL_Disconnect(sock);
}

TEST(Connect, StatusOfAMachineThatRefusesTheHeartbeat) {
    ScriptPeer peer([](std::span<const uint8_t> req) {
        return std::optional<Bytes>(replyFor(req, {0x00, 0x05}));
    });
    const int32_t sock = connectTo(peer.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 5);
    EXPECT_EQ(ZEL_Connect_Status(sock), -1);  // answered, but not with success
    ZEL_Disconnect(sock);
}

TEST(Connect, ReconnectKeepsAHealthySocketAndReplacesADeadOne) {
    Sim sim;
    int32_t sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    const int32_t original = sock;
    EXPECT_EQ(ZEL_ReConnect("127.0.0.1", sim.port(), 5, &sock), 0);
    EXPECT_EQ(sock, original);
    EXPECT_EQ(ZEL_Connect_Status(sock), 1);

    sim.server().setFault(zelsim::Fault::close);  // the machine drops the connection
    EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_CLOSED);
    sim.server().setFault(zelsim::Fault::none);
    EXPECT_EQ(ZEL_ReConnect("127.0.0.1", sim.port(), 5, &sock), 1);
    EXPECT_NE(sock, original);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);

    EXPECT_EQ(ZEL_ReConnect(nullptr, sim.port(), 5, &sock), ZEL_ERR_NULL);
    EXPECT_EQ(ZEL_ReConnect("127.0.0.1", sim.port(), 5, nullptr), ZEL_ERR_NULL);
    ZEL_Disconnect(sock);
}

TEST(Connect, FailedReconnectLeavesNoStaleDescriptor) {
    Sim sim;
    int32_t sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    sim.server().stop();
    EXPECT_EQ(ZEL_ReConnect("127.0.0.1", sim.port(), 1, &sock), ZEL_ERR_NETWORK);
    // The closed number may be reused by any later socket; the caller must not keep it.
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(ZEL_Connect_Status(sock), 0);
}

TEST(Connect, ResetAlwaysConnectsAfresh) {
    Sim sim;
    int32_t sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ZEL_Reset("127.0.0.1", sim.port(), 5, &sock), 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    EXPECT_EQ(sim.server().requestCount(), 1u);
    EXPECT_EQ(ZEL_Reset("127.0.0.1", closedPort(), 1, &sock), ZEL_ERR_NETWORK);
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(ZEL_Reset("127.0.0.1", 1, 1, nullptr), ZEL_ERR_NULL);
}

TEST_F(InTempDir, ConnectIniFallsBackToTheSpareAddress) {
    Sim sim;  // listens on 127.0.0.1 only, so 127.0.0.2 refuses at once
    writeProfile("[ZEL_Device]\nIP=127.0.0.2\nIP_SPARE=127.0.0.1\nPORT=" + std::to_string(sim.port()) +
                 "\nTIMEOUT=3\n");
    int32_t sock = -1;
    ASSERT_EQ(ZEL_Connect_Ini(&sock), 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);

    // Reconnect from the profile: kept while healthy, replaced when dead.
    const int32_t original = sock;
    EXPECT_EQ(ZEL_ReConnect_Ini(&sock), 0);
    EXPECT_EQ(sock, original);
    sim.server().setFault(zelsim::Fault::close, 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_CLOSED);
    sim.server().setFault(zelsim::Fault::none);
    EXPECT_EQ(ZEL_ReConnect_Ini(&sock), 1);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    // Reset from the profile closes even a healthy connection.
    const int32_t before = sock;
    EXPECT_EQ(ZEL_ReSet_Ini(&sock), 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
    (void)before;
    ZEL_Disconnect(sock);

    writeProfile("[ZEL_Device]\nIP=127.0.0.2\nIP_SPARE=127.0.0.3\nPORT=" + std::to_string(sim.port()) + "\n");
    EXPECT_EQ(ZEL_Connect_Ini(&sock), ZEL_ERR_NETWORK);
}

TEST_F(InTempDir, ConnectIniWithoutAProfileSendsNothing) {
    int32_t sock = 42;
    EXPECT_EQ(ZEL_Connect_Ini(&sock), ZEL_ERR_NETWORK);
    EXPECT_EQ(sock, 42);
    EXPECT_EQ(ZEL_Connect_Ini(nullptr), ZEL_ERR_NULL);
    sock = -1;
    EXPECT_EQ(ZEL_ReSet_Ini(&sock), ZEL_ERR_NETWORK);
}

// A caller with a budget (the adapter, holding a connection's lock) bounds the whole exchange, not
// each read: a machine that sends the start of an answer and then nothing is given up on in time.
TEST(Deadline, BoundsTheWholeExchangeOfThisThreadOnly) {
    using Clock = std::chrono::steady_clock;
    struct Lift {
        ~Lift() { ZEL_Set_Deadline(0); }  // never leave a bound behind for the other tests
    } lift;
    ASSERT_EQ(ZEL_Set_RecvTimeout(20), 0);
    Sim sim;
    const int32_t healthy = connectTo(sim.port());
    ASSERT_GE(healthy, 0);
    ScriptPeer halfAnswer([](std::span<const uint8_t>) { return std::optional<Bytes>(Bytes{0x00, 0x0C}); });
    const int32_t sock = connectTo(halfAnswer.port());
    ASSERT_GE(sock, 0);
    ASSERT_EQ(ZEL_Set_Deadline(300), 0);
    const auto began = Clock::now();
    EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_TIMEOUT);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(3));
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(250));
    ZEL_Disconnect(sock);

    // Once the time is up nothing is sent and nothing connects; other threads are not bound.
    int32_t other = -1;
    EXPECT_EQ(ZEL_Connect("127.0.0.1", sim.port(), 0, 5, &other), ZEL_ERR_NETWORK);
    EXPECT_EQ(ZEL_Heart_Beat(healthy), ZEL_ERR_TIMEOUT);
    EXPECT_EQ(sim.server().requestCount(), 0u);
    int32_t elsewhere = -1;
    std::thread([&] { elsewhere = ZEL_Heart_Beat(healthy); }).join();
    EXPECT_EQ(elsewhere, 0);

    // Lifted, the connection works as before: it was never out of step.
    EXPECT_EQ(ZEL_Set_Deadline(-1), ZEL_ERR_LENGTH);
    ASSERT_EQ(ZEL_Set_Deadline(0), 0);
    EXPECT_EQ(ZEL_Heart_Beat(healthy), 0);
    EXPECT_EQ(ZEL_Get_RecvTimeout(), 20);
    ZEL_Disconnect(healthy);
}

TEST(Connect, StaleWhenClosedOrALateAnswerWaits) {
    // The machine answers, but only after the caller has given up.
    ScriptPeer late([](std::span<const uint8_t> req) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::optional<Bytes>(replyFor(req, {0x00, 0x00}));
    });
    const int32_t sock = connectTo(late.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ZEL_Connect_Stale(sock), 0);
    ASSERT_EQ(ZEL_Set_Deadline(50), 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), ZEL_ERR_TIMEOUT);
    ZEL_Set_Deadline(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(ZEL_Connect_Stale(sock), 1);  // the next reply read would be the old one
    ZEL_Disconnect(sock);

    Sim sim;
    const int32_t fresh = connectTo(sim.port());
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(ZEL_Heart_Beat(fresh), 0);
    EXPECT_EQ(ZEL_Connect_Stale(fresh), 0);
    sim.server().stop();
    // The close arrives a moment after the machine goes.
    for (int i = 0; i < 100 && ZEL_Connect_Stale(fresh) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ZEL_Connect_Stale(fresh), 1);
    EXPECT_EQ(sim.server().requestCount(), 1u);  // the check itself sent nothing
    ZEL_Disconnect(fresh);
    EXPECT_EQ(ZEL_Connect_Stale(-1), 1);
}
