// The service context and the device modes: which library the adapter table and the settings name,
// which devices are connected, which alarms are written, and the reopen after a change.
#include "device/vel_cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/adapter_table.h"
#include "device/device_ops.h"
#include "device/device_set.h"
#include "device_fixture.h"
#include "platform/dynlib.h"

using devtest::DeviceTest;
using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Plug-in file names carry this platform's suffix (".so", ".dll").
const std::string kSuffix = platform::sharedLibrarySuffix();

// Each test gets a fresh context. TearDown closes whatever set the test left in cache.cdev, so
// every open in a test is matched by a close.
struct VelCacheTest : DeviceTest {
    VelCache cache;

    void SetUp() override {
        DeviceTest::SetUp();
        // The plug-ins where the built-in table expects them, relative to the working directory.
        devtest::placeAdapter(VEL_TEST_ADAPTER, home() / ("libzel_adapter" + kSuffix));
        fs::create_directories(dir.path() / "vel_api");
        devtest::placeAdapter(VEL_TEST_ADAPTER, dir.path() / "vel_api" / ("libvel_api" + kSuffix));
    }
    void TearDown() override {
        closeDevice(std::move(cache.cdev));
        DeviceTest::TearDown();
    }
    void machines() {
        setSetting("CDEV", "manufacturer", "zel");
        setDevices({"10.0.0.1,8008,1", "10.0.0.2,8008,0", "10.0.0.3,8008,1"});
    }
    // Hashes 3 octets through whatever set is open, or through none. The result shows which path
    // answered: 0 from the adapter's default, 5 when there is no set.
    int32_t hash() {
        uint8_t out[64];
        uint32_t len = sizeof out;
        return device::hash(cache.cdev.get(), "abc", 3, out, &len);
    }
};

}  // namespace

// The whole list is logged, including the unstarted 10.0.0.2. Only the started entries get a
// connect and an "Up" alarm, and the hash goes to 10.0.0.1.
TEST_F(VelCacheTest, ModeZeroOpensTheManufacturersAdapterForTheStartedMachines) {
    setMode(0);
    machines();
    ASSERT_EQ(velOpenDevice(&cache), 0);
    ASSERT_TRUE(cache.cdev);
    EXPECT_TRUE(logged("mode one so:./libzel_adapter" + kSuffix));
    EXPECT_TRUE(logged(" data:10.0.0.1,8008,1;10.0.0.2,8008,0;10.0.0.3,8008,1;"));
    EXPECT_EQ(adapter.calls(), (Calls{"cb_connect_ 10.0.0.1:8008", "cb_connect_ 10.0.0.3:8008"}));
    EXPECT_EQ(alarms(), (Calls{"10.0.0.3 Up", "10.0.0.1 Up"}));
    EXPECT_EQ(hash(), 0);
    EXPECT_EQ(adapter.calls().back(), "cb_hash_ 10.0.0.1:8008");
}

TEST_F(VelCacheTest, ModeZeroWithAnUnknownManufacturerOpensNothing) {
    setMode(0);
    machines();
    // The manufacturer lookup is exact: "ZEL" differs only in case, and "soft-x" and "" are not in
    // the table. Each one answers 4, and cdev stays empty.
    for (const char *name : {"other", "ZEL", "soft-x", ""}) {
        setSetting("CDEV", "manufacturer", name);
        EXPECT_EQ(velOpenDevice(&cache), 4) << name;
        EXPECT_FALSE(cache.cdev);
    }
    EXPECT_TRUE(logged("getSoPath failed 4"));
    // The adapter is never reached. With no set, the hash answers 5 on its own.
    EXPECT_TRUE(adapter.calls().empty());
    EXPECT_EQ(hash(), 5);
}

// Mode 2 connects the single soft device and raises no alarm.
TEST_F(VelCacheTest, SoftModesLoadTheSoftwareAdapter) {
    setMode(2);
    ASSERT_EQ(velOpenDevice(&cache), 0);
    EXPECT_TRUE(logged("mode soft sopath:../vel_api/libvel_api" + kSuffix));
    EXPECT_EQ(adapter.calls(), Calls{"cb_connect_ soft"});
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(hash(), 0);

    // Mode 3 opens the same adapter without connecting its device, so the reopen adds no adapter
    // call.
    setMode(3);
    ASSERT_EQ(velReopenDevice(&cache), 0);
    ASSERT_TRUE(cache.cdev);
    EXPECT_EQ(adapter.calls().size(), 2u);  // the connect above and the hash, nothing more
    EXPECT_EQ(hash(), 7);
    EXPECT_TRUE(alarms().empty());
}

