/*
 * Implements the fixture helpers that the end-to-end tests share. start writes the port, mode and
 * log level into properties.conf, launches velserver in the tree's home and waits for it to
 * listen. call sends one HTTP request to that port and turns the JSON envelope into an Answer. The
 * free functions wrap the smpeer peer for base64, hex, SM4, SM2 checks and cipher keys. start must
 * run before any call, because call talks to the port that start configured.
 */
#include "service_fixture.h"

#include <memory>
#include <stdexcept>

namespace e2e {

const cJSON *Answer::result() const {
    return envelope ? cJSON_GetObjectItemCaseSensitive(envelope.get(), "result") : nullptr;
}

std::string Answer::text(const char *key) const {
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(result(), key));
    return s ? s : "";
}

bool Answer::has(const char *key) const {
    return cJSON_GetObjectItemCaseSensitive(result(), key) != nullptr;
}

void ServiceTest::start(int mode, int logLevel) {
    setSetting("SERVER", "port", std::to_string(port));
    setSetting("SERVER", "mode", std::to_string(mode));
    setSetting("LOG", "level", std::to_string(logLevel));
    server = vt::Process::start(tree.velserver(), {}, tree.home());
    // Allows 15000 ms for velserver to listen. A failure ends start only, so the test should not
    // go on calling.
    ASSERT_TRUE(vt::waitForPort(port, 15000)) << "velserver did not start listening";
}

vt::Exchange ServiceTest::raw(const std::string &request) {
    return vt::exchange(port, {request}, 0, 20000);
}

// A POST without a body gets an explicit "Content-Length: 0" header. An empty reply returns
// answered false and status 0. A reply that is not an envelope throws.
Answer ServiceTest::call(const std::string &method, const std::string &path, const std::string &body) {
    const std::string extra = body.empty() && method == "POST" ? "Content-Length: 0\r\n" : "";
    const vt::Exchange got = raw(vt::httpRequest(method, path, body, extra));
    Answer a;
    if (got.bytes.empty()) return a;
    a.envelope = vt::parseEnvelope(got.bytes);
    if (!a.envelope) throw std::runtime_error("not an envelope: " + got.bytes);
    a.answered = true;
    a.status =
        static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(a.envelope.get(), "status")));
    return a;
}

// Uses id as both name and key index, so the key pair that generateKey makes is the one /api/info
// reports.
ServiceTest::Trader ServiceTest::softTrader(const std::string &id) {
    Trader t{id, "", ""};
    EXPECT_EQ(post("/api/generateKey", "{\"id\":" + quoted(id) + "}").status, 200);
    EXPECT_EQ(post("/mgr/addTrader", "{\"name\":" + quoted(id) + ",\"index\":" + quoted(id) + "}").status,
              200);
    const Answer info = post("/api/info", "{\"id\":" + quoted(id) + "}");
    EXPECT_EQ(info.status, 200);
    t.signPubkey = info.text("signPubkey");
    t.encPubkey = info.text("encPubkey");
    return t;
}

// Malformed base64 gives an empty result, not an exception.
Bytes unbase64(const std::string &text) {
    Bytes out;
    return smpeer::unbase64(text, out) ? out : Bytes{};
}

std::string hex(const Bytes &data) {
    return smpeer::toHex(data);
}

Bytes sm4EcbEncrypt(const Bytes &key, const Bytes &plain) {
    return smpeer::sm4(false, true, key, {}, plain, true);
}

bool sm2Verify(const std::string &pubkeyText, const Bytes &message, const Bytes &derSignature) {
    return smpeer::verify(smpeer::publicKeyFromText(pubkeyText).get(), message, derSignature);
}

// Hex text of the DER SM2 encryption of 16 random octets, which is the form importSessionKey,
// encrypt and decrypt accept.
CipherKey makeCipherKey(const std::string &encPubkeyText) {
    CipherKey k;
    k.sessionKey = smpeer::randomBytes(16);
    k.text = hex(smpeer::encryptDer(smpeer::publicKeyFromText(encPubkeyText).get(), k.sessionKey));
    return k;
}

}  // namespace e2e
