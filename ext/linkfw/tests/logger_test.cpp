// The framework's per-thread loggers and kivo_log's routing.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "linkfw/kivo_logger.h"
#include "testsupport/testsupport.h"

namespace {

// Passes the caller's file and line, so each line carries a "[logger_test.cpp:" position prefix.
#define LOG_AT(level, name, ...) kivo_log(level, name, __FILE__, __LINE__, __VA_ARGS__)

// Level 4, an empty path and a path under a missing directory are refused with -1. With a NOTICE
// threshold the DEBUG line is filtered out while NOTICE and ERROR lines are written.
TEST(KivoLogger, ThreadLoggerWritesLinesAtOrAboveItsLevel) {
    vt::TempDir dir;
    const std::string path = dir.file("thread.log").string();
    EXPECT_EQ(kivo_logger_init_thread(path.c_str(), 4), -1) << "4 is not a level";
    EXPECT_EQ(kivo_logger_init_thread("", 1), -1);
    EXPECT_EQ(kivo_logger_init_thread((dir.path() / "missing" / "x").string().c_str(), 1), -1);
    ASSERT_EQ(kivo_logger_init_thread(path.c_str(), KIVO_LOG_NOTICE), 0);
    LOG_AT(KIVO_LOG_DEBUG, "DEBUG", "hidden %d", 1);
    LOG_AT(KIVO_LOG_NOTICE, "NOTICE", "shown %d", 2);
    // The embedded newline is expected back as a space, keeping each record on one line.
    LOG_AT(KIVO_LOG_ERROR, "ERROR", "two\nlines");
    // Another thread without a logger of its own writes nowhere.
    std::thread([] { LOG_AT(KIVO_LOG_ERROR, "ERROR", "other thread"); }).join();
    // Once the thread's logger is destroyed, further calls on this thread write nothing.
    kivo_logger_destory_thread();
    LOG_AT(KIVO_LOG_ERROR, "ERROR", "after destroy");

    const std::string text = vt::readFile(path);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("NOTICE: "), std::string::npos);
    EXPECT_NE(text.find("[logger_test.cpp:"), std::string::npos);
    EXPECT_NE(text.find("] shown 2\n"), std::string::npos);
    EXPECT_NE(text.find("ERROR: "), std::string::npos);
    EXPECT_NE(text.find("two lines\n"), std::string::npos);
    EXPECT_EQ(text.find("other thread"), std::string::npos);
    EXPECT_EQ(text.find("after destroy"), std::string::npos);
}

// kivo_logger_init refuses level 5 and a null stream. The normal logger takes TRACE but not
// WARNING; the .wf logger takes WARNING and FATAL but not TRACE, so records split by level across
// the two files.
TEST(KivoLogger, NormalAndWarningLoggersSplitByLevel) {
    vt::TempDir dir;
    FILE *normal = std::fopen(dir.file("n.log").string().c_str(), "a");
    FILE *wf = std::fopen(dir.file("n.log.wf").string().c_str(), "a");
    ASSERT_TRUE(normal && wf);
    EXPECT_EQ(kivo_logger_init(normal, 5), nullptr);
    EXPECT_EQ(kivo_logger_init(nullptr, 1), nullptr);
    kivo_logger_t *n = kivo_logger_init(normal, KIVO_LOG_TRACE);
    kivo_logger_t *w = kivo_logger_init(wf, KIVO_LOG_TRACE);
    kivo_logger_set_tls_logger(n);
    kivo_logger_set_tls_logger_wf(w);
    EXPECT_EQ(kivo_logger_get_tls_logger(), n);
    EXPECT_EQ(kivo_logger_get_tls_logger_wf(), w);
    LOG_AT(KIVO_LOG_DEBUG, "DEBUG", "below");
    LOG_AT(KIVO_LOG_TRACE, "TRACE", "trace line");
    LOG_AT(KIVO_LOG_WARNING, "WARNING", "warning line");
    LOG_AT(KIVO_LOG_FATAL, "FATAL", "fatal line");
    // Both thread-local slots are cleared before the loggers are freed, so this thread holds no
    // pointer to a freed logger.
    kivo_logger_set_tls_logger(nullptr);
    kivo_logger_set_tls_logger_wf(nullptr);
    kivo_logger_free(n);
    kivo_logger_free(w);
    // The test opened these streams and closes them itself, after the loggers are freed.
    std::fclose(normal);
    std::fclose(wf);

    const std::string normalText = vt::readFile(dir.file("n.log"));
    const std::string wfText = vt::readFile(dir.file("n.log.wf"));
    EXPECT_EQ(normalText.find("below"), std::string::npos);
    EXPECT_NE(normalText.find("TRACE: "), std::string::npos);
    EXPECT_EQ(normalText.find("warning line"), std::string::npos);
    EXPECT_NE(wfText.find("WARNING: "), std::string::npos);
    EXPECT_NE(wfText.find("fatal line"), std::string::npos);
    EXPECT_EQ(wfText.find("trace line"), std::string::npos);
}

// Exactly 1, 2, 3, 64, 65 and 66 are valid; each neighbour, including 0 and -1, is refused.
TEST(KivoLogger, LevelsAreTheSixOfTheScale) {
    for (int level : {1, 2, 3, 64, 65, 66}) EXPECT_EQ(kivo_log_level_valid(level), 1) << level;
    for (int level : {0, 4, 5, 63, 67, -1}) EXPECT_EQ(kivo_log_level_valid(level), 0) << level;
}

}  // namespace
