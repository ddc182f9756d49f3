// Opening and closing device sets and the device operations, through the scripted test plug-in
// loaded by the real loader.
#include "device/device_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "config/config_store.h"
#include "device/device_ops.h"
#include "device_fixture.h"
#include "platform/dynlib.h"

using devtest::DeviceTest;
using devtest::TestAdapter;
using Calls = std::vector<std::string>;

namespace {

struct DeviceSetTest : DeviceTest {
    std::unique_ptr<CdevConfig> set;

    // The list is passed unchanged; each test using it sets the mode first, because the default
    // properties hold mode 2, which would connect unflagged devices and send no alarms.
    void openList(const char *list, const char *path = VEL_TEST_ADAPTER) {
        ASSERT_EQ(openDevice(kOpenTypeList, list, path, cdevStatusAlarm, &set), 0);
        ASSERT_TRUE(set);
    }
    // Without data the single device keeps an empty config path and CDEV/confPath is not read.
    void openSingle(const char *data = nullptr) {
        ASSERT_EQ(openDevice(kOpenTypeSingle, data, VEL_TEST_ADAPTER, cdevStatusAlarm, &set), 0);
        ASSERT_TRUE(set);
    }
    // Returns only the operation's result code; the digest itself is not checked.
    int32_t hash() {
        uint8_t out[64];
        uint32_t len = sizeof out;
        return device::hash(set.get(), "abc", 3, out, &len);
    }
};

}  // namespace

