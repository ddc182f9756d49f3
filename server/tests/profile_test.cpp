#include "config/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/append_file.h"
#include "platform/dirs.h"

#include "testsupport/testsupport.h"

using vt::readFile;
using vt::TempDir;
using vt::writeFile;

namespace {

struct ProfileTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("p.conf").string();
};

// Text with this system's line ends in place of LF: what a new file is written with (CR LF on
// Windows).
std::string textLines(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += platform::kTextLineEnd;
        else
            out += c;
    }
    return out;
}

// The system and Windows directories as the expansions give them on this system.
const std::string kSys = platform::systemDirectory();
const std::string kWin = platform::windowsDirectory();

}  // namespace

TEST_F(ProfileTest, ReadTable) {
    struct Case {
        std::string file;
        const char *section;
        const char *key;
        int32_t rc;
        std::string value;  // "abc" is the preset: left alone when the key is missing
    };
    const Case cases[] = {
        {"[SERVER]\nport = 9000 ; listening port\n", "SERVER", "port", 0, "9000 "},
        {"[SERVER]\nmode=1\n", "SERVER", "port", 0, "abc"},
        {"[LOG]\nlevel=1\n", "SERVER", "port", -1, "abc"},
        {"[s]\nport=1\n", "S", "port", -1, "abc"},
        {"#port=1\n[S]\nport=2\n", nullptr, "port", 0, "2"},
        {"[S]\n  # port=1\nport=2\n", "S", "port", 0, "2"},
        {"port=1\n[S]\nx=2\n", nullptr, "port", 0, "1"},
        {"port=1\n[S]\nx=2\n", "S", "port", 0, "abc"},
        {"[ SERVER\t]\nport=1\n", "SERVER", "port", 0, "1"},
        {"[S] trailing\nport=1\n", "S", "port", 0, "1"},
        {"[S]\nk=first\nk=second\n", "S", "k", 0, "first"},
        {"[S]\n[T]\nk=1\n", "S", "k", 0, "abc"},
        {"[S]\n[broken\nk=1\n", "S", "k", 0, "abc"},
        {"[S]\n   [T]\nk=1\n", "S", "k", 0, "abc"},
        {"[S]\nk=1\n[S]\nj=2\n", "S", "j", 0, "abc"},
        {"[S]\n  \t k \t=\t v w \t\n", "S", "k", 0, "v w"},
        {"[S]\nk=a;b;c\n", "S", "k", 0, "a"},
        {"[S]\nk=;\n", "S", "k", 0, ""},
        {"[S]\nk=\n", "S", "k", 0, ""},
        {"[S]\nk\nk2 = x\n", "S", "k", 0, "abc"},
        {"[S]\nk=a=b\n", "S", "k", 0, "a=b"},
        {"[S]\nk=1", "S", "k", 0, "1"},
        {"[S]\r\nk = a b \r\nj=2\r\n", "S", "k", 0, "a b"},
        {"[S]\r\nk = a b \r\nj=2\r\n", "S", "j", 0, "2"},
        {"[S]\x01k=1\x1fj=2\n", "S", "j", 0, "2"},
        {"[S]\n" + std::string(1023, 'a') + "j=9\nk=1\n", "S", "j", 0,
         "abc"},  // a cut line's rest is no line
        {"[S]\n" + std::string(1023, 'a') + "j=9\nk=1\n", "S", "k", 0, "1"},
        {"[S]\nk=%WINDIR%\\system32\n", "S", "k", 0, kWin + "\\system32"},
        {"[S]\nk=%(WINDOWS)%/x\n", "S", "k", 0, kWin + "/x"},
        {"[S]\nk=$WINDIR\\x.dll\n", "S", "k", 0, kWin + "\\x.dll"},
        {"[S]\nk=$SYSTEMDIR/a/b\n", "S", "k", 0, kSys + "/a/b"},
        {"[S]\nk=%(SYSTEM)%\n", "S", "k", 0, kSys},
        {"[S]\nk=%HOME%\\x\n", "S", "k", -1, "abc"},
        {"[S]\nk=$(PROGRAM)\\x\n", "S", "k", -1, "abc"},
        {"[S]\nk=%WINDIR\n", "S", "k", -1, "abc"},
        {"[S]\nk=$WINDIR\n", "S", "k", -1, "abc"},
        {"[S]\nk=x%WINDIR%\n", "S", "k", 0, "x%WINDIR%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 60) + " / " + (c.section ? c.section : "(none)") + " / " + c.key);
        writeFile(path, c.file);
        char out[kProfileValueSize] = "abc";
        EXPECT_EQ(getProfileString(path.c_str(), c.section, c.key, out, sizeof out), c.rc);
        EXPECT_EQ(std::string(out), c.value);
    }
}

TEST_F(ProfileTest, ReadFailures) {
    char out[8] = "abc";
    EXPECT_EQ(getProfileString(dir.file("missing").string().c_str(), "S", "k", out, sizeof out), -1);
    writeFile(path, "[S]\nk=1234567\nj=12345678\nw=%WINDIR%\n");
    EXPECT_EQ(getProfileString(path.c_str(), "S", "k", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "1234567");
    EXPECT_EQ(getProfileString(path.c_str(), "S", "j", out, sizeof out), -1);  // does not fit
    EXPECT_EQ(getProfileString(path.c_str(), "S", "w", out, sizeof out), -1);  // expansion does not fit
    EXPECT_EQ(std::string(out), "1234567");
    EXPECT_EQ(getProfileString(path.c_str(), "S", nullptr, out, sizeof out), -1);
    EXPECT_EQ(getProfileString(path.c_str(), "S", "k", nullptr, 0), -1);
}

TEST_F(ProfileTest, ReadInt) {
    writeFile(path, "[SERVER]\nport = 9000 ; listening port\nbig=99999999999\nneg=-12x\n[E]\n");
    struct Case {
        const char *section;
        const char *key;
        int32_t rc;
        int32_t value;
    };
    const Case cases[] = {
        {"SERVER", "port", 0, 9000}, {"SERVER", "big", 0, INT32_MAX},
        {"SERVER", "neg", 0, -12},   {"SERVER", "missing", 0, 0},
        {"E", "port", 0, 0},         {"NONE", "port", -1, 77},
    };
    for (const Case &c : cases) {
        int32_t v = 77;
        EXPECT_EQ(getProfileInt(path.c_str(), c.section, c.key, &v), c.rc) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
}

TEST_F(ProfileTest, WriteTable) {
    struct Case {
        std::string before;
        const char *section;
        const char *key;
        const char *value;
        std::string after;
    };
    const Case cases[] = {
        // Longer: the rest of the file shifts.
        {"[S]\ncount=9\n[T]\nx=1\n", "S", "count", "12", "[S]\ncount=12\n[T]\nx=1\n"},
        // Shorter: padded with spaces at the end, as an in-place rewrite leaves it.
        {"[S]\ncount=12\n[T]\nx=1\n", "S", "count", "5", "[S]\ncount=5\n[T]\nx=1\n "},
        {"[S]\nk=ab\n", "S", "k", "cd", "[S]\nk=cd\n"},
        // A rewritten line takes the plain form; the padding keeps the file's length.
        {"[S]\n  k = 1 \n", "S", "k", "2", "[S]\nk=2\n     "},
        // Trailing blanks of the rest are dropped before it is written back.
        {"[S]\nk=1\nz=1\n  ", "S", "k", "12", "[S]\nk=12\nz=1\n "},
        // Comments and other keys are kept byte for byte.
        {"[S]\n# c=1\n; x\r\nk=1\n", "S", "k", "2", "[S]\n# c=1\n; x\r\nk=2\n"},
        // A missing key goes last in its section, right before the next header.
        {"[S]\na=1\n\n[T]\nb=2\n", "S", "k", "v", "[S]\na=1\n\nk=v\n[T]\nb=2\n"},
        {"[S]\na=1\n", "S", "k", "v", "[S]\na=1\nk=v\n"},
        {"[S]\na=1\n", "T", "k", "v", "[S]\na=1\n[T]\nk=v\n"},
        // A file with no line end yet takes this system's text line ends.
        {"", "T", "k", "v", textLines("[T]\nk=v\n")},
        // A last line without its line end is ended before the append.
        {"[S]\na=1", "S", "k", "v", "[S]\na=1\nk=v\n"},
        {"[S]", "T", "k", "v", textLines("[S]\n[T]\nk=v\n")},
        // Without a section: before the first header.
        {"x=1\n[S]\n", nullptr, "y", "2", "x=1\ny=2\n[S]\n"},
        {"x=1\n", nullptr, "x", "3", "x=3\n"},
        // CR LF files keep CR LF.
        {"[S]\r\ncount=9\r\n[T]\r\n", "S", "count", "12", "[S]\r\ncount=12\r\n[T]\r\n"},
        {"[S]\r\na=1\r\n", "T", "k", "v", "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        // The same value: nothing written.
        {"[S]\nk = v \n", "S", "k", "v", "[S]\nk = v \n"},
        {"[S]\nk=v;note\n", "S", "k", "v", "[S]\nk=v;note\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before + " / " + c.key + "=" + c.value);
        writeFile(path, c.before);
        EXPECT_EQ(setProfileString(path.c_str(), c.section, c.key, c.value), 0);
        EXPECT_EQ(readFile(path), c.after);
        char out[kProfileValueSize] = {};
        EXPECT_EQ(getProfileString(path.c_str(), c.section, c.key, out, sizeof out), 0);
        EXPECT_EQ(std::string(out), c.value);
    }
    EXPECT_EQ(vt::countEntries(dir.path()), 1u);  // no temporary files left
}

TEST_F(ProfileTest, WriteCreatesAMissingFile) {
    EXPECT_EQ(setProfileString(path.c_str(), "S", "k", "v"), 0);
    EXPECT_EQ(readFile(path), textLines("[S]\nk=v\n"));
    const std::string other = dir.file("q.conf").string();
    EXPECT_EQ(setProfileInt(other.c_str(), nullptr, "n", -42), 0);
    EXPECT_EQ(readFile(other), textLines("n=-42\n"));
    EXPECT_EQ(setProfileString(dir.file("no/such/dir.conf").string().c_str(), "S", "k", "v"), -1);
}

TEST_F(ProfileTest, RefusesLineBreaksControlBytesAndOverlongLines) {
    const std::string original = "[S]\r\nk=1\r\n[T]\r\n";
    struct Case {
        const char *section;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"S", "k", "2\n[SERVER]\nport=1"},
        {"S", "k", "2\r\nmode=0"},
        {"S", "k", "a\rb"},
        {"S", "k",
         "a\x01"
         "b"},
        {"S", "k", "a\tb"},
        {"S", "k", "a\x7f"},
        {"S", "k\nx", "1"},
        {"S\n", "k", "1"},
        {"S", "k", std::string(1022, 'v')},  // "k=" and 1022 characters: 1024
        {"S", std::string(1022, 'k'), "v"},
    };
    for (const Case &c : cases) {
        writeFile(path, original);
        EXPECT_EQ(setProfileString(path.c_str(), c.section, c.key.c_str(), c.value.c_str()), -1);
        EXPECT_EQ(readFile(path), original);
    }
    EXPECT_EQ(setProfileString(path.c_str(), "S", "k", std::string(1021, 'v').c_str()), 0);  // 1023 fits
    EXPECT_EQ(setProfileString(path.c_str(), "S", nullptr, "v"), -1);
    EXPECT_EQ(setProfileString(path.c_str(), "S", "k", nullptr), -1);
    const std::string missing = dir.file("missing.conf").string();
    EXPECT_EQ(setProfileString(missing.c_str(), "S", "k", "a\nb"), -1);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// One read serves every lookup of an operation; the next operation reads the file again.
TEST_F(ProfileTest, SnapshotAnswersLikeSingleReadsOfTheFileAsItWas) {
    const std::string content =
        "top=0\n[SERVER]\nmode=2\nport = 9000 ; note\n[TRADER]\ntraderCount=1\ntrader1=T1,7\n";
    writeFile(path, content);
    const ProfileSnapshot snap(path.c_str());
    struct Case {
        const char *section, *key;
    };
    const Case cases[] = {{"SERVER", "mode"}, {"SERVER", "port"},    {"TRADER", "trader1"},
                          {nullptr, "top"},   {"TRADER", "missing"}, {"NONE", "mode"}};
    for (const Case &c : cases) {
        char fromSnap[64] = "abc", fromFile[64] = "abc";
        EXPECT_EQ(snap.getString(c.section, c.key, fromSnap, sizeof fromSnap),
                  getProfileString(path.c_str(), c.section, c.key, fromFile, sizeof fromFile))
            << c.key;
        EXPECT_STREQ(fromSnap, fromFile) << c.key;
    }

    // A change after the read is not in the snapshot, and is in every later read.
    writeFile(path, "[SERVER]\nmode=0\n");
    int32_t mode = -1;
    ASSERT_EQ(snap.getInt("SERVER", "mode", &mode), 0);
    EXPECT_EQ(mode, 2);
    ASSERT_EQ(getProfileInt(path.c_str(), "SERVER", "mode", &mode), 0);
    EXPECT_EQ(mode, 0);

    const ProfileSnapshot missing(dir.file("none.conf").string().c_str());
    char out[8] = "abc";
    EXPECT_EQ(missing.getString(nullptr, "top", out, sizeof out), -1);
    EXPECT_EQ(missing.getInt("SERVER", "mode", &mode), -1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(mode, 0);
}

// Several values written as one replacement: all of them, in order, each as a single write would
// set it; or, when one cannot be written, none.
TEST_F(ProfileTest, SeveralValuesAreWrittenAllOrNone) {
    const std::string original = "[L]\r\ncount=2\r\nitem1=a\r\nitem2=b\r\n[M]\r\nx=1\r\n";
    writeFile(path, original);
    const ProfileEntry shift[] = {{"item1", "b"}, {"item2", ""}, {"count", "1"}};
    ASSERT_EQ(setProfileStrings(path.c_str(), "L", shift), 0);
    std::string oneByOne = dir.file("one.conf").string();
    writeFile(oneByOne, original);
    for (const ProfileEntry &e : shift) ASSERT_EQ(setProfileString(oneByOne.c_str(), "L", e.key, e.value), 0);
    EXPECT_EQ(readFile(path), readFile(oneByOne));
    // As a rewrite in place leaves it: the shorter line padded with a space at the end.
    EXPECT_EQ(readFile(path), "[L]\r\ncount=1\r\nitem1=b\r\nitem2=\r\n[M]\r\nx=1\r\n ");

    const std::string before = readFile(path);
    const ProfileEntry spoiled[] = {{"item1", "c"}, {"item2", "d\ne=f"}, {"count", "2"}};
    EXPECT_EQ(setProfileStrings(path.c_str(), "L", spoiled), -1);
    EXPECT_EQ(readFile(path), before);

    const ProfileEntry created[] = {{"n", "1"}, {"item1", "x"}};
    const std::string fresh = dir.file("fresh.conf").string();
    ASSERT_EQ(setProfileStrings(fresh.c_str(), "L", created), 0);
    EXPECT_EQ(readFile(fresh), textLines("[L]\nn=1\nitem1=x\n"));
}

// A value reads back as written exactly when a write and a read of it agree; the test is the
// reader's own reading of values, tried on the values that the reader changes.
TEST_F(ProfileTest, AValueReadsBackWhenTheReaderLeavesItAsWritten) {
    for (const std::string value : {"T0001,1", "a$b,c", "a%b%,c", "#x,1", "[x],1", "x=y,1", "\xD5\xFD,1", ""})
        EXPECT_TRUE(profileValueReadsBack(value)) << value;
    for (const std::string &value :
         {std::string("%HOME%x,1"), std::string("$abc,1"), std::string("$HOME\\x,1"),
          std::string("%WINDIR%x,1"), std::string("$WINDIR/x,1"), std::string("%x"), std::string(" T,1"),
          std::string("T,1 "), std::string("T\t,1"), std::string("T,1;note"), std::string("T;,1"),
          std::string("a\nb"), std::string("a\x7f"), std::string(1024, 'v')})
        EXPECT_FALSE(profileValueReadsBack(value)) << value;
    // And the reader agrees: every value written and read back comes back as itself exactly when
    // it is said to.
    for (const std::string value : {"T0001,1", "%WINDIR%x,1", " T,1", "T,1;note", "$abc,1", "a%b%,c"}) {
        writeFile(path, "[S]\n");
        ASSERT_EQ(setProfileString(path.c_str(), "S", "k", value.c_str()), 0) << value;
        char out[kProfileValueSize] = {};
        const bool same = getProfileString(path.c_str(), "S", "k", out, sizeof out) == 0 && value == out;
        EXPECT_EQ(same, profileValueReadsBack(value)) << value;
    }
}
