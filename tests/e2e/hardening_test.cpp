// The API's refusals, end to end, each with the request that once got through: texts holding
// U+0000, signatures in other encodings than DER, bad padding on decryption, random values in the
// log, numbers that are not whole, trader names the list cannot read back, lists too long for one
// answer. OpenSSL 3 makes the signatures and ciphertexts and judges the padding.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <filesystem>
#include <sstream>

#include "service_fixture.h"

using namespace e2e;

namespace {

struct Hardening : ServiceTest {
    Answer sign(const std::string &id, const std::string &data) {
        return post("/api/sign", "{\"id\":" + quoted(id) + ",\"data\":" + quoted(data) + "}");
    }
    Answer verify(const std::string &id, const std::string &data, const std::string &sign) {
        return post("/api/verify", "{\"id\":" + quoted(id) + ",\"data\":" + quoted(data) +
                                       ",\"sign\":" + quoted(sign) + "}");
    }
    Answer verifyDer(const std::string &id, const std::string &data, const Bytes &der) {
        return verify(id, data, base64(der));
    }
    Answer addTrader(const std::string &name, const std::string &index) {
        return post("/mgr/addTrader", "{\"name\":" + quoted(name) + ",\"index\":" + quoted(index) + "}");
    }
    // The log's lines that contain text.
    std::vector<std::string> logLines(const std::string &text) const {
        std::vector<std::string> lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }
};

// An SM2 key pair of OpenSSL's own, with its public-key text.
struct OpenSslSigner {
    smpeer::PkeyPtr key;
    std::string publicKeyText;

    OpenSslSigner() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")) {
        uint8_t point[65];
        size_t length = 0;
        if (!key ||
            EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                            &length) != 1 ||
            length != 65)
            throw std::runtime_error("SM2 key");
        publicKeyText = "034200" + hex(Bytes(point, point + 65));
    }
    // The DER signature of msg with the default user ID.
    Bytes sign(const Bytes &msg) const {
        smpeer::Ossl<EVP_MD_CTX> md(EVP_MD_CTX_new());
        EVP_PKEY_CTX *pctx = nullptr;
        size_t length = 0;
        if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key.get(), nullptr) != 1 ||
            EVP_PKEY_CTX_set1_id(pctx, smpeer::kDefaultUserId, sizeof smpeer::kDefaultUserId - 1) != 1 ||
            EVP_DigestSign(md.get(), nullptr, &length, msg.data(), msg.size()) != 1)
            throw std::runtime_error("SM2 sign");
        Bytes der(length);
        if (EVP_DigestSign(md.get(), der.data(), &length, msg.data(), msg.size()) != 1)
            throw std::runtime_error("SM2 sign");
        der.resize(length);
        return der;
    }
};

// The members of a DER signature SEQUENCE { INTEGER r, INTEGER s } (short-form lengths).
struct SignatureParts {
    Bytes r, s;  // the INTEGER elements, tag and length included
};

SignatureParts partsOf(const Bytes &der) {
    SignatureParts p;
    const size_t rEnd = 2 + 2 + der[3];
    p.r.assign(der.begin() + 2, der.begin() + static_cast<ptrdiff_t>(rEnd));
    p.s.assign(der.begin() + static_cast<ptrdiff_t>(rEnd), der.end());
    return p;
}