TEST_F(DeviceSetTest, AMissingLibraryIsLoggedWithTheLoadersText) {
    const std::string path = file("no-such-adapter" + std::string(platform::sharedLibrarySuffix()));
    // Loading fails before any record is filled, so the result is 1 and set stays empty.
    EXPECT_EQ(openDevice(kOpenTypeSingle, nullptr, path.c_str(), cdevStatusAlarm, &set), 1);
    EXPECT_FALSE(set);
    // The loader's own number (GetLastError on Windows; none here) and explanation, as the loader
    // gives them for the same file.
    std::string error;
    // 99 is a sentinel that shows whether the loader writes a number at all; the expected log line
    // uses whatever value it leaves.
    unsigned long code = 99;
    ASSERT_EQ(platform::openLibrary(path.c_str(), &error, &code), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(loggedPrefix("LoadLibrary " + path + " failed with error code " + std::to_string(code) +
                             ": " + error));
    EXPECT_TRUE(logged("LoadLibrary " + path + " is error"));
}

// GetFunList still succeeds on a library without cb_connect_; openDevice refuses after parsing the
// list and before any connect, so there are no calls and no alarms.
TEST_F(DeviceSetTest, ALibraryWithoutConnectOpensNoSet) {
    TestAdapter noConnect(VEL_TEST_ADAPTER_NO_CONNECT);
    setMode(0);
    EXPECT_EQ(openDevice(kOpenTypeList, "10.0.0.1,8008,1;", noConnect.path(), cdevStatusAlarm, &set), 1);
    EXPECT_FALSE(set);
    EXPECT_TRUE(logged("config->cb_connect_ == NULL"));
    EXPECT_TRUE(logged("cb_connect_ load failed"));
    EXPECT_TRUE(noConnect.calls().empty());
    EXPECT_TRUE(alarms().empty());
}

TEST_F(DeviceSetTest, EveryExportIsBoundUnderItsOwnName) {
    const char *const names[] = VEL_ADAPTER_FUNCTION_NAMES;
    for (const char *path : {VEL_TEST_ADAPTER, VEL_TEST_ADAPTER_NO_HASH}) {
        // A plain record that is never opened, so no monitor runs and the destructor's stopMonitor
        // has nothing to join.
        CdevConfig config;
        ASSERT_EQ(GetFunList(&config, path), 0);
        // The struct's members in binding order, against the names' own addresses.
        const AdapterFunctions &f = config.fn;
        const void *bound[] = {reinterpret_cast<const void *>(f.cb_connect_),
                               reinterpret_cast<const void *>(f.cb_disconnect_),
                               reinterpret_cast<const void *>(f.cb_reconnect_),
                               reinterpret_cast<const void *>(f.cb_reset_connect_),
                               reinterpret_cast<const void *>(f.cb_is_connected_),
                               reinterpret_cast<const void *>(f.cb_encrypt_),
                               reinterpret_cast<const void *>(f.cb_decrypt_),
                               reinterpret_cast<const void *>(f.cb_mac_),
                               reinterpret_cast<const void *>(f.cb_hash_),
                               reinterpret_cast<const void *>(f.cb_sign_),
                               reinterpret_cast<const void *>(f.cb_verify_sign_),
                               reinterpret_cast<const void *>(f.cb_get_skey_),
                               reinterpret_cast<const void *>(f.cb_gen_random_),
                               reinterpret_cast<const void *>(f.cb_get_enc_keypair_),
                               reinterpret_cast<const void *>(f.cb_free_enc_keypair_),
                               reinterpret_cast<const void *>(f.cb_get_sign_keypair_),
                               reinterpret_cast<const void *>(f.cb_free_sign_keypair_),
                               reinterpret_cast<const void *>(f.cb_generate_keypair_),
                               reinterpret_cast<const void *>(f.cb_get_pubkey_)};
        static_assert(std::size(bound) == VEL_ADAPTER_FUNCTION_COUNT);
        std::string error;
        // Opening the same path again yields the loaded instance, so its symbol addresses equal
        // the bound ones; for the variant without hash, both sides of cb_hash_ are empty.
        void *lib = platform::openLibrary(path, &error);
        for (size_t i = 0; i < std::size(bound); ++i)
            EXPECT_EQ(bound[i], platform::findSymbol(lib, names[i])) << path << " " << names[i];
    }
    EXPECT_TRUE(logged("LoadLibrary success!"));
}

// Mode 0 connects only the flag 1 machine and raises one Up alarm; the flag 0 machine is parsed,
// giving count 2, but never wanted.
TEST_F(DeviceSetTest, ModeZeroConnectsOnlyStartedMachinesWithOneUpAlarm) {
    setMode(0);
    openList("10.0.0.1,8008,1;10.0.0.2,8008,0;");
    EXPECT_EQ(set->count, 2);
    EXPECT_EQ(adapter.calls(), Calls{"cb_connect_ 10.0.0.1:8008"});
    EXPECT_EQ(set->cdev[0].status.load(), 1u);
    EXPECT_EQ(set->cdev[1].status.load(), 0u);
    EXPECT_EQ(alarms(), Calls{"10.0.0.1 Up"});

    // The stopped machine serves nothing, even when the started one is gone (and stays gone when
    // the request tries it again); nor is it tried.
    EXPECT_EQ(hash(), 0);
    // With the machine forced down, no device qualifies and the request tries to restore it;
    // cb_reset_connect_ scripted to 12 makes that attempt fail, so there is one reset on the
    // wanted machine, none on the unwanted one, and the result is 7.
    set->cdev[0].status = 0;
    adapter.set("cb_reset_connect_", 12);
    EXPECT_EQ(hash(), 7);
    EXPECT_EQ(adapter.callsOf("cb_hash_"), Calls{"cb_hash_ 10.0.0.1:8008"});
    EXPECT_EQ(adapter.callsOf("cb_reset_connect_"), Calls{"cb_reset_connect_ 10.0.0.1:8008"});
    // Restored, so closeDevice takes the connected path and disconnects it with a Down alarm,
    // listed first because it is newest.
    set->cdev[0].status = 1;

    ASSERT_EQ(closeDevice(std::move(set)), 0);
    EXPECT_EQ(adapter.callsOf("cb_disconnect_"), Calls{"cb_disconnect_ 10.0.0.1:8008"});
    EXPECT_EQ(alarms(), (Calls{"10.0.0.1 Down", "10.0.0.1 Up"}));
}

TEST_F(DeviceSetTest, AMachineThatDoesNotConnectStaysUnusableWithoutAlarm) {
    setMode(0);
    // Scripting this address's connect to 0 makes cb_connect_ fail for it, leaving a null handle
    // and status 0.
    adapter.set("connect:10.0.0.1:8008", 0);
    openList("10.0.0.1,8008,1;10.0.0.2,8009,1");
    EXPECT_TRUE(logged("ip(10.0.0.1) connect failed"));
    EXPECT_EQ(alarms(), Calls{"10.0.0.2 Up"});
    int32_t count = -1;
    // Only the second machine counts as usable, and it serves the hash.
    EXPECT_EQ(device::getNormalCdevCount(set.get(), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(hash(), 0);
    EXPECT_EQ(adapter.callsOf("cb_hash_"), Calls{"cb_hash_ 10.0.0.2:8009"});

    // Closing leaves the machine that never connected alone.
    ASSERT_EQ(closeDevice(std::move(set)), 0);
    // Only the connected machine is disconnected; the other never had a handle.
    EXPECT_EQ(adapter.callsOf("cb_disconnect_"), Calls{"cb_disconnect_ 10.0.0.2:8009"});
}

// Each case gives the list, the records expected as "ip port flag", and a log line that shows how
// an entry was treated.
TEST_F(DeviceSetTest, DeviceListParsing) {
    struct Case {
        const char *list;
        std::vector<std::string> devices;  // "ip port flag" per record
        const char *logLine;               // a line the parse must log, or null
    };
    const Case cases[] = {
        {"10.0.0.3,8008;10.0.0.4,8009,1", {"10.0.0.4 8009 1"}, "Invalid data format: 10.0.0.3,8008"},
        {"10.0.0.1,8008,1;", {"10.0.0.1 8008 1"}, "Processing data: 10.0.0.1,8008,1"},
        // Empty fields and parts vanish as under the run-time tokenizer; extra fields are ignored.
        {";;10.0.0.1,,8008,,0,extra;;", {"10.0.0.1 8008 0"}, "IP: 10.0.0.1, Port: 8008, Flag: 0, K:0"},
        {"10.0.0.1,x8,1", {"10.0.0.1 0 1"}, nullptr},
        {"", {}, nullptr},
        // An address that does not fit the record is not cut into another one.
        {"100.100.100.1000,8008,1;10.0.0.9,1,1",
         {"10.0.0.9 1 1"},
         "Invalid data format: 100.100.100.1000,8008,1"},
        {"255.255.255.255,65535,1", {"255.255.255.255 65535 1"}, nullptr},
        {"1.1.1.1,1,1;2.2.2.2,2,1;3.3.3.3,3,0;4.4.4.4,4,1;5.5.5.5,5,1;6.6.6.6,6,1;7.7.7.7,7,1",
         {"1.1.1.1 1 1", "2.2.2.2 2 1", "3.3.3.3 3 0", "4.4.4.4 4 1", "5.5.5.5 5 1"},
         "more than 5 devices listed, ignored: 6.6.6.6,6,1"},
    };
    // A fresh record set for each case, since parseCdevList writes records only up to its own
    // count.
    for (const Case &c : cases) {
        CdevConfig config;
        ASSERT_EQ(parseCdevList(&config, c.list), 0) << c.list;
        std::vector<std::string> got;
        for (int32_t i = 0; i < config.count; ++i)
            got.push_back(std::string(config.cdev[i].ctx.ip) + " " + std::to_string(config.cdev[i].ctx.port) +
                          " " + std::to_string(config.cdev[i].flag));
        EXPECT_EQ(got, c.devices) << c.list;
        if (c.logLine) {
            EXPECT_TRUE(logged(c.logLine)) << c.logLine;
        }
    }
    // Every surplus entry is logged, not only the first.
    EXPECT_TRUE(logged("more than 5 devices listed, ignored: 7.7.7.7,7,1"));
    CdevConfig config;
    EXPECT_EQ(parseCdevList(&config, nullptr), 5);
}

// Two started machines in list order; the first serves every request while it is usable.
TEST_F(DeviceSetTest, TheFirstUsableStartedDeviceServesAndNoOtherRetries) {
    setMode(0);
    openList("10.0.0.1,8008,1;10.0.0.2,8008,1;");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hash(), 0);
    EXPECT_EQ(adapter.callsOf("cb_hash_"), Calls(3, "cb_hash_ 10.0.0.1:8008"));

    // A failing call fails the operation; it is neither retried elsewhere nor held against the device.
    adapter.set("cb_hash_:10.0.0.1:8008", 3);
    // The adapter's failure yields 1, leaves status at 1 and does not move the request to the
    // second machine.
    EXPECT_EQ(hash(), 1);
    EXPECT_TRUE(logged("cb_hash_ failed 3"));
    EXPECT_EQ(adapter.callsOf("cb_hash_").size(), 4u);
    EXPECT_EQ(set->cdev[0].status.load(), 1u);

    // When the first drops, the second serves.
    set->cdev[0].status = 0;
    // A device still qualifies, so no restore is tried; the second machine, the next usable
    // started one, serves.
    EXPECT_EQ(hash(), 0);
    EXPECT_EQ(adapter.callsOf("cb_hash_").back(), "cb_hash_ 10.0.0.2:8008");
    // With both machines down and reconnects scripted to fail, no device qualifies and the answer
    // is 7.
    adapter.set("cb_reset_connect_", 12);
    set->cdev[1].status = 0;
    EXPECT_EQ(hash(), 7);
}

// Each listed operation runs once with success, then again with its function scripted to -2, which
// the layer reports as 1 and logs with the adapter's number.
TEST_F(DeviceSetTest, EachOperationReachesItsAdapterFunction) {
    setMode(0);
    openList("10.0.0.1,8008,1");
    CdevConfig *c = set.get();
    uint8_t octets[256];
    char text[256];
    uint32_t len;
    struct Op {
        const char *function;
        std::function<int32_t()> run;
    };
    const Op ops[] = {
        {"cb_hash_",
         [&] {
             len = 64;
             return device::hash(c, "abc", 3, octets, &len);
         }},
        {"cb_gen_random_", [&] { return device::generateRandom(c, 8, text); }},
        {"cb_get_skey_",
         [&] {
             len = 128;
             return device::importSessionKey(c, "k1", "3081", 4, text, &len);
         }},
        {"cb_encrypt_",
         [&] {
             len = 64;
             return device::encrypt(c, "K", 1, octets, 16, octets, &len);
         }},
        {"cb_decrypt_",
         [&] {
             len = 64;
             return device::decrypt(c, "K", 1, octets, 16, octets, &len);
         }},
        {"cb_verify_sign_", [&] { return device::verify(c, "abc", 3, octets, 70, "0342", 4); }},
        {"cb_generate_keypair_", [&] { return device::createKeyPair(c, "k1"); }},
        {"cb_get_pubkey_",
         [&] {
             uint32_t a = 256, b = 256;
             char enc[256];
             return device::getPubkey(c, "k1", text, &a, enc, &b);
         }},
    };
    for (const Op &op : ops) {
        EXPECT_EQ(op.run(), 0) << op.function;
        // The last recorded call must name this function and the one device, so each operation
        // reached its own export.
        ASSERT_EQ(adapter.calls().back().rfind(std::string(op.function) + " 10.0.0.1:8008", 0), 0u)
            << op.function << ": " << adapter.calls().back();
        // From here on this function is scripted to return -2.
        adapter.set(op.function, -2);
        EXPECT_EQ(op.run(), 1) << op.function;
        EXPECT_TRUE(logged(std::string(op.function) + " failed -2")) << op.function;
    }
    // Logged by the first, successful import.
    EXPECT_TRUE(logged("importSessionKey success"));
    // The session-key token and the random text come back as the adapter wrote them.
    adapter.set("cb_gen_random_", 0);
    ASSERT_EQ(device::generateRandom(c, 8, text), 0);
    EXPECT_STREQ(text, "aaaaaaaa");
}

// A successful sign fetches the key pair, signs and frees it, in that order, on the one device.
TEST_F(DeviceSetTest, SignReleasesTheKeyPairWhateverTheSignature) {
    setMode(0);
    openList("10.0.0.1,8008,1");
    uint8_t sig[128];
    uint32_t len = sizeof sig;
    const auto doSign = [&] {
        len = sizeof sig;
        return device::sign(set.get(), "idx7", "data", 4, sig, &len);
    };
    const std::string dev = " 10.0.0.1:8008 idx7";
    EXPECT_EQ(doSign(), 0);
    // len comes back as the length the plug-in wrote, 70 of the 128 allowed.
    EXPECT_EQ(len, 70u);
    EXPECT_EQ(adapter.calls(), (Calls{"cb_connect_ 10.0.0.1:8008", "cb_get_sign_keypair_" + dev,
                                      "cb_sign_" + dev, "cb_free_sign_keypair_" + dev}));

    struct Case {
        const char *failing;
        std::vector<std::string> after;  // the calls after the failing one
    };
    // Failing the fetch stops before signing, failing the signature still frees the pair, and
    // failing the free still fails the whole operation with 1.
    const Case cases[] = {
        {"cb_get_sign_keypair_", {}},
        {"cb_sign_", {"cb_free_sign_keypair_"}},
        {"cb_free_sign_keypair_", {}},
    };
    for (const Case &c : cases) {
        // Constructing another control object resets the one loaded instance, clearing earlier
        // calls and scripts before each case.
        TestAdapter fresh(VEL_TEST_ADAPTER);  // clears the calls and the script
        adapter.set(c.failing, 9);
        EXPECT_EQ(doSign(), 1) << c.failing;
        EXPECT_TRUE(logged(std::string(c.failing) + " failed 9"));
        const Calls calls = adapter.calls();
        ASSERT_FALSE(calls.empty());
        const auto at = std::find(calls.begin(), calls.end(), c.failing + dev);
        ASSERT_NE(at, calls.end()) << c.failing;
        Calls after;
        // Only function names are compared; the address and index are stripped.
        for (auto it = at + 1; it != calls.end(); ++it) after.push_back(it->substr(0, it->find(' ')));
        EXPECT_EQ(after, c.after) << c.failing;
    }
}

// Binding leaves cb_hash_ empty, so hash answers 4 while a device is usable, and the adapter sees
// nothing but the connect.
TEST_F(DeviceSetTest, AMissingFunctionAnswersFourWithoutACall) {
    TestAdapter noHash(VEL_TEST_ADAPTER_NO_HASH);
    setMode(0);
    openList("10.0.0.1,8008,1", noHash.path());
    EXPECT_EQ(hash(), 4);
    EXPECT_EQ(noHash.calls(), Calls{"cb_connect_ 10.0.0.1:8008"});
    // Without a usable device the answer is 7, whatever the adapter has.
    set->cdev[0].status = 0;
    EXPECT_EQ(hash(), 7);
}

// Each entry passes null for one argument the operation requires, or no set; every one must answer
// 5 before any adapter call.
TEST_F(DeviceSetTest, RequiredArgumentsAndTheSetAreChecked) {
    setMode(0);
    openList("10.0.0.1,8008,1");
    CdevConfig *c = set.get();
    uint8_t o[64];
    char t[64];
    uint32_t n = 64, m = 64;
    int32_t count;
    const int32_t results[] = {
        device::hash(nullptr, "a", 1, o, &n),
        device::hash(c, nullptr, 0, o, &n),
        device::hash(c, "a", 1, nullptr, &n),
        device::generateRandom(nullptr, 8, t),
        device::generateRandom(c, 8, nullptr),
        device::importSessionKey(c, nullptr, "x", 1, t, &n),
        device::importSessionKey(c, "k", nullptr, 1, t, &n),
        device::importSessionKey(c, "k", "x", 1, nullptr, &n),
        device::encrypt(c, nullptr, 0, o, 1, o, &n),
        device::encrypt(c, "k", 1, nullptr, 1, o, &n),
        device::decrypt(c, "k", 1, o, 1, nullptr, &n),
        device::sign(nullptr, "k", "d", 1, o, &n),
        device::sign(c, nullptr, "d", 1, o, &n),
        device::sign(c, "k", "d", 1, nullptr, &n),
        device::verify(c, "d", 1, o, 1, nullptr, 0),
        device::verify(c, nullptr, 0, o, 1, "p", 1),
        device::createKeyPair(c, nullptr),
        device::createKeyPair(nullptr, "k"),
        device::getPubkey(c, "k", nullptr, &n, t, &m),
        device::getPubkey(c, nullptr, t, &n, t, &m),
        device::getNormalCdevCount(nullptr, &count),
        device::getCdevStatus(nullptr, "10.0.0.1", 8008, &m),
    };
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 5) << "case " << i;
    EXPECT_EQ(adapter.calls(), Calls{"cb_connect_ 10.0.0.1:8008"});
    EXPECT_TRUE(logged("handle or idx is NULL"));
    EXPECT_EQ(closeDevice(nullptr), 5);
}

// Two records share an address on different ports, and the flag 0 one is never connected in mode
// 0.
TEST_F(DeviceSetTest, CdevStatusMatchesAddressAndPort) {
    setMode(0);
    openList("10.0.0.1,8008,1;10.0.0.2,8008,0;10.0.0.1,9009,1");
    set->cdev[2].status = 0;
    struct Case {
        const char *ip;
        int32_t port;
        int32_t result;
        uint32_t status;
    };
    // A match needs both address and port. A miss answers 1 and leaves status at the sentinel 99,
    // and a null address reads record 0.
    const Case cases[] = {
        {"10.0.0.1", 8008, 0, 1},  {"10.0.0.2", 8008, 0, 0},  {"10.0.0.1", 9009, 0, 0},
        {"10.0.0.2", 9009, 1, 99}, {"10.0.0.3", 8008, 1, 99}, {nullptr, 0, 0, 1},
    };
    for (const Case &c : cases) {
        uint32_t status = 99;
        EXPECT_EQ(device::getCdevStatus(set.get(), c.ip, c.port, &status), c.result)
            << (c.ip ? c.ip : "null");
        EXPECT_EQ(status, c.status) << (c.ip ? c.ip : "null");
    }
    EXPECT_TRUE(logged("Match found for cdev[2]: cdev->status = 0"));
    EXPECT_TRUE(logged("No matching device found for ip: 10.0.0.2, port: 9009"));
    EXPECT_TRUE(logged("Checking cdev[1]:  cdev->ctx.port = 8008 , cdev->ctx.ip = 10.0.0.2"));
    EXPECT_TRUE(logged("ip is NULL"));
}

// Starts in mode 2 from the default properties, where the single device connects with flag 0.
TEST_F(DeviceSetTest, SingleDeviceModesDependOnTheModeAtEachCall) {
    // Soft mode: the one device connects without a start flag and without an alarm.
    openSingle();
    EXPECT_EQ(adapter.calls(), Calls{"cb_connect_ soft"});
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(set->cdev[0].flag, 0u);
    EXPECT_EQ(hash(), 0);

    // Read afresh at each call: with mode 0 written, the unflagged device no longer serves crypto,
    // while key generation and public keys take any usable device.
    setMode(0);
    // In mode 0 only flag 1 devices serve crypto, so hash gets 7, while createKeyPair still takes
    // the usable device.
    EXPECT_EQ(hash(), 7);
    EXPECT_EQ(device::createKeyPair(set.get(), "T1"), 0);
    EXPECT_EQ(adapter.calls().back(), "cb_generate_keypair_ soft T1");
    // closeDevice skips records whose flag is not 1, so the soft device gets no disconnect
    // whatever the mode.
    setMode(2);

    // Closing never disconnects a device connected only because of the mode, nor raises an alarm.
    ASSERT_EQ(closeDevice(std::move(set)), 0);
    EXPECT_TRUE(adapter.callsOf("cb_disconnect_").empty());
    EXPECT_TRUE(alarms().empty());
}

// Mode 3 neither connects every device nor finds a flagged one, so nothing connects; with no
// usable device even key generation answers 7.
TEST_F(DeviceSetTest, ModeThreeConnectsNothing) {
    setMode(3);
    openSingle();
    EXPECT_TRUE(adapter.calls().empty());
    EXPECT_EQ(hash(), 7);
    EXPECT_EQ(device::createKeyPair(set.get(), "T1"), 7);
    ASSERT_EQ(closeDevice(std::move(set)), 0);
    EXPECT_TRUE(adapter.calls().empty());
}

TEST_F(DeviceSetTest, AConfiguredDeviceTakesItsConfigPathFromTheSettings) {
    setMode(1);
    setSetting("CDEV", "confPath", "/etc/dev/device.ini");
    // Any non-null data, here text the loader never parses, makes the path come from
    // CDEV/confPath.
    openSingle("ignored, the setting counts");
    EXPECT_EQ(std::string(set->cdev[0].ctx.config), "/etc/dev/device.ini");
    EXPECT_EQ(adapter.calls(), Calls{"cb_connect_ /etc/dev/device.ini"});
    EXPECT_TRUE(logged("config path: /etc/dev/device.ini"));
    // Dropped without closeDevice; the destructor still stops the monitor.
    set.reset();

    setSetting("CDEV", "confPath", "");
    // An empty confPath fails the open with 1; data is empty, hence the double space in the logged
    // line.
    EXPECT_EQ(openDevice(kOpenTypeSingle, "", VEL_TEST_ADAPTER, cdevStatusAlarm, &set), 1);
    EXPECT_FALSE(set);
    EXPECT_TRUE(logged("Config path is empty or NULL"));
    EXPECT_TRUE(logged("open data  error"));
}

TEST_F(DeviceSetTest, AnUnknownTypeIsRefused) {
    // Type 3 is refused with 5 after the library loads but before any parsing or connect.
    EXPECT_EQ(openDevice(3, nullptr, VEL_TEST_ADAPTER, cdevStatusAlarm, &set), 5);
    EXPECT_FALSE(set);
    EXPECT_TRUE(logged("open type 3 error"));
    EXPECT_TRUE(adapter.calls().empty());
}
