/*
 * Supplies the adapter tests with an emulated machine, loopback ports, connection contexts, log
 * capture and public-key lookups. SetUp opens the adapter's log inside a temporary directory and
 * routes zlog to it before starting the emulator with its key file. TearDown undoes these in
 * reverse order. It disconnects the handles while the machine still runs and detaches the callback
 * before freeing the log.
 */
#include "adapter_fixture.h"

#include <cstring>
#include <fstream>

#include "platform/socket.h"
#include "zel_adapter_internal.h"

namespace zat {

// The cipher only decides between CBC and ECB. A given IV is copied as 16 octets, and a null IV
// becomes an empty one.
Bytes opensslSm4(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in, bool encrypt,
                 const uint8_t *iv) {
    const bool cbc = EVP_CIPHER_get_mode(cipher) == EVP_CIPH_CBC_MODE;
    return smpeer::sm4(cbc, encrypt, key, iv ? Bytes(iv, iv + 16) : Bytes{}, in);
}

// Port 0 lets the emulator choose a port. port_ is read back afterwards, so a later start(port_)
// restarts on the same port. ASSERT_EQ returns from this function on failure.
void Machine::start(uint16_t port) {
    zelsim::Options options;
    options.port = port;
    options.keyFile = keyFile_.string();
    server_ = std::make_unique<zelsim::Server>(options);
    std::string error;
    ASSERT_EQ(server_->start(error), 0) << error;
    port_ = server_->port();
}

void Machine::stop() {
    if (server_) server_->stop();
}

// Binding to port 0 makes the system pick a free port. The socket closes when s goes out of scope,
// leaving that port unused.
uint16_t closedPort() {
    platform::Socket s(platform::tcpSocket());
    platform::bindIPv4(s.get(), "127.0.0.1", 0);
    return static_cast<uint16_t>(platform::localPort(s.get()));
}

// ctx is zero-initialised and strncpy copies at most size - 1 octets, so ip always ends in a NUL.
// A longer address is cut short.
cdev_ctx contextFor(const char *ip, int32_t port) {
    cdev_ctx ctx{};
    std::strncpy(ctx.ip, ip, sizeof ctx.ip - 1);
    ctx.port = port;
    return ctx;
}

namespace {

// Returns the context registered with z_log_set_callback, which is log_.
z_log_t *testLog(void *context) {
    return static_cast<z_log_t *>(context);
}

// A missing file reads as no lines.
std::vector<std::string> linesOf(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

void AdapterTest::SetUp() {
    tmp_ = std::make_unique<vt::TempDir>();
    dir_ = tmp_->path();
    log_ = z_log_init((dir_ / "adapter.log").string().c_str(), Z_LOG_DEBUG);
    ASSERT_NE(log_, nullptr);
    z_log_set_callback(testLog, log_);
    machine_ = std::make_unique<Machine>(dir_ / "machine.keys");
    machine_->start();
}

void AdapterTest::TearDown() {
    for (void *h : handles_) cb_disconnect_(h);
    machine_.reset();
    z_log_set_callback(nullptr, nullptr);
    z_log_free_log(log_);
    tmp_.reset();
}

void *AdapterTest::connect() {
    cdev_ctx ctx = contextFor("127.0.0.1", machine_->port());
    void *h = cb_connect_(&ctx);
    if (h) handles_.push_back(h);
    return h;
}

std::vector<std::string> AdapterTest::normalLines() const {
    return linesOf(dir_ / "adapter.log");
}
std::vector<std::string> AdapterTest::wfLines() const {
    return linesOf(dir_ / "adapter.log.wf");
}

// Counts lines, not occurrences: a line holding the text twice adds 1. Both files are searched.
size_t AdapterTest::countLines(const std::string &text) const {
    size_t n = 0;
    for (const auto &lines : {normalLines(), wfLines()}) {
        for (const auto &l : lines) n += l.find(text) != std::string::npos;
    }
    return n;
}

// EXPECT_EQ on two char pointers compares addresses, so the record must point at the caller's own
// index string. On failure no record was given, so nothing is freed.
std::string AdapterTest::publicKey(void *handle, const char *index, bool sign) {
    keypair *record = nullptr;
    const int32_t rc =
        sign ? cb_get_sign_keypair_(handle, index, &record) : cb_get_enc_keypair_(handle, index, &record);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {};
    EXPECT_EQ(record->index, index);
    const std::string text(record->pub_key, record->pub_key_len);
    EXPECT_EQ(sign ? cb_free_sign_keypair_(handle, record) : cb_free_enc_keypair_(handle, record), 0);
    return text;
}

}  // namespace zat
