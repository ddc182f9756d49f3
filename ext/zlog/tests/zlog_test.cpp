// The zlog stand-in: routing by level, the filter, the line shape, the handle lookup and the
// default handle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zlog/zlog.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("zlog_test_" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    // Windows keeps an open file from being removed, and the default handle stays open until the
    // process ends: what cannot go now is left behind rather than ending the test.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// putenv, which both systems have, keeps the text it is given: it must live as long as the process.
void setEnvironment(const std::string &name, const std::string &value) {
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(name + "=" + value));
    ::putenv(kept.back()->data());
}

std::vector<std::string> linesOf(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct LogDeleter {
    void operator()(z_log_t *log) const { z_log_free_log(log); }
};
using Log = std::unique_ptr<z_log_t, LogDeleter>;

struct ZLog : ::testing::Test {
    TempDir dir;
    fs::path normal = dir.path / "a.log";
    fs::path wf = dir.path / "a.log.wf";
    Log open(int level) { return Log(z_log_init(normal.string().c_str(), level)); }
    void TearDown() override { z_log_set_callback(nullptr, nullptr); }
};

z_log_t *returnContext(void *context) {
    return static_cast<z_log_t *>(context);
}

// One line taken apart: "LEVEL: YYYY-MM-DD hh:mm:ss.mmm [thread] [file:line] message".
struct Line {
    std::string level, file, line, message;
};

bool allDigits(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool parseLine(const std::string &text, Line &out) {
    const size_t colon = text.find(": ");
    if (colon == std::string::npos) return false;
    out.level = text.substr(0, colon);
    if (out.level != "DEBUG" && out.level != "NOTICE" && out.level != "ERROR" && out.level != "FATAL")
        return false;
    const std::string stamp = text.substr(colon + 2, 23);
    const char *shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (stamp.size() != 23) return false;
    for (size_t i = 0; i < 23; ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i])
            return false;
    }
    size_t pos = colon + 2 + 23;
    if (text.compare(pos, 2, " [") != 0) return false;
    const size_t threadEnd = text.find(']', pos + 2);
    if (threadEnd == std::string::npos || !allDigits(text.substr(pos + 2, threadEnd - pos - 2))) return false;
    pos = threadEnd + 1;
    if (text.compare(pos, 2, " [") != 0) return false;
    const size_t sourceEnd = text.find("] ", pos + 2);
    if (sourceEnd == std::string::npos) return false;
    const std::string source = text.substr(pos + 2, sourceEnd - pos - 2);
    const size_t sep = source.rfind(':');
    if (sep == std::string::npos) return false;
    out.file = source.substr(0, sep);
    out.line = source.substr(sep + 1);
    if (out.file.find_first_of("/\\") != std::string::npos || !allDigits(out.line)) return false;
    out.message = text.substr(sourceEnd + 2);
    return true;
}

}  // namespace

TEST_F(ZLog, LevelsGoToTheirFileAndBelowTheThresholdNowhere) {
    Log log = open(Z_LOG_NOTICE);
    ASSERT_TRUE(log);
    z_log_set_callback(returnContext, log.get());

    EXPECT_EQ(z_log_debug("x.cpp", 1, "not written %d", 1), 0);
    EXPECT_EQ(z_log_notice("x.cpp", 2, "notice %s", "n"), 0);
    EXPECT_EQ(z_log_error("x.cpp", 3, "error %d\n", 3), 0);
    EXPECT_EQ(z_log_fatal("x.cpp", 4, "fatal"), 0);

    const auto normalLines = linesOf(normal), wfLines = linesOf(wf);
    ASSERT_EQ(normalLines.size(), 1u);
    ASSERT_EQ(wfLines.size(), 2u);
    Line m;
    ASSERT_TRUE(parseLine(normalLines[0], m)) << normalLines[0];
    EXPECT_EQ(m.level, "NOTICE");
    EXPECT_EQ(m.file, "x.cpp");
    EXPECT_EQ(m.line, "2");
    EXPECT_EQ(m.message, "notice n");
    ASSERT_TRUE(parseLine(wfLines[0], m)) << wfLines[0];
    EXPECT_EQ(m.level, "ERROR");
    EXPECT_EQ(m.message, "error 3");
    ASSERT_TRUE(parseLine(wfLines[1], m)) << wfLines[1];
    EXPECT_EQ(m.level, "FATAL");

    // Everything passes at the lowest level.
    Log all(z_log_init((dir.path / "b.log").string().c_str(), Z_LOG_DEBUG));
    z_log_set_callback(returnContext, all.get());
    z_log_debug("x.cpp", 5, "debug");
    EXPECT_EQ(linesOf(dir.path / "b.log").size(), 1u);
}

