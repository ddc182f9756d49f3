// Connecting, the connection notices, losing the machine and getting it back with the same
// handle, and one handle shared by two threads.
#include <cstring>
#include <thread>

#include "adapter_fixture.h"
#include "zel_adapter_internal.h"

using namespace zat;

namespace {

// The notice lines the adapter writes on connect and disconnect. The tests count them to see how
// often each happened.
std::string connectedLine(uint16_t port) {
    return "CONNECTED TO IP[127.0.0.1] PORT[" + std::to_string(port) + "]";
}
std::string disconnectedLine(uint16_t port) {
    return "DISCONNECTED FROM ENCRYPTOR IP[127.0.0.1] PORT[" + std::to_string(port) + "]";
}

// cap goes in as the digest buffer's 32 octets.
int32_t hashOnce(void *h) {
    uint8_t digest[32];
    uint32_t cap = sizeof digest;
    return cb_hash_(h, reinterpret_cast<const uint8_t *>("abc"), 3, digest, &cap);
}

}  // namespace

using AdapterConnect = AdapterTest;

// Each refused context must give no handle and exactly one identifying log line. Across all of
// them, no CONNECTED notice may appear.
TEST_F(AdapterConnect, RefusedContextsGiveNoHandle) {
    const uint16_t closed = closedPort();
    cdev_ctx unterminated = contextFor("127.0.0.1", machine_->port());
    // Fills all 16 octets with '1', so the address has no terminating NUL inside its field.
    std::memset(unterminated.ip, '1', sizeof unterminated.ip);
    cdev_ctx negative = contextFor("127.0.0.1", -5);
    cdev_ctx nobody = contextFor("127.0.0.1", closed);
    cdev_ctx notAnAddress = contextFor("no.such.host", machine_->port());
    struct Case {
        const char *what;
        cdev_ctx *ctx;
        std::string logged;
    } cases[] = {
        {"null context", nullptr, "[ptr] must not NULL"},
        {"address not terminated in its field", &unterminated, "ip not NUL-terminated within 16 octets"},
        {"negative port", &negative, "zel_enc_adapter_init port[-5] invalid"},
        {"nothing listening", &nobody,
         "zel_api_connect failed! ip = 127.0.0.1, port = " + std::to_string(closed) + ", fd = -1"},
        {"not an address", &notAnAddress, "zel_api_connect failed! ip = no.such.host"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cb_connect_(c.ctx), nullptr) << c.what;
        EXPECT_EQ(countLines(c.logged), 1u) << c.what;
    }
    EXPECT_EQ(countLines("CONNECTED TO"), 0u);
    // Only the negative-port case reaches this line.
    EXPECT_EQ(countLines("get adapter->ctx_ failed"), 1u);  // the negative port
}

TEST_F(AdapterConnect, AHandleIsAnnouncedUsedAndReleased) {
    void *h = connect();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(countLines(connectedLine(machine_->port())), 1u);
    EXPECT_EQ(cb_is_connected_(h), 1);
    EXPECT_EQ(hashOnce(h), 0);

    // Each connect has a connection of its own: closing one leaves the other working.
    void *other = connect();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, h);
    // Removed from the fixture's list so TearDown does not disconnect it a second time.
    handles_.pop_back();
    EXPECT_EQ(cb_disconnect_(other), 0);
    EXPECT_EQ(countLines(disconnectedLine(machine_->port())), 1u);
    EXPECT_EQ(hashOnce(h), 0);

    // Reopening many times leaks nothing (the leak checker runs at exit).
    for (int i = 0; i < 20; ++i) {
        cdev_ctx ctx = contextFor("127.0.0.1", machine_->port());
        void *again = cb_connect_(&ctx);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(cb_disconnect_(again), 0);
    }
}

