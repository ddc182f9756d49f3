#include "adapter_fixture.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "platform/socket.h"
#include "zel_adapter_internal.h"

namespace zat {

Bytes fromHex(const std::string &hex) {
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string toHex(const Bytes &bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Ossl<EVP_PKEY> keyFromText(const std::string &text) {
    const Bytes pub = fromHex(text.substr(6));  // 04 x y
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Ossl<EVP_PKEY>(key);
}

bool opensslVerify(EVP_PKEY *key, const Bytes &msg, const Bytes &sig) {
    Ossl<EVP_MD_CTX> md(EVP_MD_CTX_new());
    Ossl<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX_set1_id(pctx.get(), VEL_SM2_DEFAULT_ID, 16);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

Bytes opensslSm2Encrypt(EVP_PKEY *key, const Bytes &plain) {
    Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t n = 0;
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size());
    Bytes out(n);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size()) != 1) return {};
    out.resize(n);
    return out;
}

Bytes opensslSm3(const Bytes &data) {
    Bytes out(32);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
    return out;
}

Bytes opensslSm4(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in, bool encrypt, const uint8_t *iv) {
    Ossl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

Bytes pad8000(Bytes data) {
    data.push_back(0x80);
    while (data.size() % 16) data.push_back(0);
    return data;
}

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

uint16_t closedPort() {
    platform::Socket s(platform::tcpSocket());
    platform::bindIPv4(s.get(), "127.0.0.1", 0);
    return static_cast<uint16_t>(platform::localPort(s.get()));
}

cdev_ctx contextFor(const char *ip, int32_t port) {
    cdev_ctx ctx{};
    std::strncpy(ctx.ip, ip, sizeof ctx.ip - 1);
    ctx.port = port;
    return ctx;
}

namespace {

z_log_t *testLog(void *context) { return static_cast<z_log_t *>(context); }

std::vector<std::string> linesOf(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

void AdapterTest::SetUp() {
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("zeladapter_" + std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)));
    fs::create_directories(dir_);
    log_ = z_log_init((dir_ / "adapter.log").c_str(), Z_LOG_DEBUG);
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
    fs::remove_all(dir_);
}

void *AdapterTest::connect() {
    cdev_ctx ctx = contextFor("127.0.0.1", machine_->port());
    void *h = cb_connect_(&ctx);
    if (h) handles_.push_back(h);
    return h;
}

std::vector<std::string> AdapterTest::normalLines() const { return linesOf(dir_ / "adapter.log"); }
std::vector<std::string> AdapterTest::wfLines() const { return linesOf(dir_ / "adapter.log.wf"); }

size_t AdapterTest::countLines(const std::string &text) const {
    size_t n = 0;
    for (const auto &lines : {normalLines(), wfLines()}) {
        for (const auto &l : lines) n += l.find(text) != std::string::npos;
    }
    return n;
}

std::string AdapterTest::publicKey(void *handle, const char *index, bool sign) {
    keypair *record = nullptr;
    const int32_t rc = sign ? cb_get_sign_keypair_(handle, index, &record) : cb_get_enc_keypair_(handle, index, &record);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {};
    EXPECT_EQ(record->index, index);
    const std::string text(record->pub_key, record->pub_key_len);
    EXPECT_EQ(sign ? cb_free_sign_keypair_(handle, record) : cb_free_enc_keypair_(handle, record), 0);
    return text;
}

}  // namespace zat
