// Inputs the service takes in exactly one form: names and key indexes stored exactly as written
// and only when every system can keep them, random lengths that give octets, HTTP framing read
// strictly, an SM2 ciphertext only as DER.
#include <filesystem>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "service_fixture.h"

using namespace e2e;

namespace {

struct StrictInput : ServiceTest {};

Bytes fromHex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Where each member's tag is in a ciphertext SEQUENCE of short-form lengths.
std::vector<size_t> memberTags(const Bytes &der) {
    std::vector<size_t> at;
    for (size_t i = 2; i + 1 < der.size(); i += 2 + der[i + 1]) at.push_back(i);
    return at;
}

}  // namespace

TEST_F(StrictInput, TraderNamesAndIndexesAreStoredAsWrittenOrRefused) {
    start();
    softTrader("T0001");
    struct Case {
        const char *what;
        std::string name, index;
        int status;
    } cases[] = {
        {"a blank inside is kept", "Zhang San", "ZS1", 200},
        {"Chinese name", "\xE5\xBC\xA0\xE4\xB8\x89", "ZS2", 200},
        {"blank before the name", " a", "A1", 400},
        {"blank after the name", "a ", "A1", 400},
        {"blank before the index", "a", " A1", 400},
        {"blank after the index", "a", "A1 ", 400},
        {"overlong form", "a\xC0\xAF", "A1", 400},
        {"surrogate", "a\xED\xA0\x80", "A1", 400},
        {"invalid octet", "a\xFF", "A1", 400},
        {"sequence cut short", "a\xE4\xB8", "A1", 400},
        {"index not UTF-8", "a", "A\x80", 400},
        {"CON", "a", "CON", 400},
        {"con", "a", "con", 400},
        {"Nul with an extension", "a", "Nul.txt", 400},
        {"COM1", "a", "COM1", 400},
        {"lpt9.log", "a", "lpt9.log", 400},
        {"aux and a blank before the dot", "a", "aux .x", 400},
        {"trailing dot", "a", "A1.", 400},
        {"differs only in case", "a", "t0001", 400},
        {"COM0 is no device", "b", "COM0", 200},
        {"CONSOLE is no device", "c", "CONSOLE", 200},
        {"the same index twice is one key shared on purpose", "d", "T0001", 200},
    };
    for (const Case &c : cases) {
        const Answer a =
            post("/mgr/addTrader", "{\"name\":" + quoted(c.name) + ",\"index\":" + quoted(c.index) + "}");
        EXPECT_EQ(a.status, c.status) << c.what;
    }
    // The list is strict JSON and UTF-8, with each name as it was written.
    const vt::Exchange listed = raw(vt::httpRequest("GET", "/mgr/trader", ""));
    EXPECT_TRUE(isUtf8(listed.bytes));
    const vt::Json envelope = vt::parseEnvelope(listed.bytes);
    ASSERT_TRUE(envelope);
    EXPECT_NE(listed.bytes.find("\"Zhang San\""), std::string::npos);
    EXPECT_EQ(properties().find("ZhangSan"), std::string::npos);

    // New keys are refused the names Windows reserves, existing ones still read.
    for (const char *id : {"CON", "aux.key", "K1."}) {
        EXPECT_EQ(post("/api/generateKey", "{\"id\":" + quoted(id) + "}").status, 400) << id;
        EXPECT_FALSE(std::filesystem::exists(tree.file(std::string("softkey/") + id))) << id;
    }
    EXPECT_EQ(post("/api/generateKey", "{\"id\":\"COM0\"}").status, 200);
}

// len counts hexadecimal characters: 0 and 1 give no octet and are refused; an odd length gives
// the octets its even part holds.
TEST_F(StrictInput, RandomLengthsThatGiveNoOctetAreRefused) {
    start();
    for (const char *len : {"0", "1"})
        EXPECT_EQ(post("/api/random", std::string("{\"len\":") + len + "}").status, 400) << len;
    EXPECT_EQ(post("/api/random", "{\"len\":2}").text("data").size(), 2u);
    EXPECT_EQ(post("/api/random", "{\"len\":3}").text("data").size(), 2u);
}

