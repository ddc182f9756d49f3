/*
 * Checks the properties.conf list store: appending numbered entries under a section with its count
 * key, deleting them, refusing fields that would not read back as written, finding a trader's key
 * index by SERVER/mode, reading the cipher device list, and an alarm history that keeps the newest
 * twenty. Each test starts from kProperties written to a fresh temporary file. Refusals are
 * checked by comparing the whole file, so a failing call is shown to have written nothing at all.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "config/profile.h"
#include "testsupport/testsupport.h"

using vt::readFile;
using vt::TempDir;
using vt::writeFile;

namespace {

// Every list starts empty with its count at 0, and the mode starts at 0.
const std::string kProperties =
    "[LOG]\nlevel=1\npath=server.log\n"
    "[SERVER]\nport=8090\nmode=0\n"
    "[TRADER]\ntraderCount=0\n"
    "[CDEV]\nmanufacturer=zel\ncdevCount=0\n";

struct StoreTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("properties.conf").string();
    void SetUp() override { writeFile(path, kProperties); }

    // out starts as "<missing>", so a read that left it untouched would show. A successful read of
    // an emptied key gives "".
    std::string get(const char *section, const char *key) {
        char out[kProfileValueSize] = "<missing>";
        EXPECT_EQ(getProfileString(path.c_str(), section, key, out, sizeof out), 0);
        return out;
    }
    void setMode(int mode) { ASSERT_EQ(setProfileInt(path.c_str(), "SERVER", "mode", mode), 0); }
};

}  // namespace

// Each entry is stored as "name,index" under traderN, where N is the new count.
TEST_F(StoreTest, AddTraderToEmptyList) {
    ASSERT_EQ(configAddTrader(path.c_str(), "T0001", "1"), 0);
    EXPECT_EQ(get("TRADER", "traderCount"), "1");
    EXPECT_EQ(get("TRADER", "trader1"), "T0001,1");
    ASSERT_EQ(configAddTrader(path.c_str(), "T0002", "k2"), 0);
    EXPECT_EQ(get("TRADER", "traderCount"), "2");
    EXPECT_EQ(get("TRADER", "trader2"), "T0002,k2");
}

// Without the list's section, or with no file at all, adding returns 1. The file stays byte for
// byte as it was, and no file is created.
TEST_F(StoreTest, AddWithoutTheSectionFailsAndWritesNothing) {
    const std::string noLists = "[SERVER]\nmode=0\n";
    writeFile(path, noLists);
    EXPECT_EQ(configAddTrader(path.c_str(), "T0001", "1"), 1);
    EXPECT_EQ(configAddCdev(path.c_str(), "10.0.0.1", 8008, 1), 1);
    EXPECT_EQ(
        configAddItem(dir.file("missing.conf").string().c_str(), "TRADER", "traderCount", "trader", "a,b"),
        1);
    EXPECT_EQ(readFile(path), noLists);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.conf")));
}

// Each row is refused with 5 before anything is written: a field of 32 characters, an empty field,
// a comma, a newline, a '%...%' or leading '$' form, a leading or trailing space, ';' or a tab. 31
// characters in both fields is still accepted.
TEST_F(StoreTest, MalformedFieldsAreRefusedBeforeWriting) {
    const std::string s31(31, 's'), s32(32, 's');
    struct Case {
        std::string name, index;
        int32_t rc;
    };
    const Case traders[] = {
        {s32, "1", 5},
        {"T", s32, 5},
        {"T,victim", "1", 5},
        {"T", "1,2", 5},
        {"", "1", 5},
        {"T", "", 5},
        {"T\n[SERVER]", "1", 5},
        // Names the list would not read back as written, which would make the whole list unreadable
        // or name someone else.
        {"%HOME%x", "1", 5},
        {"$abc", "1", 5},
        {"%WINDIR%x", "1", 5},
        {" T", "1", 5},
        {"T", "1 ", 5},
        {"T;x", "1", 5},
        {"T", "1;x", 5},
        {"T\tx", "1", 5},
    };
    for (const Case &c : traders)
        EXPECT_EQ(configAddTrader(path.c_str(), c.name.c_str(), c.index.c_str()), c.rc)
            << c.name << "/" << c.index;
    // An address of 16 characters, or one followed by a comma, is refused. The 15-character form
    // below passes and is stored as "address,port,flag".
    EXPECT_EQ(configAddCdev(path.c_str(), "192.168.100.1000", 8008, 1), 5);  // 16 characters
    EXPECT_EQ(configAddCdev(path.c_str(), "1.2.3.4,9", 8008, 1), 5);
    EXPECT_EQ(readFile(path), kProperties);

    EXPECT_EQ(configAddTrader(path.c_str(), s31.c_str(), s31.c_str()), 0);
    EXPECT_EQ(configAddCdev(path.c_str(), "192.168.100.100", 8008, 1), 0);
    EXPECT_EQ(get("CDEV", "cdev1"), "192.168.100.100,8008,1");
}

// Deleting position 1 moves each later entry down one place and leaves the last key empty instead
// of removing it. The count drops to 2, so the next append goes to position 3, over the emptied
// key.
TEST_F(StoreTest, DeleteFirstOfThree) {
    for (const char *name : {"A", "B", "C"}) ASSERT_EQ(configAddTrader(path.c_str(), name, "1"), 0);
    ASSERT_EQ(configDelTrader(path.c_str(), 1), 0);
    EXPECT_EQ(get("TRADER", "traderCount"), "2");
    EXPECT_EQ(get("TRADER", "trader1"), "B,1");
    EXPECT_EQ(get("TRADER", "trader2"), "C,1");
    EXPECT_EQ(get("TRADER", "trader3"), "");
    // The next append overwrites the emptied key.
    ASSERT_EQ(configAddTrader(path.c_str(), "D", "4"), 0);
    EXPECT_EQ(get("TRADER", "trader3"), "D,4");
}

TEST_F(StoreTest, DeletePositionOutsideTheListChangesNothing) {
    ASSERT_EQ(configAddCdev(path.c_str(), "10.0.0.1", 8008, 1), 0);
    ASSERT_EQ(configAddCdev(path.c_str(), "10.0.0.2", 8008, 0), 0);
    const std::string before = readFile(path);
    // Positions start at 1 and are checked against the count. 0, -1, count + 1 and INT32_MAX each
    // return 1 and leave the file unchanged.
    for (int32_t position : {0, -1, 3, INT32_MAX})
        EXPECT_EQ(configDelCdev(path.c_str(), position), 1) << position;
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(configDelCdev(path.c_str(), 2), 0);
    EXPECT_EQ(get("CDEV", "cdevCount"), "1");
    EXPECT_EQ(get("CDEV", "cdev1"), "10.0.0.1,8008,1");
}

TEST_F(StoreTest, TraderIndexByMode) {
    ASSERT_EQ(configAddTrader(path.c_str(), "T0001", "1"), 0);
    ASSERT_EQ(configAddTrader(path.c_str(), "T0002", "key2"), 0);
    ASSERT_EQ(configAddItem(path.c_str(), "TRADER", "traderCount", "trader", "T0003"), 0);  // no index
    struct Case {
        int mode;
        const char *id;
        int32_t rc;
        const char *index;
    };
    // In modes 0 and 1 the id is looked up in the list. The match is case-sensitive, so "t0001"
    // returns 10, and an entry without an index returns 1. In mode 2 every id is its own index,
    // whether listed or not.
    const Case cases[] = {
        {0, "T0001", 0, "1"}, {0, "T0002", 0, "key2"},  {1, "T0002", 0, "key2"},    {0, "t0001", 10, ""},
        {0, "T0003", 1, ""},  {2, "T0001", 0, "T0001"}, {2, "anyone", 0, "anyone"},
    };
    for (const Case &c : cases) {
        setMode(c.mode);
        char out[kProfileValueSize] = {};
        EXPECT_EQ(getTraderIndex(path.c_str(), c.id, out, sizeof out), c.rc) << c.mode << " " << c.id;
        EXPECT_STREQ(out, c.index);
    }
    setMode(0);
    char small[4] = {};
    // "key2" needs 5 bytes with its NUL, but small holds 4, so the call returns 5.
    EXPECT_EQ(getTraderIndex(path.c_str(), "T0002", small, sizeof small), 5);

    // A listed id gives 1 and an unlisted one gives 0, even in mode 2.
    EXPECT_EQ(getTraderIndexValue(path.c_str(), "T0002"), 1);
    EXPECT_EQ(getTraderIndexValue(path.c_str(), "T0009"), 0);
    setMode(2);  // no soft-mode shortcut here
    EXPECT_EQ(getTraderIndexValue(path.c_str(), "T0009"), 0);

    writeFile(path, "[TRADER]\ntraderCount=1\ntrader1=T0001,1\n");  // no SERVER section
    char out[kProfileValueSize] = {};
    // Without a SERVER section, even the listed T0001 returns 1, and an unlisted id now gives -1.
    EXPECT_EQ(getTraderIndex(path.c_str(), "T0001", out, sizeof out), 1);
    EXPECT_EQ(getTraderIndexValue(path.c_str(), "T0009"), -1) << "neither listed nor free";
}

// A list with an entry that cannot be read (written by hand) fails every lookup instead of
// answering for the entries before it, and a deletion from it changes nothing.
TEST_F(StoreTest, AListThatCannotBeReadFailsClosedAndIsNotChangedHalfWay) {
    // The third entry cannot be read. An unlisted name gives 1 and -1, while "A" is found before
    // the lookup reaches that entry. Deleting returns 1 and leaves the file unchanged; appending
    // still succeeds.
    writeFile(path,
              "[SERVER]\nmode=0\n[TRADER]\ntraderCount=3\ntrader1=A,1\ntrader2=B,2\ntrader3=%HOME%x,3\n");
    const std::string before = readFile(path);
    char out[kProfileValueSize] = {};
    EXPECT_EQ(getTraderIndex(path.c_str(), "nobody", out, sizeof out), 1);
    EXPECT_EQ(getTraderIndexValue(path.c_str(), "nobody"), -1);
    EXPECT_EQ(getTraderIndexValue(path.c_str(), "A"), 1) << "found before the unreadable entry";
    EXPECT_EQ(configDelTrader(path.c_str(), 1), 1);
    EXPECT_EQ(readFile(path), before) << "no entry moved";
    EXPECT_EQ(configAddTrader(path.c_str(), "C", "4"), 0) << "appending reads no entry";
}

TEST_F(StoreTest, DeviceLookupAndStartedDevices) {
    EXPECT_EQ(checkCdevUp(path.c_str()), 10);
    EXPECT_EQ(getConfigCdev(path.c_str(), "10.0.0.1"), 0);
    ASSERT_EQ(configAddCdev(path.c_str(), "10.0.0.1", 8008, 0), 0);
    ASSERT_EQ(configAddCdev(path.c_str(), "10.0.0.2", 9009, 0), 0);
    EXPECT_EQ(checkCdevUp(path.c_str()), 10);
    EXPECT_EQ(getConfigCdev(path.c_str(), "10.0.0.2"), 1);
    EXPECT_EQ(getConfigCdev(path.c_str(), "10.0.0.3"), 0);
    EXPECT_EQ(getConfigCdev(path.c_str(), "10.0.0"), 0);
    ASSERT_EQ(configAddCdev(path.c_str(), "10.0.0.3", 8008, 1), 0);
    EXPECT_EQ(checkCdevUp(path.c_str()), 1);

    writeFile(path, "[SERVER]\nmode=0\n");
    // With no CDEV section at all, both calls return 1.
    EXPECT_EQ(checkCdevUp(path.c_str()), 1);
    EXPECT_EQ(getConfigCdev(path.c_str(), "10.0.0.1"), 1);
}

// After 21 adds the count stays at 20, with the newest entry first. alarm1 holds message 21,
// alarm20 holds message 2, message 1 is gone and alarm21 reads empty. Each entry is stored as
// "time,message".
TEST_F(StoreTest, AlarmHistoryKeepsTheNewestTwenty) {
    const std::string alarms = dir.file("alarms.conf").string();
    writeFile(alarms, "[ALARM]\nalarmCount=0\n");
    for (int i = 1; i <= 21; ++i) {
        const std::string msg = "10.0.0." + std::to_string(i) + " Up";
        ASSERT_EQ(configAddAlarm(alarms.c_str(), "2026-01-05 09:30:00", msg.c_str()), 0);
    }
    char out[kProfileValueSize] = {};
    int32_t count = 0;
    ASSERT_EQ(getProfileInt(alarms.c_str(), "ALARM", "alarmCount", &count), 0);
    EXPECT_EQ(count, 20);
    ASSERT_EQ(getProfileString(alarms.c_str(), "ALARM", "alarm1", out, sizeof out), 0);
    EXPECT_STREQ(out, "2026-01-05 09:30:00,10.0.0.21 Up");
    ASSERT_EQ(getProfileString(alarms.c_str(), "ALARM", "alarm20", out, sizeof out), 0);
    EXPECT_STREQ(out, "2026-01-05 09:30:00,10.0.0.2 Up");
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(getProfileString(alarms.c_str(), "ALARM", "alarm21", out, sizeof out), 0);
    EXPECT_STREQ(out, "");

    writeFile(alarms, "[OTHER]\n");
    // Without an ALARM section, adding returns 1 and the file is left as it was.
    EXPECT_EQ(configAddAlarm(alarms.c_str(), "t", "m"), 1);
    EXPECT_EQ(readFile(alarms), "[OTHER]\n");
}

TEST_F(StoreTest, DeviceStatusAlarmGoesToAlarmsConfInTheWorkingDirectory) {
    const auto previous = std::filesystem::current_path();
    // cdevStatusAlarm writes to alarms.conf in the working directory, so the test moves into the
    // temporary directory and moves back before checking.
    std::filesystem::current_path(dir.path());
    writeFile("alarms.conf", "[ALARM]\nalarmCount=0\n");
    cdevStatusAlarm("192.168.1.10", 1);
    cdevStatusAlarm("192.168.1.11", 0);
    char newest[kProfileValueSize] = {}, older[kProfileValueSize] = {};
    getProfileString("alarms.conf", "ALARM", "alarm1", newest, sizeof newest);
    getProfileString("alarms.conf", "ALARM", "alarm2", older, sizeof older);
    std::filesystem::current_path(previous);

    // The time varies from run to run, so only its shape is compared, one character at a time.
    // Status 1 is written as "Up" and 0 as "Down".
    const std::string shape = "dddd-dd-dd dd:dd:dd,";
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool ok =
            shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(newest[i])) : newest[i] == shape[i];
        EXPECT_TRUE(ok) << newest;
    }
    EXPECT_TRUE(std::string(newest).ends_with(",192.168.1.11 Down")) << newest;
    EXPECT_TRUE(std::string(older).ends_with(",192.168.1.10 Up")) << older;
    // The length check pins the older entry's timestamp to the same 19 characters as the sample.
    EXPECT_EQ(std::strlen(older), std::strlen("2026-01-05 09:30:00,192.168.1.10 Up"));
}
