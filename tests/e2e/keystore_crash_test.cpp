// The software key store under the real service: generateKey over an existing pair keeps the
// previous pair beside it, a kept pair can be put back by hand, and a service killed (SIGKILL) in
// a burst of generateKey leaves every index with one whole pair once it has started again.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "service_fixture.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// An index's pair as the texts of its two files ("" for a missing one).
struct PairTexts {
    std::string sign, enc;
    bool operator==(const PairTexts &) const = default;
    bool whole() const { return !sign.empty() && !enc.empty(); }
};

struct KeyStore : ServiceTest {
    fs::path indexDir(const std::string &index) const { return tree.file("softkey") / index; }
    PairTexts pairOf(const std::string &index, const std::string &suffix = "") const {
        auto text = [&](const char *file) {
            const fs::path path = indexDir(index) / (file + suffix);
            return fs::exists(path) ? vt::readFile(path) : std::string();
        };
        return {text("signkeys"), text("enckeys")};
    }
    std::set<std::string> fileNames(const std::string &index) const {
        std::set<std::string> names;
        if (!fs::exists(indexDir(index))) return names;
        for (const auto &entry : fs::directory_iterator(indexDir(index)))
            names.insert(entry.path().filename().string());
        return names;
    }
    Answer generate(const std::string &index) {
        return post("/api/generateKey", "{\"id\":" + quoted(index) + "}");
    }
    void killServer() {
        ::kill(server.pid(), SIGKILL);
        server.waitExit(10000);
    }
};

}  // namespace

TEST_F(KeyStore, GenerateKeyKeepsThePreviousPairWhichCanBePutBack) {
    start();
    const Trader first = softTrader("T0001");
    const PairTexts firstFiles = pairOf("T0001");
    EXPECT_EQ(fileNames("T0001"), (std::set<std::string>{"enckeys", "signkeys"}));

    ASSERT_EQ(generate("T0001").status, 200);
    const Answer info = post("/api/info", "{\"id\":\"T0001\"}");
    EXPECT_NE(info.text("signPubkey"), first.signPubkey);
    EXPECT_NE(info.text("encPubkey"), first.encPubkey);
    EXPECT_EQ(pairOf("T0001", ".prev"), firstFiles);
    for (const char *file : {"signkeys.prev", "enckeys.prev"}) {
        struct stat st {};
        ASSERT_EQ(::stat((indexDir("T0001") / file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    const std::string apiLog = vt::readFile(tree.file("api.log"));
    EXPECT_NE(
        apiLog.find("T0001 key pair replaced, the previous pair is kept as softkey/T0001/signkeys.prev and "
                    "softkey/T0001/enckeys.prev"),
        std::string::npos)
        << apiLog;

    // Putting the previous pair back: stop the service, rename both files, start it.
    stop();
    for (const char *file : {"signkeys", "enckeys"})
        fs::rename(indexDir("T0001") / (std::string(file) + ".prev"), indexDir("T0001") / file);
    start();
    const Answer restored = post("/api/info", "{\"id\":\"T0001\"}");
    EXPECT_EQ(restored.text("signPubkey"), first.signPubkey);
    EXPECT_EQ(restored.text("encPubkey"), first.encPubkey);
}

// One client asks for new pairs of three indexes, one request at a time, while the service is
// killed at a random moment and started again, round after round. What the client saw answered
// is known; the one request in flight at the kill may have gone in or not, but only as a whole:
// afterwards each index holds the pair it had or a pair never seen before (both files new), and
// keeps as its previous pair the one it had exactly when the new pair went in.
TEST_F(KeyStore, AServiceKilledDuringGenerateKeyLeavesEveryIndexAWholePair) {
    const std::vector<std::string> indexes = {"K1", "K2", "K3"};
    std::map<std::string, PairTexts> known, knownPrevious;
    std::set<std::string> seen;  // every file text that has been in use
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> killAfterMs(0, 400);
    int newPairs = 0, keptPairs = 0;

    for (int round = 0; round < 16; ++round) {
        start();
        if (HasFatalFailure()) return;
        for (const std::string &index : indexes) {
            const PairTexts now = pairOf(index), previous = pairOf(index, ".prev");
            if (round > 0) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " " +
                             index);
                if (now == known[index]) {
                    ++keptPairs;
                    EXPECT_EQ(previous, knownPrevious[index]);
                } else {
                    ++newPairs;
                    EXPECT_TRUE(now.whole());
                    EXPECT_EQ(seen.count(now.sign), 0u) << "a signing file from another generation";
                    EXPECT_EQ(seen.count(now.enc), 0u) << "an encryption file from another generation";
                    EXPECT_EQ(previous, known[index]);
                }
                for (const std::string &name : fileNames(index))
                    EXPECT_TRUE(name == "signkeys" || name == "enckeys" || name == "signkeys.prev" ||
                                name == "enckeys.prev")
                        << name;
            }
            known[index] = now;
            knownPrevious[index] = previous;
            seen.insert(now.sign);
            seen.insert(now.enc);
        }

        // The burst; only this thread changes the known pairs while it runs.
        std::atomic<bool> stopped{false};
        std::thread client([&] {
            for (size_t i = 0; !stopped; ++i) {
                const std::string &index = indexes[i % indexes.size()];
                const PairTexts before = pairOf(index);
                try {
                    if (generate(index).status != 200) break;
                } catch (const std::exception &) {
                    break;  // the answer was cut by the kill
                }
                knownPrevious[index] = before;
                known[index] = pairOf(index);
                seen.insert(known[index].sign);
                seen.insert(known[index].enc);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
        killServer();
        stopped = true;
        client.join();
    }
    const std::string apiLog = vt::readFile(tree.file("api.log"));
    auto count = [&](const std::string &text) {
        int n = 0;
        for (size_t at = apiLog.find(text); at != std::string::npos; at = apiLog.find(text, at + 1)) ++n;
        return n;
    };
    std::printf(
        "after the kills %d indexes held a new pair and %d the pair they had; on starting, %d "
        "replacements were finished, %d dropped and %d temporary files removed (seed %u)\n",
        newPairs, keptPairs, count("unfinished key pair replacement completed"),
        count("unfinished new key pair dropped"), count("left by an interrupted write removed"), seed);
}