TEST_F(VelCacheTest, UnknownOrUnreadableModesAreRefused) {
    // 5 is outside modes 0 to 3, so the open is refused with 1.
    setMode(5);
    EXPECT_EQ(velOpenDevice(&cache), 1);
    EXPECT_FALSE(cache.cdev);
    EXPECT_TRUE(logged("openDevice failed 1 mode:5"));

    // With no SERVER/mode in the file, the mode reads as -1, which is also refused with 1.
    writeFile("properties.conf", "[LOG]\nlevel=0\n");
    EXPECT_EQ(velOpenDevice(&cache), 1);
    EXPECT_TRUE(logged("openDevice failed 1 mode:-1"));
    EXPECT_TRUE(adapter.calls().empty());
}

// The setting holds the UTF-8 name, but only the GBK bytes exist on disk. The open can succeed
// only if the converted path reaches the loader, and the device is named by its confPath.
TEST_F(VelCacheTest, ModeOneLoadsTheCustomLibraryUnderItsGbkName) {
    // "./中文.so" in UTF-8 in the settings; D6 D0 CE C4 on disk.
    devtest::placeAdapter(VEL_TEST_ADAPTER, home() / ("\xD6\xD0\xCE\xC4" + kSuffix));
    setMode(1);
    setSetting("CDEV", "soPath", "./\xE4\xB8\xAD\xE6\x96\x87" + kSuffix);
    setSetting("CDEV", "confPath", "dev.ini");
    ASSERT_EQ(velOpenDevice(&cache), 0);
    EXPECT_TRUE(logged("mode two sopath in GBK:./\xD6\xD0\xCE\xC4" + kSuffix));
    EXPECT_EQ(adapter.calls(), Calls{"cb_connect_ dev.ini"});
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(hash(), 0);

    // A name GBK cannot spell is refused before the loader sees it.
    setSetting("CDEV", "soPath", "./\xF0\x9F\x98\x80.so");
    // Closing the dev.ini set records no disconnect. The failed conversion then leaves no set at
    // all.
    EXPECT_EQ(velReopenDevice(&cache), 1);
    EXPECT_FALSE(cache.cdev);
    EXPECT_TRUE(logged("sopath UTF-8 to GBK conversion failed"));
    EXPECT_TRUE(adapter.callsOf("cb_disconnect_").empty());
}

// The mode is written before each reopen. Whether the closing devices raise alarms follows the
// mode found at that moment, not the mode they were opened under.
TEST_F(VelCacheTest, ReopenReadsTheModeWhenItCloses) {
    setMode(0);
    machines();
    ASSERT_EQ(velOpenDevice(&cache), 0);
    ASSERT_EQ(alarms().size(), 2u);

    // Soft mode already written: the machines are let go without alarms.
    setMode(2);
    ASSERT_EQ(velReopenDevice(&cache), 0);
    EXPECT_EQ(adapter.callsOf("cb_disconnect_"),
              (Calls{"cb_disconnect_ 10.0.0.1:8008", "cb_disconnect_ 10.0.0.3:8008"}));
    // The two machines were disconnected, but the count stays at 2, so no "Down" was raised under
    // mode 2.
    EXPECT_EQ(alarms().size(), 2u);
    EXPECT_EQ(adapter.calls().back(), "cb_connect_ soft");

    // Back to machines: the soft device is released without a disconnect.
    setMode(0);
    ASSERT_EQ(velReopenDevice(&cache), 0);
    EXPECT_EQ(adapter.callsOf("cb_disconnect_").size(), 2u);
    // Under mode 0 the machines come back, adding a second pair of "Up" alarms.
    EXPECT_EQ(alarms(), (Calls{"10.0.0.3 Up", "10.0.0.1 Up", "10.0.0.3 Up", "10.0.0.1 Up"}));

    // Mode 3 written: each started and connected machine gets its "Down".
    setMode(3);
    ASSERT_EQ(velReopenDevice(&cache), 0);
    // Under mode 3 the two machines are disconnected again, for four disconnects in all.
    EXPECT_EQ(adapter.callsOf("cb_disconnect_").size(), 4u);
    const Calls got = alarms();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ((Calls{got[0], got[1]}), (Calls{"10.0.0.3 Down", "10.0.0.1 Down"}));
}

