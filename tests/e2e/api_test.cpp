// The crypto API end to end on the software device: the installed velserver with the software
// adapter in a fresh working directory, every result checked against OpenSSL 3.
#include <sys/stat.h>

#include <filesystem>

#include "service_fixture.h"

using namespace e2e;

namespace {

// Fixture that adds only a JSON body builder; start, stop, post, get, softTrader, setSetting,
// logHas and log all come from ServiceTest.
struct CryptoApi : ServiceTest {
    // Each value goes through quoted, so a message holding quotes or backslashes still yields a
    // valid JSON object of the form {"id":...,"data":...}.
    std::string body(const std::string &id, const std::string &data) {
        return "{\"id\":" + quoted(id) + ",\"data\":" + quoted(data) + "}";
    }
};

// Returns the inode number of the path, or 0 when stat fails. Comparing it before and after a
// request shows whether the file was replaced or left untouched.
ino_t inodeOf(const std::filesystem::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Signs in the default mode, checks the signature independently with OpenSSL, then verifies it
// through the service, which first needs an operator-provisioned key.
TEST_F(CryptoApi, SignIsCheckedByOpenSSLAndVerifiedWithTheProvisionedKey) {
    start();
    const Trader t = softTrader("T0001");
    // Each public key is 136 hex digits, which is 68 bytes. The sign key must start with the same
    // 03420004 prefix that InfoInEachMode gives its made-up certificates.
    ASSERT_EQ(t.signPubkey.size(), 136u);
    ASSERT_EQ(t.signPubkey.rfind("03420004", 0), 0u);
    ASSERT_EQ(t.encPubkey.size(), 136u);
    EXPECT_NE(t.signPubkey, t.encPubkey);

    const std::string message = "buy 600000 100@10.00";
    const Answer signed_ = post("/api/sign", body("T0001", message));
    ASSERT_EQ(signed_.status, 200);
    const std::string signature = signed_.text("data");
    // The signature arrives as base64. It is decoded and checked over the raw message bytes with
    // the trader's own sign key, without asking the service.
    EXPECT_TRUE(sm2Verify(t.signPubkey, bytesOf(message), unbase64(signature)));

    // Soft mode verifies with SERVER/signPubkeyNoHard, provisioned by the operator.
    auto verify = [&](const std::string &id, const std::string &data, const std::string &sign) {
        return post("/api/verify", "{\"id\":" + quoted(id) + ",\"data\":" + quoted(data) +
                                       ",\"sign\":" + quoted(sign) + "}");
    };
    // The same valid signature fails before setSetting. So the later 200 comes from the
    // provisioned key, not from the trader's stored one.
    EXPECT_EQ(verify("T0001", message, signature).status, 400) << "no verification key provisioned yet";
    setSetting("SERVER", "signPubkeyNoHard", t.signPubkey);
    const Answer valid = verify("T0001", message, signature);
    EXPECT_EQ(valid.status, 200);
    // A successful verify carries no result member, or no envelope at all.
    EXPECT_FALSE(valid.envelope && cJSON_HasObjectItem(valid.envelope.get(), "result"));

    // A one-byte change to the message, text that is not base64, and base64 shifted by dropping
    // its first character each give 400.
    EXPECT_EQ(verify("T0001", message + ".", signature).status, 400);
    EXPECT_EQ(verify("T0001", message, "not base64!").status, 400);
    EXPECT_EQ(verify("T0001", message, signature.substr(1)).status, 400);
    // The id only has to be listed; an unlisted one fails before any signature work.
    EXPECT_EQ(verify("NOBODY", message, signature).status, 400);
    // In soft mode an unlisted id logs failure code 0, while in mode 0 an unknown id logs code 10
    // (see the next test).
    EXPECT_TRUE(logHas("getTraderIndex failed 0"));
    // The verification key is the service's, not the trader's: another trader's signature fails.
    softTrader("T0002");
    const std::string other = post("/api/sign", body("T0002", message)).text("data");
    // T0002's signature fails under T0001 because signPubkeyNoHard holds T0001's key. For the same
    // reason, T0001's signature passes under T0002's id.
    EXPECT_EQ(verify("T0001", message, other).status, 400);
    EXPECT_EQ(verify("T0002", message, signature).status, 200);
}

TEST_F(CryptoApi, UnknownIdFailsInModeZeroAndIsTheKeyIndexInSoftMode) {
    start();
    // Generates a key for T0009 without ever listing T0009 as a trader.
    EXPECT_EQ(post("/api/generateKey", "{\"id\":\"T0009\"}").status, 200);
    // Soft mode: the id is the key index, listed or not.
    const Answer soft = post("/api/sign", body("T0009", "x"));
    EXPECT_EQ(soft.status, 200);
    // An id with no generated key fails even in soft mode.
    EXPECT_EQ(post("/api/sign", body("NOKEYS", "x")).status, 400);

    stop();
    // In mode 0 the id must be listed, so the same request fails and the log shows the lookup
    // failure.
    start(0);
    EXPECT_EQ(post("/api/sign", body("T0009", "x")).status, 400);
    EXPECT_TRUE(logHas("not find index id:T0009"));
    EXPECT_TRUE(logHas("getTraderIndex failed 10"));
}

TEST_F(CryptoApi, EncryptThenDecryptWithACipherKeyMadeByOpenSSL) {
    start();
    const Trader t = softTrader("T0001");
    // makeCipherKey wraps a session key under the trader's encryption key. key.text is what the
    // service receives, and key.sessionKey is the plain key OpenSSL encrypts with.
    const CipherKey key = makeCipherKey(t.encPubkey);
    auto request = [&](const std::string &data, const std::string &cipherKey) {
        return "{\"id\":\"T0001\",\"cipherkey\":" + quoted(cipherKey) + ",\"data\":" + quoted(data) + "}";
    };

    EXPECT_EQ(post("/api/importSessionKey", "{\"id\":\"T0001\",\"data\":" + quoted(key.text) + "}").status,
              200);

    const Answer encrypted = post("/api/encrypt", request("hello", key.text));
    ASSERT_EQ(encrypted.status, 200);
    const Bytes cipher = unbase64(encrypted.text("data"));
    // The ciphertext is whole 16-byte blocks; five bytes of hello give one block. It must equal
    // OpenSSL's SM4-ECB output under the same session key.
    EXPECT_EQ(cipher.size() % 16, 0u);
    EXPECT_EQ(cipher, sm4EcbEncrypt(key.sessionKey, bytesOf("hello")));

    const Answer decrypted = post("/api/decrypt", request(encrypted.text("data"), key.text));
    ASSERT_EQ(decrypted.status, 200);
    EXPECT_EQ(decrypted.text("data"), "hello");

    // A ciphertext made by the peer decrypts too, and plaintexts reach no log line.
    const std::string secret = "TOPSECRET plain order";
    const std::string peerCipher = base64(sm4EcbEncrypt(key.sessionKey, bytesOf(secret)));
    EXPECT_EQ(post("/api/decrypt", request(peerCipher, key.text)).text("data"), secret);
    // ECB under one key is deterministic, so the service's ciphertext of the secret equals the one
    // the peer made.
    EXPECT_EQ(post("/api/encrypt", request(secret, key.text)).text("data"), peerCipher);
    const std::string log = this->log();
    EXPECT_EQ(log.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(log.find("\"hello\""), std::string::npos);
    // The 21-byte secret (9 + 1 + 5 + 1 + 5 characters) is logged only as its length, both in the
    // handler's line and in the logged request body.
    EXPECT_NE(log.find("Decrypted data: <21 bytes>"), std::string::npos);
    EXPECT_NE(log.find("\"data\":\"<21 bytes>\""), std::string::npos);

    // Another trader cannot open the session key; broken texts fail before the device.
    softTrader("T0002");
    // T0002's encryption key cannot unwrap a session key made for T0001.
    EXPECT_EQ(post("/api/encrypt", "{\"id\":\"T0002\",\"cipherkey\":" + quoted(key.text) + ",\"data\":\"x\"}")
                  .status,
              400);
    EXPECT_EQ(post("/api/decrypt", request("not*base64", key.text)).status, 400);
    // The first 8 base64 characters decode to 6 bytes, which is not a whole 16-byte block.
    EXPECT_EQ(post("/api/decrypt", request(peerCipher.substr(0, 8), key.text)).status, 400);
    // Overwriting the cipher key's first two characters with 00 makes it unusable.
    EXPECT_EQ(post("/api/encrypt", request("x", "00" + key.text.substr(2))).status, 400);
    EXPECT_EQ(post("/api/importSessionKey", "{\"id\":\"T0001\",\"data\":\"ZZ\"}").status, 400);
    // An encrypt request without data is refused.
    EXPECT_EQ(post("/api/encrypt", "{\"id\":\"T0001\",\"cipherkey\":" + quoted(key.text) + "}").status, 400);
}

TEST_F(CryptoApi, HashAndRandom) {
    start();
    const Answer hashed = post("/api/hash", "{\"data\":\"abc\"}");
    ASSERT_EQ(hashed.status, 200);
    // The digest is compared as uppercase hex against a fixed value. The empty input is compared
    // against OpenSSL's SM3 of no bytes.
    EXPECT_EQ(hex(unbase64(hashed.text("data"))),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    EXPECT_EQ(unbase64(post("/api/hash", "{\"data\":\"\"}").text("data")), sm3({}));
    // A non-string data member is refused.
    EXPECT_EQ(post("/api/hash", "{\"data\":1}").status, 400);

    const Answer random = post("/api/random", "{\"len\":16}");
    ASSERT_EQ(random.status, 200);
    const std::string digits = random.text("data");
    // len counts characters of the answer: 16 gives 16 uppercase hex digits.
    EXPECT_EQ(digits.size(), 16u);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Two draws of the same length differ.
    EXPECT_NE(post("/api/random", "{\"len\":16}").text("data"), digits);

    // The largest answer that fits the response buffer, and no further.
    const Answer largest = post("/api/random", "{\"len\":24504}");
    EXPECT_EQ(largest.status, 200);
    EXPECT_EQ(largest.text("data").size(), 24504u);
    // The refused values are: one past the limit, a huge value, exponent form, a negative, zero, a
    // string and null.
    for (const char *len : {"24505", "2147483647", "1e12", "-1", "0", "\"16\"", "null"})
        EXPECT_EQ(post("/api/random", std::string("{\"len\":") + len + "}").status, 400) << len;
}

TEST_F(CryptoApi, GenerateKeyOnlyInSoftMode) {
    start(0);
    EXPECT_EQ(post("/api/generateKey", "{\"id\":\"T0001\"}").status, 400);
    EXPECT_TRUE(logHas("mode is not soft"));
    // A refused generateKey leaves no key file behind.
    EXPECT_FALSE(std::filesystem::exists(tree.file("softkey/T0001")));
}

TEST_F(CryptoApi, InfoInEachMode) {
    // Made-up certificates of 8 + 128 = 136 characters; distinct fillers tell the two apart in the
    // answer.
    const std::string signCert = "03420004" + std::string(128, 'A');
    const std::string encCert = "03420004" + std::string(128, 'B');
    setSetting("SERVER", "signPubkey", signCert);
    setSetting("SERVER", "encPubkey", encCert);
    start(0);
    // Mode 0 knows no trader until /mgr/addTrader lists it.
    EXPECT_EQ(post("/api/info", "{\"id\":\"T0001\"}").status, 400) << "not listed";
    ASSERT_EQ(post("/mgr/addTrader", "{\"name\":\"T0001\",\"index\":\"7\"}").status, 200);

    const Answer hard = post("/api/info", "{\"id\":\"T0001\"}");
    ASSERT_EQ(hard.status, 200);
    // Hard mode answers exactly these members, in this order.
    EXPECT_EQ(vt::memberNames(hard.result()),
              (std::vector<std::string>{"version", "mode", "signCert", "encCert"}));
    EXPECT_EQ(hard.text("version"), "1.3.9");
    EXPECT_EQ(hard.text("mode"), "hard");
    EXPECT_EQ(hard.text("signCert"), signCert);
    EXPECT_EQ(hard.text("encCert"), encCert);
    // GET takes the same body; without one it fails.
    EXPECT_EQ(get("/api/info", "{\"id\":\"T0001\"}").text("mode"), "hard");
    EXPECT_EQ(get("/api/info").status, 400);
    EXPECT_EQ(post("/api/info", "{\"id\":1}").status, 400);

    stop();
    start(3);
    // Mode 3 answers with mode opticity.
    EXPECT_EQ(post("/api/info", "{\"id\":\"T0001\"}").text("mode"), "opticity");

    stop();
    start(2);
    const Answer soft = post("/api/info", "{\"id\":\"T0001\"}");
    // Soft mode adds both public keys ahead of the certificates. They stay empty until generateKey
    // runs.
    EXPECT_EQ(vt::memberNames(soft.result()), (std::vector<std::string>{"version", "mode", "signPubkey",
                                                                        "encPubkey", "signCert", "encCert"}));
    EXPECT_EQ(soft.text("mode"), "soft");
    EXPECT_EQ(soft.text("signPubkey"), "") << "no keys yet";
    ASSERT_EQ(post("/api/generateKey", "{\"id\":\"T0001\"}").status, 200);
    EXPECT_EQ(post("/api/info", "{\"id\":\"T0001\"}").text("encPubkey").size(), 136u);
}

TEST_F(CryptoApi, StatusReportsUsableDevicesInGBK) {
    start(2);
    const Answer usable = get("/api/status");
    ASSERT_EQ(usable.status, 200);
    EXPECT_EQ(usable.text("errcode"), "0");
    // The message is compared as raw GBK bytes, not UTF-8.
    EXPECT_EQ(usable.text("message"), "\xD5\xFD\xB3\xA3");

    stop();
    start(3);
    const Answer none = get("/api/status");
    ASSERT_EQ(none.status, 200);
    // Mode 3 still answers 200, but with a nonzero errcode and its own GBK message.
    EXPECT_EQ(none.text("errcode"), "123");
    EXPECT_EQ(none.text("message"), "\xCE\xDE\xC3\xDC\xC2\xEB\xC9\xE8\xB1\xB8");
    // Soft mode without automatic connect has no device to sign with.
    EXPECT_EQ(post("/api/hash", "{\"data\":\"abc\"}").status, 400);

    // Without any device set (the adapter of mode 0 is not configured) the status fails.
    stop();
    start(0);
    // No device is set in mode 0, so the status request fails outright.
    EXPECT_EQ(get("/api/status").status, 400);
}

TEST_F(CryptoApi, UpdateUrlStoresChangesOnly) {
    start();
    const std::string urls =
        "{\"signUrl\":\"http://ca.example/sign.cer\",\"encUrl\":\"http://ca.example/enc.cer\"}";
    ASSERT_EQ(post("/api/updateUrl", urls).status, 200);
    // properties() returns the settings file's text. Both locations are stored as full lines.
    const std::string stored = properties();
    EXPECT_NE(stored.find("signUrl=http://ca.example/sign.cer\n"), std::string::npos);
    EXPECT_NE(stored.find("encUrl=http://ca.example/enc.cer\n"), std::string::npos);

    // The same locations again write nothing: not even an identical copy of the file.
    const ino_t before = inodeOf(tree.file("properties.conf"));
    ASSERT_EQ(post("/api/updateUrl", urls).status, 200);
    // An unchanged inode and unchanged text show the second identical update did not rewrite the
    // file.
    EXPECT_EQ(inodeOf(tree.file("properties.conf")), before);
    EXPECT_EQ(properties(), stored);

    // Nothing that could add a line is stored, and a refused request changes neither location.
    for (const std::string &bad :
         {std::string("{\"signUrl\":\"http://x\\n[SERVER]\\nport=1\",\"encUrl\":\"http://y\"}"),
          std::string("{\"signUrl\":\"http://x\",\"encUrl\":\"http://y\\r\"}"),
          std::string("{\"signUrl\":\"http://x\"}"),
          std::string("{\"signUrl\":1,\"encUrl\":\"http://y\"}")}) {
        // Refused cases: an embedded newline that would start a new section, a trailing carriage
        // return, a missing encUrl, and a non-string signUrl. Each leaves the stored text
        // unchanged.
        EXPECT_EQ(post("/api/updateUrl", bad).status, 400) << bad;
        EXPECT_EQ(properties(), stored) << bad;
    }
}
