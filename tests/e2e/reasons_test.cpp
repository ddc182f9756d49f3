// Every failure names its cause: one request per cause of every route, against the installed
// service on the software device, each checked for its "reason" beside "status" 400 and "message"
// "failed". The causes only a cipher machine has are in modeone_reasons_test.cpp.
#include <string>
#include <vector>

#include "service_fixture.h"

using namespace e2e;

namespace {

// One request (method "GET" or "POST", path, body that may be empty) and the exact reason text its
// failure must carry.
struct Case {
    std::string method, path, body, reason;
};

struct Reasons : ServiceTest {
    // Sends each request and checks that it failed with its reason and nothing else.
    void expectReasons(const std::vector<Case> &cases) {
        // ASSERT_TRUE inside this void helper returns from expectReasons only, so a dropped
        // request skips the rest of this list while the calling test goes on.
        for (const Case &c : cases) {
            const Answer a = call(c.method, c.path, c.body);
            // The label puts method, path and body on every failure message, so a mismatch points
            // to its case even inside a long list.
            const std::string label = c.method + " " + c.path + " " + c.body;
            ASSERT_TRUE(a.answered) << label;
            EXPECT_EQ(a.status, 400) << label;
            const cJSON *envelope = a.envelope.get();
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(envelope, "message")),
                         "failed")
                << label;
            // cJSON_GetArraySize counts an object's members, so an envelope that also carried
            // "result" or any other member fails here.
            EXPECT_EQ(cJSON_GetArraySize(envelope), 3) << label << ": status, message and reason only";
            const char *reason = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(envelope, "reason"));
            EXPECT_EQ(reason ? std::string(reason) : "<none>", c.reason) << label;
        }
    }
    // Gives the base64 signature text from /api/sign, or "" when the answer has no "data" string,
    // because Answer::text returns "" for absent members.
    std::string signature(const std::string &id, const std::string &data) {
        return post("/api/sign", "{\"id\":" + quoted(id) + ",\"data\":" + quoted(data) + "}").text("data");
    }
};

// Body for /api/verify, with each value passed through quoted.
std::string verifyBody(const std::string &id, const std::string &data, const std::string &sign) {
    return "{\"id\":" + quoted(id) + ",\"data\":" + quoted(data) + ",\"sign\":" + quoted(sign) + "}";
}

// Body for /api/encrypt and /api/decrypt.
std::string sessionBody(const std::string &id, const std::string &cipherKey, const std::string &data) {
    return "{\"id\":" + quoted(id) + ",\"cipherkey\":" + quoted(cipherKey) + ",\"data\":" + quoted(data) +
           "}";
}

// A cipher key holding a session key of the given length.
std::string cipherKeyOf(const std::string &encPubkey, size_t sessionKeyLength) {
    // Encrypts that many random octets to the encryption public key and hex-encodes the DER
    // ciphertext. With 20 octets the result decrypts correctly but fails the 16-octet block rule.
    return hex(smpeer::encryptDer(smpeer::publicKeyFromText(encPubkey).get(),
                                  smpeer::randomBytes(sessionKeyLength)));
}

}  // namespace