// 7 is not a mode, yet initVelCache still answers 0 and hands over a context without a set. The
// pointer in the log varies from run to run, so only the prefix is checked.
TEST_F(VelCacheTest, InitKeepsTheContextWhenTheDevicesCannotOpen) {
    setMode(7);
    std::unique_ptr<VelCache> made;
    ASSERT_EQ(initVelCache(&made), 0);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->cdev);
    EXPECT_TRUE(loggedPrefix("initVelCache velOpenDevice cache: "));
    EXPECT_TRUE(logged("velOpenDevice failed 1"));

    // The second call replaces the context with one that holds a set. It is closed here because
    // TearDown only closes the fixture's own cache.
    setMode(2);
    ASSERT_EQ(initVelCache(&made), 0);
    EXPECT_TRUE(made->cdev);
    closeDevice(std::move(made->cdev));
}

TEST_F(VelCacheTest, ModeOneListText) {
    setDevices({"10.0.0.1,8008,1", "10.0.0.3,8008", "10.0.0.4,,9,0,x"});
    char out[kModeOneListSize];
    ASSERT_EQ(getModeOneIps(out, sizeof out), 0);
    EXPECT_STREQ(out, "10.0.0.1,8008,1;10.0.0.3,8008,;10.0.0.4,9,0;");

    setDevices({});
    ASSERT_EQ(getModeOneIps(out, sizeof out), 0);
    EXPECT_STREQ(out, "");

    // A list that would not fit is refused, not cut.
    std::vector<std::string> many(60, "100.100.100.100,65535,1");
    setDevices(many);
    EXPECT_EQ(getModeOneIps(out, sizeof out), 1);

    // Without CDEV/cdevCount, the list cannot be read at all.
    writeFile("properties.conf", "[SERVER]\nmode=0\n");
    EXPECT_EQ(getModeOneIps(out, sizeof out), 1);
    EXPECT_TRUE(logged("get CDEV:cdevCount value failed"));
}

TEST(AdapterTable, NamesPathsAndManufacturers) {
    char path[kAdapterPathSize];
    size_t len = sizeof path;
    // The length comes back as the path's strlen. An unknown or differently cased name answers 4,
    // and a 5-character buffer that cannot hold the path answers 5.
    ASSERT_EQ(getSoPath("zel", path, &len), 0);
    EXPECT_EQ(std::string(path), "./libzel_adapter" + kSuffix);
    EXPECT_EQ(len, std::strlen(path));
    len = sizeof path;
    ASSERT_EQ(getSoPath("soft", path, &len), 0);
    EXPECT_EQ(std::string(path), "../vel_api/libvel_api" + kSuffix);
    len = sizeof path;
    EXPECT_EQ(getSoPath("Zel", path, &len), 4);
    len = 5;
    EXPECT_EQ(getSoPath("zel", path, &len), 5);

    char list[64];
    // Only "zel" is listed, not the soft adapter. A 4-byte buffer cannot hold "zel;" with its NUL,
    // so it answers 5.
    ASSERT_EQ(getManufacturerList(list, sizeof list), 0);
    EXPECT_STREQ(list, "zel;");
    EXPECT_EQ(getManufacturerList(list, 4), 5);
}

TEST(Utf8ToGbk, ConvertsWithinTheBuffer) {
    struct Case {
        const char *utf8;
        size_t size;
        int32_t result;
        const char *gbk;
    };
    // The result counts the output with its NUL: "abc" gives 4 and two characters give 5. It is 0
    // when the output does not fit, and -1 when the input has no GBK form or is not UTF-8.
    const Case cases[] = {
        {"abc", 16, 4, "abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87", 16, 5, "\xD6\xD0\xCE\xC4"},
        {"\xE4\xB8\xAD\xE6\x96\x87", 5, 5, "\xD6\xD0\xCE\xC4"},  // exactly fits with its NUL
        {"\xE4\xB8\xAD\xE6\x96\x87", 4, 0, ""},                  // one byte short
        {"", 1, 1, ""},
        {"\xF0\x9F\x98\x80", 16, -1, nullptr},  // no GBK form
        {"a\xC3", 16, -1, nullptr},             // not UTF-8
    };
    for (const Case &c : cases) {
        char out[16];
        // Prefilling with 'x' exposes any byte written at or beyond c.size.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(utf8ToGbk(c.utf8, out, c.size), c.result) << c.utf8;
        if (c.gbk) {
            EXPECT_STREQ(out, c.gbk) << c.utf8;
        }
        for (size_t i = c.size; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x') << "written past " << c.size;
    }
}

TEST(Tips, TakenOnceThenEmpty) {
    VelCache cache;
    // The first take hands over the note and zeroes it, so the second take gives "". Without a
    // context the call answers 5.
    std::strcpy(cache.tips, "restart the machine");
    char out[kTipsSize];
    ASSERT_EQ(takeTips(out, &cache), 0);
    EXPECT_STREQ(out, "restart the machine");
    ASSERT_EQ(takeTips(out, &cache), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(takeTips(out, nullptr), 5);
}
