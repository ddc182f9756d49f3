// A running velserver in a fresh working tree, spoken to with JSON over loopback, and OpenSSL 3 as
// the independent peer: it checks signatures and digests, and makes cipher keys the way a trader's
// counterpart does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/sm_peer.h"
#include "testsupport/testsupport.h"

namespace e2e {

using smpeer::Bytes;

// The outcome of one request: dropped (no answer), or the envelope's status and result.
struct Answer {
    bool answered = false;
    int status = 0;  // 200 or 400
    vt::Json envelope;
    const cJSON *result() const;
    // A string member of "result" ("" when absent).
    std::string text(const char *key) const;
    bool has(const char *key) const;
};

class ServiceTest : public ::testing::Test {
  protected:
    vt::WorkTree tree;
    uint16_t port = vt::freeLoopbackPort();
    vt::Process server;

    void setSetting(const std::string &section, const std::string &key, const std::string &value) {
        tree.setSetting("properties.conf", section, key, value);
    }
    // Starts velserver in the given mode (the default configuration otherwise).
    void start(int mode = 2, int logLevel = 1);
    void stop() { server.stop(); }

    Answer call(const std::string &method, const std::string &path, const std::string &body = "");
    Answer post(const std::string &path, const std::string &body) { return call("POST", path, body); }
    Answer get(const std::string &path, const std::string &body = "") { return call("GET", path, body); }
    // The answer's raw bytes, for requests that may be dropped.
    vt::Exchange raw(const std::string &request);

    std::string properties() const { return vt::readFile(tree.file("properties.conf")); }
    std::string log() const { return vt::readFile(tree.file("velserver.log")); }
    bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

    // Soft mode: keys for id, the trader listed, and its public keys as /api/info reports them.
    struct Trader {
        std::string id, signPubkey, encPubkey;
    };
    Trader softTrader(const std::string &id);
};

using vt::quoted;

using smpeer::base64;
using smpeer::bytesOf;
using smpeer::sm3;
// Empty for malformed text.
Bytes unbase64(const std::string &text);
std::string hex(const Bytes &data);
// SM4 ECB with PKCS#7 padding.
Bytes sm4EcbEncrypt(const Bytes &key, const Bytes &plain);
// SM2 verification with the default user ID against a public-key text.
bool sm2Verify(const std::string &pubkeyText, const Bytes &message, const Bytes &derSignature);
// A new 16-octet session key and its cipher key for an encryption public-key text.
struct CipherKey {
    Bytes sessionKey;
    std::string text;
};
CipherKey makeCipherKey(const std::string &encPubkeyText);

}  // namespace e2e
