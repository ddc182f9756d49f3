// Deleting a trader deletes every private key the software key store holds for it: the pair in
// use, the pair the last key generation kept, and a new pair a crash left half-way in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/key_store_layout.h"
#include "common/log.h"
#include "core/json.h"
#include "handlers/mgr_handlers.h"
#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

class DelTrader : public ::testing::Test {
  protected:
    vt::TempDir dir;
    fs::path previous = fs::current_path();

    void SetUp() override {
        fs::current_path(dir.path());
        vt::writeFile(
            "properties.conf",
            "[SERVER]\nmode=2\n[TRADER]\ntraderCount=2\ntrader1=T0001,T0001\ntrader2=T0002,T0002\n");
        logInit(LOG_LEVEL_ALL, "handlers.log");
    }
    void TearDown() override {
        logInit(LogFacility::kDefaultThreshold, "");
        fs::current_path(previous);
    }
    // Every file of the pair set, and a file of the operator's own beside them.
    static void fillIndex(const std::string &index) {
        const fs::path indexDir = keystore::indexDirectory(index);
        fs::create_directories(indexDir);
        for (const std::string &file : keystore::pairSetFiles())
            vt::writeFile(indexDir / file, "key " + file);
        vt::writeFile(indexDir / "notes.txt", "kept");
    }
    static int32_t del(int id) {
        JsonPtr request(cJSON_Parse(("{\"id\":" + std::to_string(id) + "}").c_str()));
        return mgrDelTrader(request.get(), nullptr, nullptr);
    }
};

}  // namespace

TEST_F(DelTrader, EveryFileOfThePairSetGoesAndNothingElse) {
    fillIndex("T0001");
    fillIndex("T0002");
    ASSERT_EQ(del(1), 0);
    for (const char *name :
         {"signkeys", "enckeys", "signkeys.prev", "enckeys.prev", "signkeys.new", "enckeys.new"})
        EXPECT_FALSE(fs::exists(fs::path("softkey/T0001") / name)) << name;
    EXPECT_TRUE(fs::exists("softkey/T0001/notes.txt"));
    EXPECT_EQ(vt::countEntries("softkey/T0002"), keystore::kPairSetFileCount + 1);
    const std::string log = vt::readFile("handlers.log");
    EXPECT_NE(log.find("Deleting directory: " +
                       (fs::current_path() / "softkey" / "T0001" / "enckeys.prev").string()),
              std::string::npos);
    EXPECT_EQ(log.find("Deleting directory error"), std::string::npos);
}

// A trader whose store never kept a pair: the pair in use goes, and the files it never had are no
// failures.
TEST_F(DelTrader, APairWithoutKeptOrNewFilesDeletesCleanly) {
    fs::create_directories("softkey/T0002");
    vt::writeFile("softkey/T0002/signkeys", "s");
    vt::writeFile("softkey/T0002/enckeys", "e");
    ASSERT_EQ(del(2), 0);
    EXPECT_EQ(vt::countEntries("softkey/T0002"), 0u);
    EXPECT_EQ(vt::readFile("handlers.log").find("Deleting directory error"), std::string::npos);
}
