// Pieces shared by the end-to-end tests of mode one (cipher machines): the emulator program as a
// child process, the key service in a work tree configured for mode one, requests with their
// envelopes, and OpenSSL as the independent judge of what comes back.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/sm_peer.h"
#include "testsupport/testsupport.h"

namespace m1 {

namespace fs = std::filesystem;
using smpeer::Bytes;

// One zelsim program on a loopback address. Machines given the same key file hold the same keys,
// as the machines of one member do; a restart on the same port keeps them too.
class Emulator {
  public:
    Emulator(std::string host, fs::path keyFile) : host_(std::move(host)), keyFile_(std::move(keyFile)) {}
    // Starts it (on port 0: any free port) with extra options such as "--fault stall".
    void start(uint16_t port = 0, const std::vector<std::string> &extra = {});
    void stop() { process_.stop(); }
    // Ends it at once with SIGKILL, as a machine that loses power or crashes.
    void kill();
    // Freezes it with SIGSTOP, as a machine that hangs: its TCP stack still accepts connections,
    // but nothing answers. resume() lets it go on with SIGCONT.
    void pause() const;
    void resume() const;
    const std::string &host() const { return host_; }
    uint16_t port() const { return port_; }
    // Options that make the fault named apply only while faultOn() is in force.
    std::vector<std::string> switchableFault(const std::string &fault) const;
    void faultOn() const;
    void faultOff() const;
    // Connections the program has accepted since it started.
    uint64_t connections() const;

  private:
    fs::path stateFile(const char *what) const;
    std::string host_;
    fs::path keyFile_;
    uint16_t port_ = 0;
    vt::Process process_;
};

// The outcome of one request: whether the connection was closed by the service, the envelope's
// status (0 when there was none) and its result object.
struct Answer {
    bool closed = false;
    int status = 0;
    vt::Json envelope;
    const cJSON *result() const;
    std::string text(const char *key) const;  // a string member of the result, or ""
    double number(const char *key) const;
};
Answer call(uint16_t port, const std::string &method, const std::string &path, const std::string &body = "",
            int timeoutMs = 20000);
// A JSON object text from pairs of key and already-rendered JSON value.
std::string json(const std::vector<std::pair<std::string, std::string>> &members);
using vt::quoted;

// The key service in a work tree set for mode one with the "zel" adapter.
struct Service {
    vt::WorkTree tree;
    uint16_t port = vt::freeLoopbackPort();
    vt::Process process;

    Service();
    void set(const std::string &section, const std::string &key, const std::string &value) const {
        tree.setSetting("properties.conf", section, key, value);
    }
    // Starts velserver with the receive time-out its cipher machines get and, when not 0, the
    // probe time-out of its monitor (seconds).
    void start(int recvTimeoutSeconds = 30, int probeTimeoutSeconds = 0);
    Answer post(const std::string &path, const std::string &body, int timeoutMs = 20000) const {
        return call(port, "POST", path, body, timeoutMs);
    }
    Answer get(const std::string &path) const { return call(port, "GET", path); }
    // Lines of the cipher-machine adapter's log (both files) that contain the text.
    size_t adapterLogLines(const std::string &text) const;
    // Waits until the adapter's log holds at least n lines with the text.
    bool waitForAdapterLog(const std::string &text, size_t n, int timeoutMs) const;
    // The status the service reports for a listed machine, or -1 when it reports none.
    int machineStatus(const Emulator &machine) const;
    bool waitForMachineStatus(const Emulator &machine, int status, int timeoutMs) const;
};

// The public-key text (136 characters) of a label on a machine, read with ZelApi itself.
std::string machinePublicKey(const Emulator &machine, const char *label, int selector);

// Null for a text that is no public key, so that the test's own check reports it.
inline smpeer::PkeyPtr keyFromText(const std::string &text) {
    return smpeer::publicKeyFromText(text);
}
bool opensslVerify(EVP_PKEY *key, const std::string &msg, const Bytes &derSignature);
std::string sessionKeyFor(EVP_PKEY *encKey, const Bytes &sessionKey);  // hex of the DER SM2 ciphertext
Bytes sm3(const std::string &data);
Bytes sm4EcbWith8000Padding(const Bytes &key, const std::string &plain);
Bytes base64Decode(const std::string &text);
inline std::string base64Encode(const Bytes &bytes) {
    return smpeer::base64(bytes);
}

}  // namespace m1
