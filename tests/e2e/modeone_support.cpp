#include "modeone_support.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "zelapi/zel_api.h"

namespace m1 {

namespace {

using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitFor(int timeoutMs, Condition condition) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

void Emulator::start(uint16_t port, const std::vector<std::string> &extra) {
    const fs::path portFile = keyFile_.parent_path() / (host_ + "." + std::to_string(::getpid()) + ".port");
    fs::remove(portFile);
    std::vector<std::string> args = {"--host", host_, "--port", std::to_string(port), "--port-file",
                                     portFile.string(), "--key-file", keyFile_.string(), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = vt::Process::start(ZELSIM_PROGRAM, args, keyFile_.parent_path());
    const bool ready = waitFor(15000, [&] { return !vt::readFile(portFile).empty(); });
    port_ = ready ? static_cast<uint16_t>(std::stoi(vt::readFile(portFile))) : 0;
}

const cJSON *Answer::result() const {
    return envelope ? cJSON_GetObjectItemCaseSensitive(envelope.get(), "result") : nullptr;
}

std::string Answer::text(const char *key) const {
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(result(), key));
    return s ? s : "";
}

double Answer::number(const char *key) const {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(result(), key);
    return cJSON_IsNumber(item) ? cJSON_GetNumberValue(item) : -1;
}

Answer call(uint16_t port, const std::string &method, const std::string &path, const std::string &body,
            int timeoutMs) {
    const vt::Exchange got = vt::exchange(port, {vt::httpRequest(method, path, body)}, 0, timeoutMs);
    Answer a;
    a.closed = got.closed;
    a.envelope = vt::parseEnvelope(got.bytes);
    if (a.envelope) {
        const cJSON *status = cJSON_GetObjectItemCaseSensitive(a.envelope.get(), "status");
        if (cJSON_IsNumber(status)) a.status = static_cast<int>(cJSON_GetNumberValue(status));
    }
    return a;
}

std::string quoted(const std::string &text) {
    vt::Json s(cJSON_CreateString(text.c_str()));
    char *printed = cJSON_PrintUnformatted(s.get());
    std::string out = printed;
    cJSON_free(printed);
    return out;
}

std::string json(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string out = "{";
    for (const auto &[key, value] : members) out += (out.size() > 1 ? "," : "") + quoted(key) + ":" + value;
    return out + "}";
}

Service::Service() {
    set("SERVER", "port", std::to_string(port));
    set("SERVER", "mode", "0");
    set("CDEV", "manufacturer", "zel");
}

void Service::start(int recvTimeoutSeconds) {
    process = vt::Process::start(tree.velserver(), {}, tree.home(),
                                 {{"ZEL_RECV_TIMEOUT", std::to_string(recvTimeoutSeconds)}, {"ZLOG_LEVEL", "0"}});
    ASSERT_TRUE(vt::waitForPort(port, 20000)) << "velserver did not start listening";
}

size_t Service::adapterLogLines(const std::string &text) const {
    size_t n = 0;
    for (const char *name : {"zlog.log", "zlog.log.wf"}) {
        std::istringstream in(vt::readFile(tree.file(name)));
        for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    }
    return n;
}

bool Service::waitForAdapterLog(const std::string &text, size_t n, int timeoutMs) const {
    return waitFor(timeoutMs, [&] { return adapterLogLines(text) >= n; });
}

int Service::machineStatus(const Emulator &machine) const {
    const Answer a = post("/mgr/cdevStatus",
                          json({{"ip", quoted(machine.host())}, {"port", std::to_string(machine.port())}}));
    return a.status == 200 ? static_cast<int>(a.number("status")) : -1;
}

bool Service::waitForMachineStatus(const Emulator &machine, int status, int timeoutMs) const {
    return waitFor(timeoutMs, [&] { return machineStatus(machine) == status; });
}

std::string machinePublicKey(const Emulator &machine, const char *label, int selector) {
    int32_t sock = -1;
    if (ZEL_Connect(machine.host().c_str(), machine.port(), 0, 5, &sock) != 0) return {};
    char text[137] = {};
    int32_t n = 136;
    const int32_t rc = ZEL_SM2_Get_PublicKey_C(sock, label, selector, text, &n);
    ZEL_Disconnect(sock);
    return rc == 0 && n == 136 ? std::string(text, 136) : std::string();
}

std::unique_ptr<EVP_PKEY, OpenSslFree> keyFromText(const std::string &text) {
    if (text.size() != 136) return nullptr;
    Bytes pub;
    for (size_t i = 6; i < text.size(); i += 2) pub.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return std::unique_ptr<EVP_PKEY, OpenSslFree>(key);
}

bool opensslVerify(EVP_PKEY *key, const std::string &msg, const Bytes &sig) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const uint8_t *>(msg.data()),
                                     msg.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

std::string sessionKeyFor(EVP_PKEY *encKey, const Bytes &sessionKey) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(encKey, nullptr);
    size_t n = 0;
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_encrypt(ctx, nullptr, &n, sessionKey.data(), sessionKey.size());
    Bytes out(n);
    const bool ok = EVP_PKEY_encrypt(ctx, out.data(), &n, sessionKey.data(), sessionKey.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

Bytes sm3(const std::string &data) {
    Bytes out(32);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
    return out;
}

Bytes sm4EcbWith8000Padding(const Bytes &key, const std::string &plain) {
    Bytes in(plain.begin(), plain.end());
    in.push_back(0x80);
    while (in.size() % 16) in.push_back(0);
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

Bytes base64Decode(const std::string &text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding's zero octets too.
    if (text.size() >= 1 && text.back() == '=') --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

std::string base64Encode(const Bytes &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<uint8_t *>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace m1