// Runs in the default soft mode 2. T0001 and T0002 get their own key pairs, and NOKEYS, T9 and a/b
// are never created.
TEST_F(Reasons, CryptoRoutesNameEveryCause) {
    start();
    const Trader t1 = softTrader("T0001");
    const Trader t2 = softTrader("T0002");
    const std::string message = "buy 600000 100@10.00";
    // Signed before any verification key is set, so the verify cases in the first list reach the
    // empty-key check.
    const std::string sig = signature("T0001", message);
    ASSERT_FALSE(sig.empty());
    // Made for T0001's encryption key, so importing it as T0002 fails to decrypt.
    const CipherKey key = makeCipherKey(t1.encPubkey);
    // sm-crypto's default form, 04 || C1 || C3 || C2: hexadecimal, but not DER.
    const std::string raw = "04" + hex(smpeer::randomBytes(64 + 32 + 16));
    // One block whose last octet is 0x20 (32), a padding length larger than the 16-octet block. It
    // is encrypted below without the trailing true that sm4EcbEncrypt passes, so decryption yields
    // a block with impossible padding.
    Bytes badPadding(16, 0x41);
    badPadding[15] = 0x20;
    // Shared by sign and importSessionKey, which both report the same reason for an id with no key
    // pair.
    const std::string noKeys = "key index NOKEYS has no key pair (make one with /api/generateKey)";
    const std::string notAName = "key index a/b is not a key-store name (1 to 238 letters, digits, _ - .)";

    // Each case fails on a different cause. The verify case that expects an empty verification key
    // only holds because no signPubkeyNoHard is set until after this list. The "XY" case keeps a
    // valid key's length and swaps its first two hex digits for non-hex ones. 2050 zeros exceed
    // the 2048-character limit. A string "16" is rejected for len just like 1.5 or -2.
    expectReasons({
        {"POST", "/api/sign", "", "id is missing or not a string"},
        {"POST", "/api/sign", R"({"data":"x"})", "id is missing or not a string"},
        {"POST", "/api/sign", R"({"id":"T0001"})", "data is missing or not a string"},
        {"POST", "/api/sign", R"({"id":"T0001","data":7})", "data is missing or not a string"},
        {"POST", "/api/sign", R"({"id":"T0001","data":""})", "data is empty"},
        {"POST", "/api/sign", R"({"id":"NOKEYS","data":"x"})", noKeys},
        {"POST", "/api/sign", R"({"id":"a/b","data":"x"})", notAName},

        {"POST", "/api/verify", R"({"data":"x","sign":"x"})", "id is missing or not a string"},
        {"POST", "/api/verify", verifyBody("T9", message, sig), "trader T9 is not listed"},
        {"POST", "/api/verify", R"({"id":"T0001","sign":"x"})", "data is missing or not a string"},
        {"POST", "/api/verify", R"({"id":"T0001","data":"x"})", "sign is missing or not a string"},
        {"POST", "/api/verify", verifyBody("T0001", message, "not base64!"), "sign is not base64"},
        {"POST", "/api/verify", verifyBody("T0001", message, base64(bytesOf("abc"))),
         "sign is not a DER SM2 signature (SEQUENCE of r and s)"},
        // No verification key provisioned yet.
        {"POST", "/api/verify", verifyBody("T0001", message, sig), "the verification key is empty"},

        {"POST", "/api/importSessionKey", R"({"data":"00"})", "id is missing or not a string"},
        {"POST", "/api/importSessionKey", R"({"id":"T0001"})", "data is missing or not a string"},
        {"POST", "/api/importSessionKey", R"({"id":"T0001","data":""})", "the cipher key is empty"},
        {"POST", "/api/importSessionKey",
         "{\"id\":\"T0001\",\"data\":" + quoted("XY" + key.text.substr(2)) + "}",
         "the cipher key is not the hexadecimal text of a DER SM2 ciphertext"},
        {"POST", "/api/importSessionKey", "{\"id\":\"T0001\",\"data\":" + quoted(raw) + "}",
         "the cipher key is not a DER SM2 ciphertext"},
        {"POST", "/api/importSessionKey", "{\"id\":\"T0002\",\"data\":" + quoted(key.text) + "}",
         "the cipher key does not decrypt with the encryption key of key index T0002"},
        {"POST", "/api/importSessionKey",
         "{\"id\":\"T0001\",\"data\":" + quoted(cipherKeyOf(t1.encPubkey, 20)) + "}",
         "the session key is 20 octets, not whole 16-octet blocks"},
        {"POST", "/api/importSessionKey", "{\"id\":\"NOKEYS\",\"data\":" + quoted(key.text) + "}", noKeys},
        {"POST", "/api/importSessionKey",
         "{\"id\":\"T0001\",\"data\":" + quoted(std::string(2050, '0')) + "}",
         "the cipher key is longer than 2048 characters"},

        {"POST", "/api/encrypt", R"({"cipherkey":"00","data":"x"})", "id is missing or not a string"},
        {"POST", "/api/encrypt", R"({"id":"T0001","data":"x"})", "cipherkey is missing or not a string"},
        {"POST", "/api/encrypt", "{\"id\":\"T0001\",\"cipherkey\":" + quoted(key.text) + "}",
         "data is missing or not a string"},
        {"POST", "/api/encrypt", sessionBody("T0001", key.text, ""), "data is empty"},
        {"POST", "/api/encrypt", sessionBody("T0001", raw, "x"),
         "the cipher key is not a DER SM2 ciphertext"},

        {"POST", "/api/decrypt", R"({"id":"T0001","cipherkey":"00"})", "data is missing or not a string"},
        {"POST", "/api/decrypt", sessionBody("T0001", key.text, "!!"), "data is not base64"},
        {"POST", "/api/decrypt", sessionBody("T0001", key.text, ""), "data is empty"},
        {"POST", "/api/decrypt", sessionBody("T0001", key.text, base64(Bytes(17, 1))),
         "data is not whole 16-octet SM4 blocks (17 octets)"},
        {"POST", "/api/decrypt",
         sessionBody("T0001", key.text, base64(smpeer::sm4(false, true, key.sessionKey, {}, badPadding))),
         "data does not decrypt under this session key (its PKCS #5 padding is wrong)"},

        {"POST", "/api/hash", R"({"data":null})", "data is missing or not a string"},

        {"POST", "/api/random", "{}", "len is missing, negative or not a whole number"},
        {"POST", "/api/random", R"({"len":-2})", "len is missing, negative or not a whole number"},
        {"POST", "/api/random", R"({"len":1.5})", "len is missing, negative or not a whole number"},
        {"POST", "/api/random", R"({"len":"16"})", "len is missing, negative or not a whole number"},
        {"POST", "/api/random", R"({"len":24505})", "len is above 24504, the longest answer that fits"},
        {"POST", "/api/random", R"({"len":0})", "len is 0"},

        {"POST", "/api/generateKey", "{}", "id is missing or not a string"},
        {"POST", "/api/generateKey", R"({"id":"a/b"})", notAName},

        {"POST", "/api/info", "{}", "id is missing or not a string"},
        {"GET", "/api/info", "", "id is missing or not a string"},
        {"POST", "/api/info", R"({"id":"T9"})", "trader T9 is not listed"},

        {"POST", "/api/updateUrl", R"({"encUrl":"b"})", "signUrl is missing or not a string"},
        {"POST", "/api/updateUrl", R"({"signUrl":"a"})", "encUrl is missing or not a string"},
        {"POST", "/api/updateUrl", R"({"signUrl":"a","encUrl":"b\u0001"})",
         "encUrl holds a control character or is longer than 1023 characters"},

        {"POST", "/api/hash", R"({"data":"a\u0000b"})", "a text holds U+0000"},
    });

    // With a verification key that is no key, then the signer's key.
    setSetting("SERVER", "signPubkeyNoHard", "00");
    // The setting is changed while the service runs, and the test expects the next verify request
    // to use the new value "00".
    expectReasons({{"POST", "/api/verify", verifyBody("T0001", message, sig),
                    "the verification key is not an SM2 public-key text"}});
    // With T0001's own signing key configured, only real mismatches remain: altered data, or a
    // signature made by T0002.
    setSetting("SERVER", "signPubkeyNoHard", t1.signPubkey);
    expectReasons({
        {"POST", "/api/verify", verifyBody("T0001", "", sig), "data is empty"},
        {"POST", "/api/verify", verifyBody("T0001", message + ".", sig), "signature does not verify"},
        {"POST", "/api/verify", verifyBody("T0001", message, signature("T0002", message)),
         "signature does not verify"},
    });
    // The unaltered message and signature now pass, which shows that the failures above came from
    // the data or signature and not from the key.
    EXPECT_EQ(post("/api/verify", verifyBody("T0001", message, sig)).status, 200);

    // The longest plaintext whose ciphertext's base64 still fits the answer, and one more octet.
    EXPECT_EQ(post("/api/encrypt", sessionBody("T0001", key.text, std::string(18367, 'p'))).status, 200);
    // 18367 octets pad to 18368, which is 24492 base64 characters and fits. 18368 octets get a
    // whole extra padding block, 18384 octets, which is 24512 characters and does not.
    expectReasons({{"POST", "/api/encrypt", sessionBody("T0001", key.text, std::string(18368, 'p')),
                    "the answer would not fit the 24,575 characters an answer holds"}});

    // Modes without a usable device.
    ASSERT_EQ(post("/mgr/mode", R"({"mode":3})").status, 200);
    // Mode 3 has no device, so device routes fail. generateKey names the mode instead, since it
    // works in mode 2 only.
    expectReasons({
        {"POST", "/api/sign", R"({"id":"T0001","data":"x"})", "no usable cipher device"},
        {"POST", "/api/hash", R"({"data":"x"})", "no usable cipher device"},
        {"POST", "/api/generateKey", R"({"id":"T0003"})",
         "keys are generated in soft mode only (SERVER/mode 2), the mode is 3"},
    });
}

