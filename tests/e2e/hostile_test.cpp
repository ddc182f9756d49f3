// Hostile requests: each is refused (the 400 envelope, or the connection dropped), the service
// keeps serving, properties.conf keeps its lines, and no file appears outside the working
// directory's own files.
#include <unistd.h>

#include <filesystem>
#include <set>

#include "service_fixture.h"

using namespace e2e;

namespace {

namespace fs = std::filesystem;

// Every path under dir, symbolic links not followed.
std::set<std::string> filesUnder(const fs::path &dir) {
    // Paths are stored relative to dir, so the sets taken before and after the requests compare
    // equal whatever the root's absolute location.
    std::set<std::string> out;
    std::error_code ec;
    // The error_code overloads keep an unreadable entry from throwing; the walk simply ends there.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // On the first error the walk stops, so the set may hold only the entries seen before it.
        if (ec) break;
        out.insert(fs::relative(it->path(), dir).string());
    }
    return out;
}

struct Hostile : ServiceTest {
    // The process ID makes the escape name unique per run, so the checks below cannot be confused
    // by another process's files.
    std::string escape = "vel-hostile-" + std::to_string(::getpid());
};

}  // namespace

TEST_F(Hostile, RefusedRequestsChangeNothingAndTheServiceKeepsServing) {
    start();
    const Trader t = softTrader("T0001");
    const std::string tmp = fs::temp_directory_path().string();
    const std::string outside = "../../../" + escape;  // softkey/<id> would reach the temporary directory
    // Checking first that the target is absent keeps the final absence check meaningful.
    ASSERT_FALSE(fs::exists(fs::path(tmp) / escape));
    // A cipher key the service accepts, so the import and decrypt cases are refused for their id
    // or data rather than for the key.
    const std::string cipherKey = makeCipherKey(t.encPubkey).text;

    struct Case {
        const char *what;
        std::string path;
        std::string body;
    };
    // With the JSON around it, the sign body comes to a little over 24,600 bytes.
    const std::string huge(24600, 'x');
    const std::vector<Case> cases = {
        {"body larger than the buffer", "/api/sign", "{\"id\":\"T0001\",\"data\":\"" + huge + "\"}"},
        {"truncated JSON", "/api/sign", "{\"id\":\"T0001\",\"data\":\"abc"},
        {"JSON nested too deep", "/api/hash", std::string(2000, '[') + std::string(2000, ']')},
        {"array body", "/api/sign", "[\"T0001\",\"abc\"]"},
        {"string body", "/api/hash", "\"abc\""},
        {"number as id", "/api/sign", "{\"id\":1,\"data\":\"abc\"}"},
        {"object as data", "/api/hash", "{\"data\":{\"x\":1}}"},
        {"null data", "/api/sign", "{\"id\":\"T0001\",\"data\":null}"},
        {"traversal id, sign", "/api/sign", "{\"id\":" + quoted(outside) + ",\"data\":\"abc\"}"},
        {"traversal id, generate", "/api/generateKey", "{\"id\":" + quoted(outside) + "}"},
        {"traversal id ../x", "/api/generateKey", "{\"id\":\"../x\"}"},
        {"absolute id", "/api/generateKey", "{\"id\":" + quoted(tmp + "/" + escape) + "}"},
        {"dot-dot id", "/api/generateKey", "{\"id\":\"..\"}"},
        {"id with a line break", "/api/generateKey", "{\"id\":\"T9\\n\"}"},
        {"traversal id, import", "/api/importSessionKey",
         "{\"id\":" + quoted(outside) + ",\"data\":" + quoted(cipherKey) + "}"},
        {"traversal id, info", "/api/info", "{\"id\":" + quoted(outside) + "}"},
        {"traversal trader", "/mgr/addTrader", "{\"name\":" + quoted(outside) + ",\"index\":\"1\"}"},
        {"trader with a line break", "/mgr/addTrader",
         "{\"name\":\"T9\",\"index\":\"1\\n[SERVER]\\nport=1\"}"},
        {"certificate location with a line break", "/api/updateUrl",
         "{\"signUrl\":\"x\\nmode=0\",\"encUrl\":\"y\"}"},
        {"public key with a line break", "/mgr/cert", "{\"signPubkey\":\"x\\r\\nmode=0\"}"},
        {"adapter path with a line break", "/mgr/newdev", "{\"so\":\"x.so\\nmode=0\"}"},
        {"invalid base64 signature", "/api/verify", "{\"id\":\"T0001\",\"data\":\"abc\",\"sign\":\"%%%%\"}"},
        {"invalid base64 ciphertext", "/api/decrypt",
         "{\"id\":\"T0001\",\"cipherkey\":" + quoted(cipherKey) + ",\"data\":\"AAAA=AAA\"}"},
        {"huge len", "/api/random", "{\"len\":2147483647}"},
        {"len as NaN-like text", "/api/random", "{\"len\":\"NaN\"}"},
        {"len beyond 32 bits", "/api/random", "{\"len\":4294967312}"},
        {"huge id to delete", "/mgr/delTrader", "{\"id\":1e300}"},
        {"negative id to delete", "/mgr/delCdev", "{\"id\":-2147483648}"},
        {"mode as text", "/mgr/mode", "{\"mode\":\"0\"}"},
        {"cipher machine outside IPv4", "/mgr/addCdev",
         "{\"manufacturer\":\"zel\",\"ip\":\"../../x\",\"port\":8008,\"mode\":0}"},
        {"cipher key of odd length", "/api/importSessionKey", "{\"id\":\"T0001\",\"data\":\"ABC\"}"},
        {"cipher key too long", "/api/importSessionKey",
         "{\"id\":\"T0001\",\"data\":\"" + std::string(4000, 'A') + "\"}"},
        {"id longer than the key index buffer", "/api/sign",
         "{\"id\":\"" + std::string(1100, 'i') + "\",\"data\":\"abc\"}"},
    };

    // The file list and properties.conf are captured after the trader and cipher key exist, so
    // only changes made by the hostile requests count.
    const fs::path root = tree.root();
    const std::set<std::string> filesBefore = filesUnder(root);
    const std::string configBefore = properties();
    for (const Case &c : cases) {
        // The raw exchange shows a dropped connection and the envelope itself; Content-Length: 0
        // is added only for an empty body.
        const vt::Exchange got =
            raw(vt::httpRequest("POST", c.path, c.body, c.body.empty() ? "Content-Length: 0\r\n" : ""));
        // An empty reply passes only when the service closed the connection without sending
        // anything.
        if (got.bytes.empty()) {
            EXPECT_TRUE(got.closedWithoutBytes()) << c.what;
        } else {
            const vt::Json envelope = vt::parseEnvelope(got.bytes);
            // A reply that does not parse as an envelope ends the test here, since its status
            // cannot be read.
            ASSERT_TRUE(envelope) << c.what;
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(envelope.get(), "status")), 400) << c.what;
        }
        // Still serving, with the trader's keys intact.
        EXPECT_EQ(post("/api/sign", "{\"id\":\"T0001\",\"data\":\"alive\"}").status, 200)
            << "after " << c.what;
    }
    // properties.conf is compared as whole text, so a line smuggled in through a line break in any
    // field would show here.
    EXPECT_EQ(properties(), configBefore);
    std::set<std::string> filesAfter = filesUnder(root);
    // The two logs are dropped from both sets, so whether a request creates either log does not
    // affect the comparison.
    filesAfter.erase("home/velserver.log");
    filesAfter.erase("home/api.log");
    std::set<std::string> expected = filesBefore;
    expected.erase("home/velserver.log");
    expected.erase("home/api.log");
    EXPECT_EQ(filesAfter, expected);
    // The escape name is looked for both in the temporary directory, where the traversal ids
    // point, and at the root of the working tree.
    EXPECT_FALSE(fs::exists(fs::path(tmp) / escape));
    EXPECT_FALSE(fs::exists(root / escape));
}