TEST_F(ZLog, EveryCallIsExactlyOneLine) {
    Log log = open(Z_LOG_DEBUG);
    z_log_set_callback(returnContext, log.get());
    z_log_notice("C:\\src\\zel\\win.cpp", 10, "a\nforged line\r\nb\n\n");
    const std::string huge(3 * Z_LOG_MESSAGE_MAX, 'x');
    z_log_notice("/src/zel/posix.cpp", 11, "%s", huge.c_str());
    z_log_notice(nullptr, 12, "%s", "");

    const auto lines = linesOf(normal);
    ASSERT_EQ(lines.size(), 3u);
    Line m;
    ASSERT_TRUE(parseLine(lines[0], m)) << lines[0];
    EXPECT_EQ(m.file, "win.cpp");
    EXPECT_EQ(m.message, "a forged line  b");
    ASSERT_TRUE(parseLine(lines[1], m));
    EXPECT_EQ(m.file, "posix.cpp");
    EXPECT_EQ(m.message.size(), static_cast<size_t>(Z_LOG_MESSAGE_MAX));  // cut, not overrun
    ASSERT_TRUE(parseLine(lines[2], m));
    EXPECT_EQ(m.message, "");
}

TEST_F(ZLog, ConcurrentCallersNeverInterleaveWithinALine) {
    Log log = open(Z_LOG_DEBUG);
    z_log_set_callback(returnContext, log.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                z_log_notice("t.cpp", t, "thread %d line %d %s", t, i, "payload payload");
        });
    }
    for (auto &th : threads) th.join();
    const auto lines = linesOf(normal);
    ASSERT_EQ(lines.size(), 800u);
    for (const auto &l : lines) {
        Line parsed;
        ASSERT_TRUE(parseLine(l, parsed)) << l;
    }
}

TEST_F(ZLog, InitRefusesWhatItCannotOpen) {
    const std::string tooLong(Z_LOG_PATH_MAX + 1, 'p');
    EXPECT_EQ(z_log_init(nullptr, Z_LOG_NOTICE), nullptr);
    EXPECT_EQ(z_log_init("", Z_LOG_NOTICE), nullptr);
    EXPECT_EQ(z_log_init(tooLong.c_str(), Z_LOG_NOTICE), nullptr);
    EXPECT_EQ(z_log_init(normal.string().c_str(), -1), nullptr);
    EXPECT_EQ(z_log_init(normal.string().c_str(), Z_LOG_FATAL + 1), nullptr);
    EXPECT_EQ(z_log_init((dir.path / "missing" / "x.log").string().c_str(), Z_LOG_NOTICE), nullptr);
    EXPECT_EQ(z_log_get_fp(nullptr), nullptr);
    EXPECT_EQ(z_log_get_wf_fp(nullptr), nullptr);
    z_log_free_log(nullptr);
}

TEST_F(ZLog, TheOpenFilesAreHandedOut) {
    Log log = open(Z_LOG_NOTICE);
    ASSERT_NE(z_log_get_fp(log.get()), nullptr);
    std::fputs("through the normal file\n", z_log_get_fp(log.get()));
    std::fputs("through the wf file\n", z_log_get_wf_fp(log.get()));
    log.reset();  // freeing closes (and so flushes) both
    EXPECT_EQ(linesOf(normal), std::vector<std::string>{"through the normal file"});
    EXPECT_EQ(linesOf(wf), std::vector<std::string>{"through the wf file"});
}

// Each test runs in a process of its own, so the default handle is first opened here.
TEST_F(ZLog, WithoutACallbackTheDefaultHandleFollowsTheEnvironment) {
    const fs::path defaultPath = dir.path / "default.log";
    setEnvironment("ZLOG_PATH", defaultPath.string());
    setEnvironment("ZLOG_LEVEL", "4");

    Log log = open(Z_LOG_DEBUG);
    z_log_set_callback([](void *) -> z_log_t * { return nullptr; }, nullptr);  // no handle for this thread
    z_log_notice("d.cpp", 1, "below the default level");
    z_log_error("d.cpp", 2, "to the default wf file");
    z_log_set_callback(nullptr, nullptr);
    z_log_fatal("d.cpp", 3, "also there");

    EXPECT_TRUE(linesOf(defaultPath).empty());
    const auto lines = linesOf(fs::path(defaultPath.string() + ".wf"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("to the default wf file"), std::string::npos);
    EXPECT_NE(lines[1].find("also there"), std::string::npos);
    EXPECT_TRUE(linesOf(normal).empty());
}