Bytes sequenceOf(const std::vector<Bytes> &members, uint8_t tag = 0x30, bool longForm = false) {
    Bytes content;
    for (const Bytes &m : members) content.insert(content.end(), m.begin(), m.end());
    Bytes out{tag};
    if (longForm) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

// The reproducers: a text cut at U+0000 was signed, verified and hashed as its first part. The
// dispatcher refuses such a body, whatever its route.
TEST_F(Hardening, TextsHoldingNulAreRefused) {
    start();
    const Trader t = softTrader("T0002");
    setSetting("SERVER", "signPubkeyNoHard", t.signPubkey);
    const std::string order = "buy 600000 100@10.00";
    const std::string signature = sign("T0002", order).text("data");
    ASSERT_EQ(verify("T0002", order, signature).status, 200);

    const std::string forged = R"("buy 600000 100@10.00\u0000 and sell 600000 9999@0.01")";
    EXPECT_EQ(
        post("/api/verify", R"({"id":"T0002","data":)" + forged + R"(,"sign":)" + quoted(signature) + "}")
            .status,
        400);
    EXPECT_EQ(post("/api/sign", R"({"id":"T0002","data":)" + forged + "}").status, 400);
    EXPECT_EQ(post("/api/hash", R"({"data":"a\u0000b"})").status, 400);
    EXPECT_EQ(post("/api/hash", R"({"data":"a"})").status, 200);
    EXPECT_EQ(post("/mgr/addTrader", R"({"name":"T3\u0000x","index":"T3"})").status, 400);
    EXPECT_EQ(post("/mgr/cert", R"({"signPubkey":"x\u0000y"})").status, 400);
    EXPECT_EQ(post("/api/hash", R"({"data":"a\\u0000b"})").status, 200) << "an escaped backslash, then u0000";
}

// DER only, as OpenSSL verifies: the same r and s in any other encoding are refused.
TEST_F(Hardening, VerifyTakesOnlyTheDerEncoding) {
    start();
    const Trader t = softTrader("T0001");
    setSetting("SERVER", "signPubkeyNoHard", t.signPubkey);
    const std::string message = "buy 600000 100@10.00";
    const Bytes der = unbase64(sign("T0001", message).text("data"));
    ASSERT_EQ(verifyDer("T0001", message, der).status, 200);

    const SignatureParts p = partsOf(der);
    Bytes rWrongTag = p.r, rPadded = p.r;
    rWrongTag[0] = 0x03;
    rPadded.insert(rPadded.begin() + 2, 0x00);  // a sign octet that is not needed
    rPadded[1] = static_cast<uint8_t>(rPadded[1] + 1);
    Bytes trailing = der;
    trailing.push_back(0x00);
    const struct {
        const char *what;
        Bytes der;
    } refused[] = {
        {"SEQUENCE tag 30 changed to 10", sequenceOf({p.r, p.s}, 0x10)},
        {"INTEGER tag changed", sequenceOf({rWrongTag, p.s})},
        {"a third INTEGER", sequenceOf({p.r, p.s, {0x02, 0x01, 0x01}})},
        {"long-form length", sequenceOf({p.r, p.s}, 0x30, true)},
        {"trailing octet", trailing},
        {"INTEGER not minimal", sequenceOf({rPadded, p.s})},
    };
    for (const auto &c : refused) {
        EXPECT_NE(c.der, der) << c.what;
        EXPECT_EQ(verifyDer("T0001", message, c.der).status, 400) << c.what;
    }
    EXPECT_EQ(verifyDer("T0001", message, der).status, 200) << "the DER form still verifies";

    // Signatures OpenSSL makes verify, whatever the lengths of r and s come to.
    const OpenSslSigner peer;
    setSetting("SERVER", "signPubkeyNoHard", peer.publicKeyText);
    for (int i = 0; i < 40; ++i) {
        const std::string text = message + " #" + std::to_string(i);
        EXPECT_EQ(verifyDer("T0001", text, peer.sign(bytesOf(text))).status, 200) << text;
    }
}

// Decryption accepts exactly the paddings OpenSSL's SM4-ECB with PKCS #7 accepts.
TEST_F(Hardening, DecryptionChecksTheWholePadding) {
    start();
    const Trader t = softTrader("T0001");
    const CipherKey k = makeCipherKey(t.encPubkey);
    auto decrypt = [&](const Bytes &cipher) {
        return post("/api/decrypt", "{\"id\":\"T0001\",\"cipherkey\":" + quoted(k.text) +
                                        ",\"data\":" + quoted(base64(cipher)) + "}");
    };
    auto opensslAccepts = [&](const Bytes &cipher) {
        try {
            smpeer::sm4(false, false, k.sessionKey, {}, cipher, true);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    // Blocks whose padding is right, and the same with one pad octet wrong.
    for (uint8_t n : {1, 2, 5, 15, 16}) {
        Bytes plain = bytesOf("0123456789abcdef");
        std::fill(plain.end() - n, plain.end(), n);
        const Answer good = decrypt(smpeer::sm4(false, true, k.sessionKey, {}, plain));
        EXPECT_EQ(good.status, 200) << int(n);
        EXPECT_EQ(good.text("data"), std::string("0123456789abcdef", 16 - n)) << int(n);
        if (n > 1) {
            plain[16 - n] ^= 0x01;
            EXPECT_EQ(decrypt(smpeer::sm4(false, true, k.sessionKey, {}, plain)).status, 400) << int(n);
        }
    }
    // Random ciphertexts: 8% "decrypted" while only the last octet was looked at.
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        const Bytes cipher = smpeer::randomBytes(16);
        const bool expected = opensslAccepts(cipher);
        accepted += expected;
        EXPECT_EQ(decrypt(cipher).status, expected ? 200 : 400) << hex(cipher);
    }
    EXPECT_LE(accepted, 10);
}

TEST_F(Hardening, RandomValuesAreLoggedAsTheirLengthOnly) {
    start(2, 1);
    const Answer a = post("/api/random", "{\"len\":64}");
    ASSERT_EQ(a.status, 200);
    const std::string value = a.text("data");
    ASSERT_EQ(value.size(), 64u);
    for (const char *label : {"|rand ", "apiRandom oudata"}) {
        const auto lines = logLines(label);
        ASSERT_FALSE(lines.empty()) << label;
        for (const std::string &line : lines) {
            EXPECT_EQ(line.find(value.substr(0, 16)), std::string::npos) << line;
            EXPECT_NE(line.find("<64 bytes>"), std::string::npos) << line;
        }
    }
}

// Numbers act only when they are whole and in range; a refused one changes nothing.
TEST_F(Hardening, NumbersThatAreNotWholeOrInRangeChangeNothing) {
    start();
    softTrader("T0001");
    softTrader("T0002");
    const std::string before = properties();
    const struct {
        const char *path;
        const char *body;
    } refused[] = {
        {"/mgr/delTrader", "{\"id\":1.5}"},
        {"/mgr/delTrader", "{\"id\":0.999}"},
        {"/mgr/delTrader", "{\"id\":1e999}"},
        {"/mgr/delTrader", "{\"id\":-1e999}"},
        {"/mgr/port", "{\"port\":-0.9}"},
        {"/mgr/port", "{\"port\":8090.5}"},
        {"/mgr/port", "{\"port\":1e300}"},
        {"/mgr/mode", "{\"mode\":2.5}"},
        {"/mgr/addCdev", "{\"manufacturer\":\"zel\",\"ip\":\"10.0.0.1\",\"port\":8008.5,\"mode\":0}"},
        {"/mgr/addCdev", "{\"manufacturer\":\"zel\",\"ip\":\"10.0.0.1\",\"port\":8008,\"mode\":2}"},
        {"/mgr/addCdev", "{\"manufacturer\":\"zel\",\"ip\":\"10.0.0.1\",\"port\":8008,\"mode\":0.5}"},
        {"/mgr/updateCert", "{\"type\":0.5}"},
    };
    for (const auto &c : refused) EXPECT_EQ(post(c.path, c.body).status, 400) << c.path << " " << c.body;
    EXPECT_EQ(properties(), before);
    EXPECT_TRUE(std::filesystem::exists(tree.file("softkey/T0001/signkeys")));
    EXPECT_EQ(post("/api/random", "{\"len\":16.5}").status, 400);
    EXPECT_EQ(post("/api/random", "{\"len\":16.0}").status, 200);
    EXPECT_EQ(post("/mgr/delTrader", "{\"id\":2}").status, 200);
}

// A trader list the reader cannot read back lists nobody, and a name it would not read back as
// written is never stored.
TEST_F(Hardening, TraderNamesMustReadBackAndAnUnreadableListFailsClosed) {
    start();
    const Trader t = softTrader("T0001");
    for (const char *name : {"%HOME%x", "$abc", "%WINDIR%x", "T;1"})
        EXPECT_EQ(addTrader(name, "T9").status, 400) << name;
    EXPECT_EQ(addTrader("T0002", "%HOME%x").status, 200) << "only the line's start is expanded";
    EXPECT_EQ(get("/mgr/trader").status, 200);

    // A list made unreadable by hand.
    setSetting("SERVER", "signPubkeyNoHard", t.signPubkey);
    const std::string signature = sign("T0001", "x").text("data");
    ASSERT_EQ(verify("T0001", "x", signature).status, 200);
    setSetting("TRADER", "trader3", "%HOME%x,1");
    setSetting("TRADER", "traderCount", "3");
    const std::string before = properties();
    EXPECT_EQ(verify("NOBODY", "x", signature).status, 400);
    EXPECT_EQ(post("/api/info", "{\"id\":\"NOBODY\"}").status, 400);
    EXPECT_EQ(addTrader("T0003", "T0003").status, 400);
    EXPECT_EQ(get("/mgr/trader").status, 400);
    // Deleting the first trader would have to move the unreadable entry: nothing is deleted.
    EXPECT_EQ(post("/mgr/delTrader", "{\"id\":1}").status, 400);
    EXPECT_EQ(properties(), before);
    EXPECT_TRUE(std::filesystem::exists(tree.file("softkey/T0001/signkeys")));
    EXPECT_TRUE(std::filesystem::exists(tree.file("softkey/T0001/enckeys")));
}

// Adding stops where the list's answer would no longer fit the answer buffer, and the list
// stays listable.
TEST_F(Hardening, ListsStopGrowingWhereTheirAnswerWouldNotFit) {
    start();
    const std::string pad(27, 'n');
    int traders = 0;
    for (; traders < 400; ++traders) {
        const std::string id = std::to_string(1000 + traders);
        if (addTrader(pad + id, pad + id).status != 200) break;
    }
    EXPECT_GT(traders, 150);
    EXPECT_LT(traders, 400);
    const Answer list = get("/mgr/trader");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(list.result(), "data")), traders);
    EXPECT_TRUE(logHas("mgrAddTrader list answer would be"));
    EXPECT_EQ(post("/mgr/delTrader", "{\"id\":1}").status, 200);
    EXPECT_EQ(addTrader("short", "short").status, 200) << "room again";

    int machines = 0;
    for (; machines < 400; ++machines) {
        const std::string ip =
            "10.0." + std::to_string(machines / 250) + "." + std::to_string(machines % 250 + 1);
        const Answer a = post(
            "/mgr/addCdev", "{\"manufacturer\":\"zel\",\"ip\":" + quoted(ip) + ",\"port\":8008,\"mode\":0}");
        if (a.status != 200) break;
    }
    EXPECT_GT(machines, 100);
    EXPECT_LT(machines, 400);
    EXPECT_EQ(get("/mgr/cdev").status, 200);
}
