// The per-thread log exports: paths, levels, and where the library's own lines go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "testsupport/testsupport.h"
#include "vel_api.h"

namespace {

// Runs the test in a fresh working directory, so that relative log paths land there.
class InTempDir : public ::testing::Test {
  protected:
    // The old directory is saved before switching, so TearDown can go back to it. dir_ already
    // exists here because members are built before SetUp.
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Restores the working directory for the tests that follow, since these tests create their
    // logs by relative path.
    void TearDown() override { std::filesystem::current_path(old_); }
    vt::TempDir dir_;
    std::filesystem::path old_;
};

// One DEBUG line (a service created without callbacks) and one ERROR line (a null session).
void logOneOfEach() {
    vel_service_t *service = vel_service_create(nullptr, nullptr);
    vel_service_destroy(service);
    // The return value is ignored; only the ERROR line that the call logs matters here.
    vel_session_get_port(nullptr);
}

bool has(const std::string &file, const std::string &text) {
    // A missing file gives false before readFile is called.
    return std::filesystem::exists(file) && vt::readFile(file).find(text) != std::string::npos;
}

constexpr const char *kDebugLine = "DEBUG: ";
constexpr const char *kDebugText = "vel_service_create:param svr_callbacks is null";
constexpr const char *kErrorText = "vel_session_get_port:ptr is NULL";

TEST_F(InTempDir, SafeLoggerWritesNormalAndWarningFilesOfItsThread) {
    // A null directory makes the library use "./", as the getters below show.
    vel_log_t *log = vel_mthread_log_create(nullptr, "a.log", VEL_LOG_DEBUG);
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(vel_mthread_log_get_dir(log), "./");
    EXPECT_STREQ(vel_mthread_log_get_name(log), "a.log");
    EXPECT_STREQ(vel_mthread_log_get_path(log), "./a.log");
    EXPECT_EQ(vel_mthread_link_log_get_path(log), nullptr) << "a SafeLogger handle holds no Logger";
    logOneOfEach();
    std::thread([] { vel_session_get_port(nullptr); }).join();  // another thread: not ours

    // The DEBUG line reaches a.log, but the ERROR line reaches only a.log.wf, so lines are split
    // between the two files by level.
    EXPECT_TRUE(has("a.log", kDebugLine));
    EXPECT_TRUE(has("a.log", kDebugText));
    EXPECT_FALSE(has("a.log", kErrorText));
    EXPECT_TRUE(has("a.log.wf", std::string("ERROR: ")));
    EXPECT_TRUE(has("a.log.wf", kErrorText));
    // find equal to rfind means kErrorText occurs exactly once in a.log.wf, so the error from the
    // second thread did not reach this thread's logger.
    EXPECT_EQ(vt::readFile("a.log.wf").find(kErrorText), vt::readFile("a.log.wf").rfind(kErrorText));

    // 4 is not a level: refused, and the old level stays.
    EXPECT_EQ(vel_mthread_log_set_level(log, 4), -1);
    // The refusal is itself logged, and it goes to the warning file.
    EXPECT_TRUE(has("a.log.wf", "SafeLogger::setLevel input level[4] invalid"));
    logOneOfEach();
    const std::string normal = vt::readFile("a.log");
    size_t debugLines = 0;
    for (size_t at = normal.find(kDebugText); at != std::string::npos; at = normal.find(kDebugText, at + 1))
        ++debugLines;
    // Two DEBUG lines, one for each logOneOfEach call so far, show that the level stayed at debug
    // after the refused change.
    EXPECT_EQ(debugLines, 2u);

    // 64 is: debug lines stop, errors go on.
    EXPECT_EQ(vel_mthread_log_set_level(log, 64), 0);
    const std::string before = vt::readFile("a.log");
    logOneOfEach();
    // a.log is unchanged byte for byte, so at level 64 nothing at all reaches the normal file.
    EXPECT_EQ(vt::readFile("a.log"), before);
    size_t errorLines = 0;
    const std::string wf = vt::readFile("a.log.wf");
    for (size_t at = wf.find(kErrorText); at != std::string::npos; at = wf.find(kErrorText, at + 1))
        ++errorLines;
    // There are three errors, from the calls at this test's first, second and third logOneOfEach.
    // The setLevel refusal has a different text and is not counted.
    EXPECT_EQ(errorLines, 3u);
    EXPECT_EQ(vel_mthread_log_destroy(log), 0);

    // Without a logger the thread writes nowhere.
    logOneOfEach();
    // The file is compared with before, not searched for a text, so any write after the destroy
    // would show.
    EXPECT_EQ(vt::readFile("a.log"), before);
}

TEST_F(InTempDir, PathsJoinDirectoryAndName) {
    std::filesystem::create_directory("logs");
    // No trailing slash is given here, and the getters show that one is added, giving "logs/".
    vel_log_t *log = vel_mthread_log_create("logs", "a.log", VEL_LOG_NOTICE);
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(vel_mthread_log_get_dir(log), "logs/");
    EXPECT_STREQ(vel_mthread_log_get_path(log), "logs/a.log");
    EXPECT_EQ(vel_mthread_log_destroy(log), 0);
    // Both files exist after destroy even though nothing was logged in between.
    EXPECT_TRUE(std::filesystem::exists("logs/a.log"));
    EXPECT_TRUE(std::filesystem::exists("logs/a.log.wf"));

    // Both kinds of logger refuse a null name and return null instead of a handle.
    EXPECT_EQ(vel_mthread_log_create("logs", nullptr, 1), nullptr);
    EXPECT_EQ(vel_mthread_link_log_create("logs", nullptr, 1), nullptr);
    // When the directory already ends in a slash, it is kept as is and not doubled.
    vel_log_t *link = vel_mthread_link_log_create("logs/", "b.log", VEL_LOG_DEBUG);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(vel_mthread_link_log_get_dir(link), "logs/");
    EXPECT_STREQ(vel_mthread_link_log_get_name(link), "b.log");
    EXPECT_STREQ(vel_mthread_link_log_get_path(link), "logs/b.log");
    EXPECT_EQ(vel_mthread_log_get_name(link), nullptr) << "a Logger handle holds no SafeLogger";
    EXPECT_EQ(vel_mthread_link_log_destroy(link), 0);
}

TEST_F(InTempDir, LinkLoggerWritesEveryLevelToOneFile) {
    vel_log_t *log = vel_mthread_link_log_create(nullptr, "b.log", VEL_LOG_DEBUG);
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(vel_mthread_link_log_get_path(log), "./b.log");
    logOneOfEach();
    EXPECT_TRUE(has("b.log", kDebugText));
    EXPECT_TRUE(has("b.log", kErrorText));
    // The link logger writes both levels into b.log and makes no .wf file.
    EXPECT_FALSE(std::filesystem::exists("b.log.wf"));

    EXPECT_EQ(vel_mthread_link_log_set_level(log, 4), -1);
    EXPECT_TRUE(has("b.log", "Logger::setLevel input level[4] invalid"));
    EXPECT_EQ(vel_mthread_link_log_set_level(log, 64), 0);
    const std::string before = vt::readFile("b.log");
    // This repeats only the DEBUG half of logOneOfEach, so an ERROR line cannot change the file.
    vel_service_destroy(vel_service_create(nullptr, nullptr));
    EXPECT_EQ(vt::readFile("b.log"), before) << "debug lines are below 64";
    vel_session_get_port(nullptr);
    // At level 64 the null-session error still appears, so the file grows.
    EXPECT_GT(vt::readFile("b.log").size(), before.size());
    EXPECT_EQ(vel_mthread_link_log_destroy(log), 0);
}

TEST_F(InTempDir, EmptyNameMakesALoggerWithoutFile) {
    testing::internal::CaptureStdout();
    // An empty name still gives a handle, but one without a file, and the refusal is printed to
    // standard output.
    vel_log_t *log = vel_mthread_log_create(nullptr, "", VEL_LOG_DEBUG);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(log, nullptr);
    EXPECT_NE(out.find("NOTICE:log fileName can't be empty"), std::string::npos);
    // Setting a level on the fileless logger fails with -1, even for a valid level.
    EXPECT_EQ(vel_mthread_log_set_level(log, VEL_LOG_ERROR), -1);
    EXPECT_EQ(vel_mthread_log_destroy(log), 0);
    // Nothing at all is left in the working directory.
    EXPECT_TRUE(vt::countEntries(".") == 0);
}

}  // namespace