TEST_F(AdapterConnect, NullHandlesAreRefused) {
    // A null handle makes disconnect report 0, while the other calls report a failure.
    EXPECT_EQ(cb_disconnect_(nullptr), 0);
    EXPECT_NE(cb_is_connected_(nullptr), 1);
    EXPECT_NE(cb_reconnect_(nullptr), 0);
    EXPECT_NE(cb_reset_connect_(nullptr), 0);
    EXPECT_EQ(hashOnce(nullptr), -1);
    EXPECT_EQ(countLines("[handle] must not NULL"), 4u);
}

TEST_F(AdapterConnect, TheSameHandleComesBackAfterTheMachineRestarts) {
    void *h = connect();
    ASSERT_NE(h, nullptr);
    const uint16_t port = machine_->port();
    const std::string pub = publicKey(h, "T001", true);

    machine_->stop();
    EXPECT_NE(cb_is_connected_(h), 1);
    EXPECT_EQ(countLines(disconnectedLine(port)), 0u);  // a status check raises no notice
    EXPECT_EQ(cb_reconnect_(h), ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_EQ(countLines("zel_api_reconnect failed! ip = 127.0.0.1, port = " + std::to_string(port)), 1u);
    EXPECT_EQ(cb_reset_connect_(h), ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_EQ(countLines("zel_api_reset failed! ip = 127.0.0.1"), 1u);

    machine_->start(port);
    EXPECT_EQ(cb_reconnect_(h), 0);
    // Two notices: the first connect and this reconnect.
    EXPECT_EQ(countLines(connectedLine(port)), 2u);
    EXPECT_EQ(cb_is_connected_(h), 1);
    EXPECT_EQ(hashOnce(h), 0);
    EXPECT_EQ(publicKey(h, "T001", true), pub);  // the same machine keys

    // A reconnect keeps a live connection; a reset always makes a fresh one.
    EXPECT_EQ(cb_reconnect_(h), 0);
    machine_->stop();
    machine_->start(port);
    EXPECT_EQ(cb_reset_connect_(h), 0);
    EXPECT_EQ(countLines(connectedLine(port)), 4u);
    EXPECT_EQ(countLines("cb_reset_connect_ success"), 1u);
    EXPECT_EQ(hashOnce(h), 0);
}

TEST_F(AdapterConnect, WithoutItsAdapterRecordAHandleStillServesButCannotReconnect) {
    void *h = connect();
    ASSERT_NE(h, nullptr);
    // Dropping the adapter record removes the address that reconnect and reset need. The existing
    // fd still carries exchanges.
    static_cast<zel_enc_adapter_handle_t *>(h)->adapter_.reset();
    EXPECT_EQ(cb_reconnect_(h), -1);
    EXPECT_EQ(cb_reset_connect_(h), -1);
    EXPECT_EQ(countLines("adapter == NULL in zel_enc_adapter_reconnect"), 1u);
    EXPECT_EQ(countLines("adapter == NULL in zel_enc_adapter_reset_connect"), 1u);
    EXPECT_EQ(hashOnce(h), 0);
    // The fixture no longer owns h, because it is disconnected by hand below.
    handles_.clear();
    EXPECT_EQ(cb_disconnect_(h), 0);
    EXPECT_EQ(countLines("zel_enc_adapter_disconnect handle->adapter_ is NULL"), 1u);
    EXPECT_EQ(countLines("input ptr is NULL in on_disconnected"), 1u);
}

// The request thread and the monitor share a handle: the lock keeps their exchanges apart (without
// it the replies would cross and the serial numbers would not match).
TEST_F(AdapterConnect, TwoThreadsOnOneHandleNeverCrossTheirExchanges) {
    void *h = connect();
    ASSERT_NE(h, nullptr);
    int failures = 0;
    // failures is touched only by the monitor thread until join, and only after that does the main
    // thread read it.
    std::thread monitor([&] {
        for (int i = 0; i < 100; ++i) failures += cb_is_connected_(h) != 1;
    });
    int requestFailures = 0;
    for (int i = 0; i < 100; ++i) requestFailures += hashOnce(h) != 0;
    monitor.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(requestFailures, 0);
}
