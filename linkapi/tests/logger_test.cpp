// The logger classes beneath the log exports.
#include <gtest/gtest.h>

#include "log.h"
#include "logger.h"
#include "testsupport/testsupport.h"

namespace {

using vellink::SafeLogger;

TEST(LogPath, DirectoryAndName) {
    struct Case {
        const char *dir, *name, *path;
    };
    // A null or empty directory becomes "./". A directory without a trailing slash gets one, and
    // one that ends in a slash is used as is.
    const Case cases[] = {{nullptr, "a.log", "./a.log"},
                          {"", "a.log", "./a.log"},
                          {"logs", "a.log", "logs/a.log"},
                          {"/var/log/", "x", "/var/log/x"}};
    for (const Case &c : cases) {
        const auto p = vellink::buildLogPath(c.dir, c.name);
        EXPECT_TRUE(p.valid);
        EXPECT_EQ(p.path, c.path);
    }
    testing::internal::CaptureStdout();
    // An empty name makes the path invalid and prints a NOTICE line to stdout, not to any log
    // file.
    EXPECT_FALSE(vellink::buildLogPath("logs", "").valid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NOTICE:log fileName can't be empty\n");
}

TEST(LogLevel, ConvertsToTheLibzlogScale) {
    // The six accepted levels map in order to 0 through 5. The value 4 lies between 3 and 64 and
    // is rejected with -1.
    const int table[][2] = {{1, 0}, {2, 1}, {3, 2}, {64, 3}, {65, 4}, {66, 5}};
    for (const auto &row : table) EXPECT_EQ(vellink::safeLoggerLevelConvert(row[0]), row[1]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vellink::safeLoggerLevelConvert(4), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SafeLogger::safeLoggerLevelConvert level invalid\n");
}

TEST(SafeLogger, ASecondLoggerOnTheThreadOutlivesTheFirst) {
    vt::TempDir dir;
    // Two loggers on one thread. After the first is reset, the LOG_ macros below still reach the
    // second one's files.
    auto first = std::make_unique<SafeLogger>(dir.path().string().c_str(), "first.log", 1);
    auto second = std::make_unique<SafeLogger>(dir.path().string().c_str(), "second.log", 1);
    first.reset();  // frees only what the first made
    LOG_ERROR("after the first went");
    LOG_DEBUG("debug after the first went");
    second.reset();
    EXPECT_NE(vt::readFile(dir.file("second.log.wf")).find("after the first went"), std::string::npos);
    EXPECT_NE(vt::readFile(dir.file("second.log")).find("debug after the first went"), std::string::npos);
    // Nothing written after the reset reaches first.log.
    EXPECT_EQ(vt::readFile(dir.file("first.log")).find("after the first went"), std::string::npos);
}

TEST(SafeLogger, InvalidLevelAtCreationLeavesItWithoutFiles) {
    vt::TempDir dir;
    testing::internal::CaptureStdout();
    // Level 4 makes initialisation fail. The constructor reports this on stdout and creates no
    // files, yet the object can still be used.
    SafeLogger logger(dir.path().string().c_str(), "x.log", 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SafeLogger::kivoWithSafeLogInit safeLoggerLevelConvert failed, level[4]"),
              std::string::npos);
    EXPECT_NE(out.find("ERROR:SafeLogger::SafeLogger kivoWithSafeLogInit failed"), std::string::npos);
    EXPECT_EQ(vt::countEntries(dir.path()), 0u);
    // A valid level later brings the files.
    EXPECT_EQ(logger.setLevel(3), 0);
    EXPECT_EQ(logger.level(), 3);
    EXPECT_EQ(vt::countEntries(dir.path()), 2u);
}

}  // namespace
