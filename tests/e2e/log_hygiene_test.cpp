// The service's logs as a sender cannot shape them and as only their owner may read them: text
// from outside writes no line of its own, the files are the owner's alone, and the temporary files
// of a settings write cut short are gone once the service has started.
#include <filesystem>
#include <sstream>
#include <string>

#include "service_fixture.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct LogHygiene : ServiceTest {};

const char kForged[] = "ERR|DATE:[2000-01-01]|TIME:[00:00:00]|FILE:[forged.cpp]|LINE:00001|forged";

}  // namespace

TEST_F(LogHygiene, ABodyWithLineBreaksWritesNoLineOfTheSenders) {
    start();
    softTrader("T0001");
    const std::string sep = "\r\n";
    // Line breaks in the body itself (JSON whitespace), in a string value, and in a header value
    // the service logs.
    const std::string body =
        "{\"id\":\"T0001\"," + sep + kForged + sep + "\"data\":\"x\r\n" + kForged + "\"}";
    const std::string inString = "{\"id\":\"T0001\",\"data\":\"x\\r\\n" + std::string(kForged) + "\"}";
    raw(vt::httpRequest("POST", "/api/sign", body));
    EXPECT_EQ(post("/api/sign", inString).status, 200);
    EXPECT_EQ(post("/api/info", "{\"id\":\"T\\n" + std::string(kForged) + "\"}").status, 400);
    raw("GET /mgr/mode HTTP/1.1\r\nHost: evil\r\n\r\n");

    std::istringstream in(log());
    size_t lines = 0, mentions = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_FALSE(line.starts_with(kForged)) << line;
        mentions += line.find("forged.cpp") != std::string::npos;
        const std::string tag = line.substr(0, 4);
        EXPECT_TRUE(tag == "ALL|" || tag == "LOG|" || tag == "WAR|" || tag == "ERR|" || tag == "FAT|")
            << line;
    }
    EXPECT_GT(lines, 0u);
    EXPECT_GE(mentions, 1u) << "the sender's text is logged, escaped, on the service's line";
}

TEST_F(LogHygiene, LogFilesAreTheOwnersAlone) {
    start();
    softTrader("T0001");
    EXPECT_EQ(post("/api/info", "{\"id\":\"../x\"}").status, 400);  // the adapter logs its refusal
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    for (const char *name : {"velserver.log", "api.log"}) {
        ASSERT_TRUE(fs::exists(tree.file(name))) << name;
        EXPECT_EQ(fs::status(tree.file(name)).permissions() & fs::perms::all, ownerOnly) << name;
    }
}

TEST_F(LogHygiene, TemporaryFilesOfAnInterruptedSettingsWriteAreRemovedAtStartUp) {
    const std::string cutList = "[TRADER]\ntraderCount=3\ntrader1=A,1\n";
    for (const char *name : {"properties.conf.Ab12Cd", "alarms.conf.x9Y8z7"})
        vt::writeFile(tree.file(name), cutList);
    // Not the writer's names: left alone.
    for (const char *name : {"properties.conf.old", "properties.conf.Ab12C", "alarms.conf.Ab-2Cd"})
        vt::writeFile(tree.file(name), cutList);
    start();
    EXPECT_FALSE(fs::exists(tree.file("properties.conf.Ab12Cd")));
    EXPECT_FALSE(fs::exists(tree.file("alarms.conf.x9Y8z7")));
    for (const char *name : {"properties.conf.old", "properties.conf.Ab12C", "alarms.conf.Ab-2Cd"})
        EXPECT_TRUE(fs::exists(tree.file(name))) << name;
    EXPECT_TRUE(logHas("properties.conf.Ab12Cd left by an interrupted write removed"));
    EXPECT_EQ(get("/mgr/trader").status, 200);
}
