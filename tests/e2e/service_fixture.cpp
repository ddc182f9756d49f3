#include "service_fixture.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace e2e {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;

Bytes fromHex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

PkeyPtr publicKey(const std::string &text) {
    const Bytes der = fromHex(text);
    if (der.size() != 68 || der[0] != 0x03 || der[1] != 0x42 || der[2] != 0x00 || der[3] != 0x04)
        throw std::runtime_error("not a public-key text: " + text);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, der.data() + 3, 65);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                  OSSL_PARAM_free);
    PctxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw std::runtime_error("OpenSSL rejected the public key");
    return PkeyPtr(key);
}

}  // namespace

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
    ASSERT_TRUE(vt::waitForPort(port, 15000)) << "velserver did not start listening";
}

vt::Exchange ServiceTest::raw(const std::string &request) {
    return vt::exchange(port, {request}, 0, 20000);
}

Answer ServiceTest::call(const std::string &method, const std::string &path, const std::string &body) {
    const std::string extra = body.empty() && method == "POST" ? "Content-Length: 0\r\n" : "";
    const vt::Exchange got = raw(vt::httpRequest(method, path, body, extra));
    Answer a;
    if (got.bytes.empty()) return a;
    a.envelope = vt::parseEnvelope(got.bytes);
    if (!a.envelope) throw std::runtime_error("not an envelope: " + got.bytes);
    a.answered = true;
    a.status = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(a.envelope.get(), "status")));
    return a;
}

ServiceTest::Trader ServiceTest::softTrader(const std::string &id) {
    Trader t{id, "", ""};
    EXPECT_EQ(post("/api/generateKey", "{\"id\":" + quoted(id) + "}").status, 200);
    EXPECT_EQ(post("/mgr/addTrader", "{\"name\":" + quoted(id) + ",\"index\":" + quoted(id) + "}").status, 200);
    const Answer info = post("/api/info", "{\"id\":" + quoted(id) + "}");
    EXPECT_EQ(info.status, 200);
    t.signPubkey = info.text("signPubkey");
    t.encPubkey = info.text("encPubkey");
    return t;
}

std::string quoted(const std::string &text) {
    vt::Json s(cJSON_CreateString(text.c_str()));
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(s.get()), cJSON_free);
    return printed.get();
}

Bytes bytesOf(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

std::string base64(const Bytes &data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes unbase64(const std::string &text) {
    if (text.size() % 4 != 0) return {};
    Bytes out(3 * text.size() / 4);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string hex(const Bytes &data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : data) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

Bytes sm3(const Bytes &data) {
    Bytes out(32);
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    return out;
}

Bytes sm4EcbEncrypt(const Bytes &key, const Bytes &plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plain.size() + 32);
    int n = 0, fin = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &fin) != 1)
        throw std::runtime_error("SM4");
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

bool sm2Verify(const std::string &pubkeyText, const Bytes &message, const Bytes &derSignature) {
    PkeyPtr key = publicKey(pubkeyText);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *pctx = nullptr;
    static const char id[] = "1234567812345678";
    return md && EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key.get(), nullptr) == 1 &&
           EVP_PKEY_CTX_set1_id(pctx, id, sizeof id - 1) == 1 &&
           EVP_DigestVerify(md.get(), derSignature.data(), derSignature.size(), message.data(), message.size()) == 1;
}

CipherKey makeCipherKey(const std::string &encPubkeyText) {
    CipherKey k;
    k.sessionKey.resize(16);
    if (RAND_bytes(k.sessionKey.data(), 16) != 1) throw std::runtime_error("RAND_bytes");
    PkeyPtr key = publicKey(encPubkeyText);
    PctxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, k.sessionKey.data(), k.sessionKey.size()) != 1)
        throw std::runtime_error("EVP_PKEY_encrypt");
    Bytes der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, k.sessionKey.data(), k.sessionKey.size()) != 1)
        throw std::runtime_error("EVP_PKEY_encrypt");
    der.resize(len);
    k.text = hex(der);
    return k;
}

}  // namespace e2e