// Framing that another reader might take differently gets no answer, and is logged as a malformed
// request is; each one's well-formed twin is answered.
TEST_F(StrictInput, MalformedFramingGetsNoAnswerAndItsTwinIsAnswered) {
    start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string body = "{\"data\":\"abc\"}";  // 14 octets
    auto hash = [&](const std::string &headers, const std::string &target = "/api/hash") {
        return "POST " + target + " HTTP/1.1\r\n" + headers + "\r\n" + body;
    };
    const std::string length = "Content-Length: 14\r\n";
    struct Case {
        const char *what;
        std::string bad, good;
    } cases[] = {
        {"two Host fields", hash(host + host + length), hash(host + length)},
        {"a blank before a colon", hash(host + "Content-Length : 14\r\n"), hash(host + length)},
        {"an obs-fold line", hash(host + "X-Note: a\r\n b\r\n" + length),
         hash(host + "X-Note: a b\r\n" + length)},
        {"a line without a colon", hash(host + "X-Note\r\n" + length), hash(host + "X-Note:\r\n" + length)},
        {"Content-Length 14abc", hash(host + "Content-Length: 14abc\r\n"), hash(host + length)},
        {"Content-Length +14", hash(host + "Content-Length: +14\r\n"), hash(host + length)},
        {"Content-Length 14, 14", hash(host + "Content-Length: 14, 14\r\n"), hash(host + length + length)},
        {"Transfer-Encoding", hash(host + "Transfer-Encoding: chunked\r\n" + length), hash(host + length)},
        {"an absolute target naming another host", hash(host + length, "http://attacker.example/api/hash"),
         hash(host + length, "http://127.0.0.1:" + std::to_string(port) + "/api/hash")},
        {"HTTP/0.9", "GET /mgr/mode\r\n", "GET /mgr/mode HTTP/1.0\r\n\r\n"},
    };
    for (const Case &c : cases) {
        const size_t logged = log().size();
        EXPECT_TRUE(raw(c.bad).closedWithoutBytes()) << c.what;
        const std::string after = log().substr(logged);
        EXPECT_NE(after.find("ERR|"), std::string::npos) << c.what << ": not logged";
        const vt::Exchange good = raw(c.good);
        const vt::Json envelope = vt::parseEnvelope(good.bytes);
        ASSERT_TRUE(envelope) << c.what << ": the twin was not answered";
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(envelope.get(), "status")), 200)
            << c.what;
    }
}

// The honest ciphertext from OpenSSL imports; the same one with any member's tag changed does not.
TEST_F(StrictInput, AnSm2CiphertextIsTakenOnlyAsDer) {
    start();
    const Trader t = softTrader("T0001");
    const CipherKey key = makeCipherKey(t.encPubkey);
    const Bytes der = fromHex(key.text);
    ASSERT_LT(der[1], 0x80) << "a long outer length; the test reads short forms only";
    const std::vector<size_t> tags = memberTags(der);
    ASSERT_EQ(tags.size(), 4u);
    auto import = [&](const Bytes &cipher) {
        return post("/api/importSessionKey", "{\"id\":\"T0001\",\"data\":" + quoted(hex(cipher)) + "}")
            .status;
    };
    EXPECT_EQ(import(der), 200);

    struct Change {
        const char *what;
        std::vector<std::pair<size_t, uint8_t>> tags;  // member, new tag
    } changes[] = {
        {"x tagged 00", {{0, 0x00}}},
        {"x tagged 80", {{0, 0x80}}},
        {"x tagged OCTET STRING", {{0, 0x04}}},
        {"y tagged 80", {{1, 0x80}}},
        {"hash tagged 00", {{2, 0x00}}},
        {"hash tagged 80", {{2, 0x80}}},
        {"ciphertext tagged 00", {{3, 0x00}}},
        {"ciphertext tagged 80", {{3, 0x80}}},
        {"x and hash tags swapped", {{0, 0x04}, {2, 0x02}}},
        {"hash and ciphertext tagged INTEGER", {{2, 0x02}, {3, 0x02}}},
    };
    for (const Change &c : changes) {
        Bytes changed = der;
        for (const auto &[member, tag] : c.tags) changed[tags[member]] = tag;
        EXPECT_EQ(import(changed), 400) << c.what;
    }
    // Other encodings of the same values: a long-form outer length, a fifth member.
    Bytes longForm = {0x30, 0x81, der[1]};
    longForm.insert(longForm.end(), der.begin() + 2, der.end());
    EXPECT_EQ(import(longForm), 400) << "long-form length";
    Bytes fifth = der;
    fifth[1] = static_cast<uint8_t>(fifth[1] + 2);
    fifth.insert(fifth.end(), {0x05, 0x00});
    EXPECT_EQ(import(fifth), 400) << "a fifth member";
    EXPECT_EQ(import(der), 200);
}