// Covers the mgr routes, with one soft trader T0001 listed so the delTrader range reads "1 to 1".
TEST_F(Reasons, ManagementRoutesNameEveryCause) {
    start();
    softTrader("T0001");
    // Eleven of these are only 11 characters but 33 octets, over the 31-octet name limit, which
    // shows the limit counts octets.
    const std::string han = "\xE4\xB8\xAD";  // one Chinese character, 3 octets of UTF-8
    std::string elevenHan;
    for (int i = 0; i < 11; ++i) elevenHan += han;

    // addCdev rejects port 0 while /mgr/port accepts 0 to 65535. mode "0" as a string fails like
    // mode 4. StartCdev, stopCdev and cdevStatus all fail because the service is in mode 2.
    expectReasons({
        {"GET", "/mgr/tips", "", "no tip is pending"},

        {"POST", "/mgr/addTrader", R"({"index":"K"})", "name is missing or not a string"},
        {"POST", "/mgr/addTrader", R"({"name":"A"})", "index is missing or not a string"},
        {"POST", "/mgr/addTrader", R"({"name":"a,b","index":"K"})",
         "name holds a control character or one of , ; = / \\"},
        {"POST", "/mgr/addTrader", R"({"name":"A","index":"K/1"})",
         "index holds a control character or one of , ; = / \\"},
        {"POST", "/mgr/addTrader", "{\"name\":" + quoted(std::string(32, 'N')) + ",\"index\":\"K\"}",
         "name must be 1 to 31 octets without a comma"},
        {"POST", "/mgr/addTrader", "{\"name\":" + vt::quoted(elevenHan) + ",\"index\":\"K\"}",
         "name must be 1 to 31 octets without a comma"},
        {"POST", "/mgr/addTrader", R"({"name":"A","index":" "})",
         "index must be 1 to 31 octets without a comma"},
        {"POST", "/mgr/addTrader", R"({"name":"T0001","index":"K"})", "trader T0001 is listed already"},

        {"POST", "/mgr/delTrader", R"({"id":5})", "id 5 names no listed trader (1 to 1)"},
        {"POST", "/mgr/delTrader", "{}", "id is missing or not a whole number"},

        {"POST", "/mgr/mode", R"({"mode":4})", "mode must be a whole number from 0 to 3"},
        {"POST", "/mgr/mode", R"({"mode":"0"})", "mode must be a whole number from 0 to 3"},
        {"POST", "/mgr/mode", R"({"mode":0})", "mode 0 needs a listed cipher machine (/mgr/addCdev)"},

        {"POST", "/mgr/cert", R"({"signPubkey":"a\u0001"})",
         "signPubkey holds a control character or is longer than 255 characters"},
        {"POST", "/mgr/cert", "{\"encPubkey\":" + quoted(std::string(256, 'A')) + "}",
         "encPubkey holds a control character or is longer than 255 characters"},
        {"POST", "/mgr/updateCert", R"({"type":2})", "type must be 0 (signing) or 1 (encryption)"},
        {"POST", "/mgr/port", R"({"port":65536})", "port must be a whole number from 0 to 65535"},
        {"POST", "/mgr/newdev", R"({"file":"a\u0001"})", "file holds a control character"},

        {"POST", "/mgr/cdevStatus", R"({"port":1})", "ip is missing or not a string"},
        {"POST", "/mgr/cdevStatus", R"({"ip":"10.0.0.1","port":8008})",
         "machine statuses exist in mode 0 only, the mode is 2"},
        {"POST", "/mgr/StartCdev", R"({"id":1})",
         "cipher machines are started and stopped in mode 0 only, the mode is 2"},
        {"POST", "/mgr/stopCdev", R"({"id":1})",
         "cipher machines are started and stopped in mode 0 only, the mode is 2"},

        {"POST", "/mgr/addCdev", R"({"ip":"10.0.0.1","port":8008,"mode":0})",
         "manufacturer is missing or not a string"},
        {"POST", "/mgr/addCdev", R"({"manufacturer":"zel","port":8008,"mode":0})",
         "ip is missing or not a string"},
        {"POST", "/mgr/addCdev", R"({"manufacturer":"zel","ip":"10.0.0","port":8008,"mode":0})",
         "ip is not a dotted IPv4 address"},
        {"POST", "/mgr/addCdev", R"({"manufacturer":"zel","ip":"10.0.0.1","port":0,"mode":0})",
         "port must be a whole number from 1 to 65535"},
        {"POST", "/mgr/addCdev", R"({"manufacturer":"zel","ip":"10.0.0.1","port":8008,"mode":2})",
         "mode (the start flag) must be 0 or 1"},
    });

    ASSERT_EQ(post("/mgr/addCdev", R"({"manufacturer":"zel","ip":"10.0.0.1","port":8008,"mode":0})").status,
              200);
    // A different port does not avoid the duplicate check, which matches on the IP alone.
    expectReasons({
        {"POST", "/mgr/addCdev", R"({"manufacturer":"acme","ip":"10.0.0.2","port":8008,"mode":0})",
         "the listed cipher machines are of manufacturer zel"},
        {"POST", "/mgr/addCdev", R"({"manufacturer":"zel","ip":"10.0.0.1","port":9009,"mode":0})",
         "a cipher machine at 10.0.0.1 is listed already (as cdev1)"},
        {"POST", "/mgr/delCdev", R"({"id":2})", "id 2 names no listed cipher machine (1 to 1)"},
    });

    // Mode 1 with an adapter library that is not there: the service falls back to soft mode.
    ASSERT_EQ(post("/mgr/mode", R"({"mode":1})").status, 200);
    // A path inside the test tree that nothing creates, so loading it fails.
    const std::string missing = (tree.root() / "no-such-adapter.so").string();
    // The request fails with the fallback reason, and the full library path appears in the
    // message.
    expectReasons({{"POST", "/mgr/newdev", "{\"file\":\"adapter.ini\",\"so\":" + quoted(missing) + "}",
                    "the service fell back to soft mode (SERVER/mode 2): the adapter library " + missing +
                        " cannot be loaded"}});
    // Confirms that the fallback is stored: the mode now reads 2, not the 1 requested.
    const Answer mode = get("/mgr/mode");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(mode.result(), "mode")), 2);

    // Mode 0 with a manufacturer the service has no adapter for: no device set opens, and every
    // route that needs one says so.
    setSetting("CDEV", "manufacturer", "acme");
    // Expected from every route that needs a device set after the mode 0 attempt below fails.
    const std::string noSet = "no device set is open (the last opening failed; velserver.log says why)";
    // Order matters: the mode 0 request comes first and causes the failed opening that the later
    // routes then report.
    expectReasons({
        {"POST", "/mgr/mode", R"({"mode":0})",
         "no adapter is built in for manufacturer \"acme\" (CDEV/manufacturer)"},
        {"GET", "/api/status", "", noSet},
        {"POST", "/api/hash", R"({"data":"x"})", noSet},
        {"POST", "/mgr/addCdev", R"({"manufacturer":"acme","ip":"10.0.0.2","port":8008,"mode":0})", noSet},
        {"POST", "/mgr/StartCdev", R"({"id":1})", noSet},
        {"POST", "/mgr/cdevStatus", R"({"ip":"10.0.0.1","port":8008})", noSet},
    });

    // Lists whose files were edited by hand into something that cannot be read.
    std::string properties = vt::readFile(tree.file("properties.conf"));
    // Replacing the 8 characters of "[TRADER]" with "[TRADERS]" leaves no TRADER section, so
    // traderCount cannot be read.
    properties.replace(properties.find("[TRADER]"), 8, "[TRADERS]");
    vt::writeFile(tree.file("properties.conf"), properties);
    // Each route that reads the trader list reports the same unreadable setting.
    expectReasons({
        {"POST", "/api/info", R"({"id":"T0001"})", "setting TRADER/traderCount cannot be read"},
        {"POST", "/mgr/addTrader", R"({"name":"T0002","index":"K"})",
         "setting TRADER/traderCount cannot be read"},
        {"POST", "/mgr/delTrader", R"({"id":1})", "setting TRADER/traderCount cannot be read"},
    });
}
