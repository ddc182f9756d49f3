/*
 * Exercises whole-file and head reads, an append-mode file, file identity through FileStatus and
 * makeDirectory. Each test runs in a directory named by the process id, made in SetUp and removed
 * with all its contents in TearDown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;

namespace {

struct FileIoTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("platform_file_io_" + std::to_string(platform::processId()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // The full path of a name inside the fixture directory, as a string for the calls that take C
    // strings.
    std::string file(const char *name) const { return (dir / name).string(); }
};

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST_F(FileIoTest, ReadsWholeFilesAndHeads) {
    std::string big;
    // Numbers joined by commas until the text passes 20000 octets, well past the 5000-octet head
    // read below.
    for (int i = 0; big.size() < 20000; ++i) big += std::to_string(i) + ',';
    std::ofstream(file("big"), std::ios::binary) << big;
    std::ofstream(file("empty"), std::ios::binary);

    // got starts stale so the checks show that each read replaces it and a failed read leaves it
    // empty.
    std::string got = "stale";
    ASSERT_TRUE(platform::readWholeFile(file("big").c_str(), got));
    EXPECT_EQ(got, big);
    ASSERT_TRUE(platform::readFileHead(file("big").c_str(), 5000, got));
    EXPECT_EQ(got, big.substr(0, 5000));
    ASSERT_TRUE(platform::readWholeFile(file("empty").c_str(), got));
    EXPECT_EQ(got, "");
    got = "stale";
    EXPECT_FALSE(platform::readWholeFile(file("missing").c_str(), got));
    EXPECT_EQ(got, "");
    EXPECT_FALSE(platform::readWholeFile(dir.string().c_str(), got));  // a directory cannot be read
    EXPECT_FALSE(platform::readWholeFile(nullptr, got));
}

TEST_F(FileIoTest, AppendFileFollowsTheEndAndKnowsItsFile) {
    const std::string p = file("a.log");
    platform::AppendFile f;
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.write("x", 1));
    ASSERT_TRUE(f.open(p.c_str()));
    ASSERT_TRUE(f.write("one\n", 4));
    // Another writer appends between the two writes; "two" still lands after "other", so each
    // write goes to the file's current end, 4 + 6 + 4 = 14 octets in all.
    std::ofstream(p, std::ios::app | std::ios::binary) << "other\n";
    ASSERT_TRUE(f.write("two\n", 4));
    EXPECT_EQ(slurp(p), "one\nother\ntwo\n");

    platform::FileStatus now;
    ASSERT_TRUE(platform::statusOfPath(p.c_str(), now));
    // A fresh status of the path matches the open file's; after the rename, a new file at the old
    // name is a different file.
    EXPECT_TRUE(now.sameFileAs(f.status()));
    EXPECT_EQ(now.size, 14);
    fs::rename(p, file("b.log"));
    EXPECT_FALSE(platform::statusOfPath(p.c_str(), now));
    std::ofstream(p) << "";
    ASSERT_TRUE(platform::statusOfPath(p.c_str(), now));
    EXPECT_FALSE(now.sameFileAs(f.status()));

    // A failed open leaves the object closed, and an empty path fails too.
    EXPECT_FALSE(f.open(file("no/such/dir").c_str()));
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.open(""));
}

TEST_F(FileIoTest, MakeDirectoryTakesAnExistingDirectoryButNotAFile) {
    const std::string sub = file("softkey");
    // makeDirectory gives 0 also when the directory already exists, but -1 for a plain file of
    // that name or a missing parent.
    EXPECT_EQ(platform::makeDirectory(sub), 0);
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_EQ(platform::makeDirectory(sub), 0);
    std::ofstream(file("plain")) << "x";
    EXPECT_EQ(platform::makeDirectory(file("plain")), -1);
    EXPECT_EQ(platform::makeDirectory(file("missing/child")), -1);
}
