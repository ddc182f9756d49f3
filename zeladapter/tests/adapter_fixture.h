// Shared pieces of the adapter's tests: the emulator on a loopback port, the adapter's log caught
// in files of the test's own, and OpenSSL as the independent judge of every SM2/SM3/SM4 result.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/sm_peer.h"
#include "testsupport/testsupport.h"
#include "zeladapter/zel_adapter.h"
#include "zelsim/server.h"
#include "zlog/zlog.h"

namespace zat {

namespace fs = std::filesystem;
using smpeer::Bytes;
using smpeer::bytesOf;
using smpeer::fromHex;
using smpeer::pad8000;
template <typename T>
using Ossl = smpeer::Ossl<T>;

inline std::string toHex(const Bytes &bytes) {
    return smpeer::toHex(bytes);
}

// 136-character public-key text "03420004" x y as an OpenSSL SM2 key (null for another text).
inline Ossl<EVP_PKEY> keyFromText(const std::string &text) {
    return smpeer::publicKeyFromText(text);
}
inline bool opensslVerify(EVP_PKEY *key, const Bytes &msg, const Bytes &derSignature) {
    return smpeer::verify(key, msg, derSignature);
}
inline Bytes opensslSm2Encrypt(EVP_PKEY *key, const Bytes &plain) {
    return smpeer::encryptDer(key, plain);
}
inline Bytes opensslSm3(const Bytes &data) {
    return smpeer::sm3(data);
}
// SM4 without padding, ECB or CBC with the given IV.
Bytes opensslSm4(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in, bool encrypt,
                 const uint8_t *iv = nullptr);

// The emulator in this process. Restartable on the same port, with its keys kept in a file so a
// restarted machine holds the same keys and session-key master key.
class Machine {
  public:
    explicit Machine(const fs::path &keyFile) : keyFile_(keyFile) {}
    ~Machine() { stop(); }
    void start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }
    zelsim::Server &server() { return *server_; }
    uint64_t requests() const { return server_ ? server_->requestCount() : 0; }

  private:
    fs::path keyFile_;
    std::unique_ptr<zelsim::Server> server_;
    uint16_t port_ = 0;
};

// A port that nothing listens on: bound once, then released.
uint16_t closedPort();

cdev_ctx contextFor(const char *ip, int32_t port);

// The adapter against one emulated machine, with the adapter's log in the test's directory.
class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Connects a new handle to the machine; the fixture disconnects it at the end.
    void *connect();
    // Every line of the normal file and of the warning/fatal file.
    std::vector<std::string> normalLines() const;
    std::vector<std::string> wfLines() const;
    // How many lines of both files contain the text.
    size_t countLines(const std::string &text) const;

    std::string publicKey(void *handle, const char *index, bool sign);

    std::unique_ptr<vt::TempDir> tmp_;
    fs::path dir_;
    z_log_t *log_ = nullptr;
    std::unique_ptr<Machine> machine_;
    std::vector<void *> handles_;
};

}  // namespace zat
