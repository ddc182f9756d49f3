/*
 * Exercises LogFacility through the files it writes: each test initializes a facility on a path in
 * a fresh temporary directory, writes through writeTo or the facility's own methods, and reads the
 * file back. lines splits the file at the system's line end, and parseLine takes one line apart
 * into tag, date stamp, file, line number and message. With these helpers the tests check the line
 * format, level thresholds, message cutting and escaping, rotation, hex dumps and file handling
 * one at a time. Order matters within a test: settings given to init apply from the next line
 * written, and each line goes to whatever file the path names at that moment.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "testsupport/testsupport.h"

using vt::readFile;
using vt::TempDir;
using vt::writeFile;

namespace {

void writeTo(LogFacility &log, uint32_t level, const char *file, int line, const char *format, ...)
    VEL_PRINTF_FORMAT(5, 6);
// Packs the variadic arguments into a va_list for LogFacility::write; the declaration above names
// the format (argument 5) and its values (from 6) to VEL_PRINTF_FORMAT.
void writeTo(LogFacility &log, uint32_t level, const char *file, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log.write(level, file, line, format, args);
    va_end(args);
}

// Every line of the log file ends as text files end on this system: CR LF on Windows.
const std::string kEol(platform::kTextLineEnd);

// Splits text into lines at each kEol, without the line ends. Text that does not end with kEol
// fails the expectation and its last fragment is dropped: with kEol "\n", "a\nb" gives {"a"} and a
// failure.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find(kEol, start)) != std::string::npos; start = end + kEol.size())
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text does not end with a line end";
    return out;
}

// The fields of one log line; false when the line is not in the log's format.
struct Fields {
    // year holds only the four year digits of the date; line keeps the digits as written, leading
    // zeros included.
    std::string tag, year, file, line, message;
};

// True when text has the length of shape and every position equals shape's character, except that
// a 'd' in shape takes any digit: "2024-05" matches "dddd-dd" but "2024-5x" does not.
bool matches(std::string_view text, std::string_view shape) {  // 'd' stands for a digit
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

// The tag is everything before the first '|'. From that bar on, the line must match the stamp up
// to "FILE:[", so the year begins 7 characters after the bar, just past "|DATE:[". The file name
// runs to "]|LINE:", whose 7 characters are skipped to reach the line number; that number must be
// at least five characters long and all digits. The message is the rest after the next '|' and may
// itself contain '|'.
bool parseLine(const std::string &l, Fields &f) {
    const size_t bar = l.find('|');
    if (bar == std::string::npos) return false;
    f.tag = l.substr(0, bar);
    const std::string_view stamp = "|DATE:[dddd-dd-dd]|TIME:[dd:dd:dd]|FILE:[";
    // A line shorter than the stamp gives a shorter substring, which fails on length instead of
    // reading past the end.
    if (!matches(std::string_view(l).substr(bar, stamp.size()), stamp)) return false;
    f.year = l.substr(bar + 7, 4);
    const size_t fileStart = bar + stamp.size();
    const size_t fileEnd = l.find("]|LINE:", fileStart);
    if (fileEnd == std::string::npos) return false;
    f.file = l.substr(fileStart, fileEnd - fileStart);
    const size_t lineStart = fileEnd + 7;
    const size_t lineEnd = l.find('|', lineStart);
    if (lineEnd == std::string::npos || lineEnd - lineStart < 5) return false;
    f.line = l.substr(lineStart, lineEnd - lineStart);
    for (char ch : f.line)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    f.message = l.substr(lineEnd + 1);
    return true;
}

// dir is declared before path, so the temporary directory exists when path is built from it; each
// test gets a new directory and a LogFacility that has not been initialized.
struct LogTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("t.log").string();
    LogFacility log;
};

}  // namespace

TEST_F(LogTest, LineFormatAndFileNameCutting) {
    struct Case {
        const char *source;
        int line;
        const char *shown;
        const char *lineField;
    };
    // The shown name is the part after the last '/' or '\\', whichever comes later, so
    // "a/b\\c.cpp" gives "c.cpp". The line number is padded with zeros to five digits, and 100000
    // keeps all six.
    const Case cases[] = {
        {"src\\keys\\module", 7, "module", "00007"},
        {"/work/app/core/listener.cpp", 12345, "listener.cpp", "12345"},
        {"plain.cpp", 100000, "plain.cpp", "100000"},
        {"a/b\\c.cpp", 0, "c.cpp", "00000"},
    };
    log.init(LOG_LEVEL_ALL, path.c_str());
    // Each case writes one LOG line with the same format, so lines differ only in their file and
    // line fields.
    for (const Case &c : cases) writeTo(log, LOG_LEVEL_LOG, c.source, c.line, "value %d %s", 42, "text");

    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), std::size(cases));
    // The year in each line is compared with the local year of the current time, read through
    // platform::localTime.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ASSERT_TRUE(platform::localTime(now, &tm));
    for (size_t i = 0; i < got.size(); ++i) {
        Fields f;
        ASSERT_TRUE(parseLine(got[i], f)) << got[i];
        EXPECT_EQ(f.tag, "LOG");
        EXPECT_EQ(std::stoi(f.year), tm.tm_year + 1900);
        EXPECT_EQ(f.file, cases[i].shown);
        EXPECT_EQ(f.line, cases[i].lineField);
        EXPECT_EQ(f.message, "value 42 text");
    }
}

TEST_F(LogTest, ThresholdSelectsLevelsAndTags) {
    struct Case {
        uint32_t threshold;
        std::vector<std::string> tags;  // of levels 0..4 and an unknown level 7
    };
    const Case cases[] = {
        {0, {"ALL", "LOG", "WAR", "ERR", "FAT", "???"}},
        {1, {"LOG", "WAR", "ERR", "FAT", "???"}},
        {3, {"ERR", "FAT", "???"}},
        {5, {"???"}},
    };
    for (const Case &c : cases) {
        // Removing the file lets each case read only its own lines, while the same facility is
        // initialized again with the new threshold.
        std::filesystem::remove(path);
        log.init(c.threshold, path.c_str());
        for (uint32_t level : {0u, 1u, 2u, 3u, 4u, 7u}) writeTo(log, level, "f.cpp", 1, "m");
        std::vector<std::string> tags;
        for (const std::string &l : lines(readFile(path))) tags.push_back(l.substr(0, l.find('|')));
        EXPECT_EQ(tags, c.tags) << "threshold " << c.threshold;
    }
}

TEST_F(LogTest, NothingIsWrittenBeforeInitAndUnopenablePathsAreSkipped) {
    // Before init the threshold is 3 and there is no path, so the FAT line below goes nowhere.
    EXPECT_EQ(log.threshold(), 3u);
    writeTo(log, LOG_LEVEL_FAT, "f.cpp", 1, "before init");  // empty path: dropped, no crash
    // The parent directories do not exist and are not created. Writes and hex dumps to this path
    // leave the temporary directory empty, which countEntries checks; that also shows t.log was
    // never made.
    log.init(LOG_LEVEL_ALL, dir.file("missing/dir/t.log").string().c_str());
    writeTo(log, LOG_LEVEL_FAT, "f.cpp", 1, "unopenable");
    log.hex(LOG_LEVEL_FAT, "ab", 2);
    EXPECT_EQ(vt::countEntries(dir.path()), 0u);
}

TEST_F(LogTest, PathThatDoesNotFitTurnsTheLogOffInsteadOfNamingAnotherFile) {
    // Directory names of 40 'd' are added until the path has at least 440 characters, then a
    // 100-character leaf is appended, so the full path reaches kPathSize, as the assertion
    // confirms.
    std::filesystem::path deep = dir.path();
    while (deep.string().size() < 440) deep /= std::string(40, 'd');
    std::filesystem::create_directories(deep);
    const std::string tooLong = (deep / std::string(100, 'l')).string();
    ASSERT_GE(tooLong.size(), LogFacility::kPathSize);
    log.init(LOG_LEVEL_ALL, tooLong.c_str());
    // After this write, no file may exist under the full path or under its first kPathSize - 1
    // characters.
    writeTo(log, LOG_LEVEL_FAT, "f.cpp", 1, "nowhere");
    EXPECT_FALSE(std::filesystem::exists(tooLong));
    // Nor the name a copy cut to the bound would give.
    EXPECT_FALSE(std::filesystem::exists(tooLong.substr(0, LogFacility::kPathSize - 1)));

    // A path that fits the bound, where the system's files can have it (on Windows no path reaches
    // 260 characters), or a short one.
    std::string fits = (deep / "l").string();
    // If this system cannot open the deep path, a short path in the temporary directory is used
    // instead; probe exists only inside the if statement.
    if (platform::AppendFile probe; !probe.open(fits.c_str())) fits = (dir.path() / "l").string();
    ASSERT_LT(fits.size(), LogFacility::kPathSize);
    log.init(LOG_LEVEL_ALL, fits.c_str());
    writeTo(log, LOG_LEVEL_FAT, "f.cpp", 1, "here");
    EXPECT_EQ(lines(readFile(fits)).size(), 1u);
}

TEST_F(LogTest, LongMessageIsCutTo1023Characters) {
    log.init(LOG_LEVEL_ALL, path.c_str());
    // Of a 5000-character argument, only the first 1023 characters are kept as the message. The
    // x's hold no '|', so the text after the last bar is the whole message.
    const std::string big(5000, 'x');
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 1, "%s", big.c_str());
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(got[0].rfind('|') + 1), std::string(1023, 'x'));
}

// Text from outside cannot start a line of its own: a body with CR LF and a forged line stays on
// the line that logged it, its control characters escaped, and escapes are never cut in two.
TEST_F(LogTest, ControlCharactersAreEscapedSoOneCallWritesOneLine) {
    log.init(LOG_LEVEL_ALL, path.c_str());
    // Written raw, the CR LF inside the value would end the line and start a forged ERR line. In
    // the file they appear as the two-character escapes \r and \n, and the rest stays on the line
    // that logged it.
    const char *forged =
        "{\"id\":\"T1\r\nERR|DATE:[2026-01-01]|TIME:[00:00:00]|FILE:[x]|LINE:00001|forged\"}";
    writeTo(log, LOG_LEVEL_LOG, "f.cpp", 1, "indata %s", forged);
    // Tab becomes \t, while bell (0x07), DEL (0x7f) and ESC (0x1b) each become \x followed by two
    // hex digits.
    writeTo(log, LOG_LEVEL_LOG, "f.cpp", 2, "tab\there bell\a del\x7f esc\x1b end");
    // 1022 x's fill all but one of the 1023 characters. The newline's escape needs two, 1024 in
    // all, so it is dropped whole instead of leaving a lone backslash.
    const std::string cut = std::string(1022, 'x') + "\n";
    writeTo(log, LOG_LEVEL_LOG, "f.cpp", 3, "%s", cut.c_str());
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 3u);
    Fields f;
    ASSERT_TRUE(parseLine(got[0], f)) << got[0];
    EXPECT_EQ(f.message,
              "indata {\"id\":\"T1\\r\\nERR|DATE:[2026-01-01]|TIME:[00:00:00]|FILE:[x]|LINE:00001|forged\"}");
    ASSERT_TRUE(parseLine(got[1], f)) << got[1];
    EXPECT_EQ(f.message, "tab\\there bell\\x07 del\\x7f esc\\x1b end");
    ASSERT_TRUE(parseLine(got[2], f));
    EXPECT_EQ(f.message, std::string(1022, 'x')) << "an escape that does not fit is left out whole";
}

TEST_F(LogTest, NewFilesAndFreshFilesAfterRotationAreTheOwnersAlone) {
    // Runs only where platform::kKeepAppendFilesOpen is true. Modes are masked with perms::all,
    // and three files must each be readable and writable by the owner only: the new log file, the
    // file at the path after backupLogFile, and the ".bak" copy.
    if (!platform::kKeepAppendFilesOpen) GTEST_SKIP() << "file modes are POSIX";
    log.init(LOG_LEVEL_ALL, path.c_str());
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 1, "first");
    namespace fs = std::filesystem;
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, ownerOnly);
    backupLogFile(path.c_str());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, ownerOnly);
    EXPECT_EQ(fs::status(path + ".bak").permissions() & fs::perms::all, ownerOnly);
}

TEST_F(LogTest, DeletedFileIsRecreatedByTheNextLine) {
    log.init(LOG_LEVEL_ALL, path.c_str());
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 1, "first");
    // The file is removed between two lines, so the second line creates it again, and the file
    // then holds only that line.
    std::filesystem::remove(path);
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 2, "second");
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("second"), std::string::npos);
}

// The file stays open between lines; each line must still land in the file the path names then.
TEST_F(LogTest, FileMovedAwayOrReplacedIsLeftAloneByTheNextLine) {
    log.init(LOG_LEVEL_ALL, path.c_str());
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 1, "first");
    const std::string moved = dir.file("moved.log").string();
    // The renamed file keeps its one line, and "second" goes to a new file at the original path.
    std::filesystem::rename(path, moved);
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 2, "second");
    ASSERT_EQ(lines(readFile(moved)).size(), 1u);
    ASSERT_EQ(lines(readFile(path)).size(), 1u);
    EXPECT_NE(readFile(path).find("second"), std::string::npos);

    // Another file renamed over the path: the next line is appended to it.
    const std::string fresh = dir.file("fresh.log").string();
    writeFile(fresh, "operator's line" + kEol);
    // The file now at the path keeps its earlier line and gets "third" appended after it, while
    // the moved file still has one line.
    std::filesystem::rename(fresh, path);
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 3, "third");
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "operator's line");
    EXPECT_NE(got[1].find("third"), std::string::npos);
    EXPECT_EQ(lines(readFile(moved)).size(), 1u);
}

// Lines always go to the end of the file, also when someone else appended in between.
TEST_F(LogTest, WritersSharingTheFileNeverOverwriteEachOther) {
    LogFacility other;
    log.init(LOG_LEVEL_ALL, path.c_str());
    // Both facilities append to the same path, their writes alternating, and one line is appended
    // by hand before the last. The expected order shows that each line lands after whatever is
    // already at the end.
    other.init(LOG_LEVEL_ALL, path.c_str());
    for (int i = 0; i < 3; ++i) {
        writeTo(log, LOG_LEVEL_ERR, "a.cpp", i, "from a %d", i);
        writeTo(other, LOG_LEVEL_ERR, "b.cpp", i, "from b %d", i);
    }
    std::ofstream(path, std::ios::app | std::ios::binary) << "by hand" << kEol;
    writeTo(log, LOG_LEVEL_ERR, "a.cpp", 9, "last");
    std::vector<std::string> messages;
    for (const std::string &l : lines(readFile(path))) {
        Fields f;
        // The hand-written line has no log fields, so it is kept whole.
        messages.push_back(parseLine(l, f) ? f.message : l);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"from a 0", "from b 0", "from a 1", "from b 1", "from a 2",
                                                  "from b 2", "by hand", "last"}));
}

TEST_F(LogTest, NewSettingsTakeEffectAtTheNextLine) {
    const std::string second = dir.file("second.log").string();
    log.init(LOG_LEVEL_ALL, path.c_str());
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 1, "one");
    // Initializing again moves later lines to the second file. init with an empty path then writes
    // nothing, so path and second each still hold one line.
    log.init(LOG_LEVEL_ALL, second.c_str());
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 2, "two");
    log.init(LOG_LEVEL_ALL, "");
    writeTo(log, LOG_LEVEL_FAT, "f.cpp", 3, "nowhere");
    EXPECT_EQ(lines(readFile(path)).size(), 1u);
    const auto got = lines(readFile(second));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("two"), std::string::npos);
}

TEST_F(LogTest, RotatesAtExactly100MiBAndReplacesTheOldBackup) {
    log.init(LOG_LEVEL_ALL, path.c_str());
    const std::string backup = path + ".bak";
    writeFile(backup, "older backup\n");

    // One byte short of the limit: no rotation.
    writeFile(path, "");
    // resize_file makes a sparse file of the wanted size without writing its bytes. At kRotateSize
    // - 1 the line is appended, the backup keeps its old text and the file grows past the limit.
    std::filesystem::resize_file(path, LogFacility::kRotateSize - 1);
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 1, "below");
    EXPECT_EQ(readFile(backup), "older backup\n");
    EXPECT_GT(std::filesystem::file_size(path), static_cast<uintmax_t>(LogFacility::kRotateSize));

    // Exactly at the limit (a sparse file): moved to ".bak" before the line is written.
    std::filesystem::resize_file(path, LogFacility::kRotateSize);
    // After resizing to exactly kRotateSize, the next write moves the file to ".bak", replacing
    // the older backup, and starts a new file holding only this line.
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 2, "after rotation");
    EXPECT_EQ(std::filesystem::file_size(backup), static_cast<uintmax_t>(LogFacility::kRotateSize));
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("after rotation"), std::string::npos);

    // getFileSize gives the byte count as int32_t: here one line and its line end. For a file that
    // does not exist it gives -1.
    EXPECT_EQ(getFileSize(path.c_str()), static_cast<int32_t>(got[0].size() + kEol.size()));
    EXPECT_EQ(getFileSize(dir.file("none").string().c_str()), -1);

    // The rotated file is not written again.
    writeTo(log, LOG_LEVEL_ERR, "f.cpp", 3, "next");
    // The new file is far below the limit, so "next" is appended to it and the backup's size stays
    // the same.
    EXPECT_EQ(std::filesystem::file_size(backup), static_cast<uintmax_t>(LogFacility::kRotateSize));
    EXPECT_EQ(lines(readFile(path)).size(), 2u);
}

TEST_F(LogTest, HexDumpLinesOfSixteen) {
    log.init(LOG_LEVEL_LOG, path.c_str());
    uint8_t bytes[20];
    // The bytes wrap as uint8_t: i = 5 gives 0xf0 + 15 = 0xff, i = 6 gives 0x102, kept as 0x02,
    // and i = 16 gives 0x120, kept as 0x20.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0xf0 + i * 3);
    // Sixteen bytes fill a line, which starts with ten spaces and writes each byte as two
    // lowercase hex digits and a space; the remaining four bytes form a second line. The dump
    // below the threshold and the dump of zero bytes write nothing.
    log.hex(LOG_LEVEL_LOG, bytes, 20);
    log.hex(LOG_LEVEL_ALL, bytes, 20);  // below the threshold
    log.hex(LOG_LEVEL_LOG, bytes, 0);
    EXPECT_EQ(readFile(path), "          f0 f3 f6 f9 fc ff 02 05 08 0b 0e 11 14 17 1a 1d " + kEol +
                                  "          20 23 26 29 " + kEol);
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    log.init(LOG_LEVEL_ALL, path.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // Four threads each write 100 lines whose message ends in 200 copies of the thread's
            // own letter, 400 lines in all.
            for (int i = 0; i < 100; ++i)
                writeTo(log, LOG_LEVEL_LOG, "f.cpp", t, "thread %d line %d %s", t, i,
                        std::string(200, static_cast<char>('a' + t)).c_str());
        });
    for (auto &th : threads) th.join();
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 400u);
    Fields f;
    for (const auto &l : got) {
        ASSERT_TRUE(parseLine(l, f)) << l;
        ASSERT_EQ(f.message.size(), f.message.find(' ', 14) + 201) << l;
    }
}

TEST_F(LogTest, ProcessInstanceAndSecondInstanceAreIndependent) {
    const std::string other = dir.file("other.log").string();
    // logInit sets up the process-wide instance at ERR, so of the two VEL_LOG calls only the ERR
    // one is written to path.
    logInit(LOG_LEVEL_ERR, path.c_str());
    log.init(LOG_LEVEL_ALL, other.c_str());
    VEL_LOG(LOG_LEVEL_LOG, "not written");
    VEL_LOG(LOG_LEVEL_ERR, "written %s", "here");
    // VEL_LOG records the file and line it is called from, so the expected line is the one just
    // above; the two statements must stay adjacent.
    const int expectedLine = __LINE__ - 1;
    // The separate facility at ALL writes only to other.log, unaffected by the process instance's
    // threshold and path.
    writeTo(log, LOG_LEVEL_ALL, "x.cpp", 1, "other");

    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 1u);
    Fields f;
    ASSERT_TRUE(parseLine(got[0], f)) << got[0];
    EXPECT_EQ(f.file, "log_test.cpp");
    EXPECT_EQ(std::stoi(f.line), expectedLine);
    EXPECT_EQ(f.message, "written here");
    EXPECT_EQ(lines(readFile(other)).size(), 1u);
}
