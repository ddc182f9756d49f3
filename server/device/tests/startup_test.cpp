// Start-up of the installed velserver in a fresh working tree: settings, log lines, the service
// context with its devices, and the listening address.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/append_file.h"
#include "platform/dynlib.h"
#include "platform/socket.h"
#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

struct Startup : ::testing::Test {
    vt::WorkTree tree;
    uint16_t port = vt::freeLoopbackPort();
    vt::Process server;

    void start() {
        tree.setSetting("properties.conf", "SERVER", "port", std::to_string(port));
        server = vt::Process::start(tree.velserver(), {}, tree.home());
        ASSERT_TRUE(vt::waitForPort(port, 15000)) << "velserver did not start listening";
    }
    // Puts the test plug-in where the adapter table looks, in place of whatever was installed.
    void installTestAdapter() {
        const fs::path installed = tree.file("libzel_adapter" + std::string(platform::sharedLibrarySuffix()));
        fs::remove(installed);
        fs::copy_file(VEL_TEST_ADAPTER, installed);
    }
    // The software adapter's place left empty.
    void removeSoftAdapter() {
        fs::remove(tree.root() / "vel_api");
        fs::create_directory(tree.root() / "vel_api");
    }
    std::string log() { return vt::readFile(tree.file("velserver.log")); }
    bool logged(const std::string &message) {
        return log().find("|" + message + std::string(platform::kTextLineEnd)) != std::string::npos;
    }
    bool answers(const char *address = "127.0.0.1") {
        const vt::Exchange got =
            vt::exchange(port, {vt::httpRequest("POST", "/api/sm2encrypt", "{}")}, 0, 5000, address);
        return got.bytes.rfind(vt::kResponseHeader, 0) == 0;
    }
};

// Free as velserver sees it: it binds with address reuse, so closed connections do not count.
bool portFree(uint16_t port) {
    platform::Socket s(platform::tcpSocket());
    platform::setReuseAddress(s.get());
    return platform::bindIPv4(s.get(), "127.0.0.1", port) == 0;
}

}  // namespace

TEST_F(Startup, DefaultSettingsServeEvenWithoutTheSoftwareAdapter) {
    removeSoftAdapter();
    start();
    EXPECT_TRUE(answers());
    EXPECT_TRUE(logged("Server init ok"));
    EXPECT_NE(log().find("|LoadLibrary ../vel_api/libvel_api" + std::string(platform::sharedLibrarySuffix()) +
                         " failed with error code "),
              std::string::npos);
    EXPECT_TRUE(logged("openDevice failed 1 mode:2"));
    EXPECT_TRUE(logged("velOpenDevice failed 1"));
    // The settings line is written at level 0, below the default threshold of 1.
    EXPECT_EQ(log().find("|config level "), std::string::npos);

    server.stop();
    tree.setSetting("properties.conf", "LOG", "level", "0");
    start();
    EXPECT_TRUE(logged("config level 0 path velserver.log port " + std::to_string(port)));
    EXPECT_TRUE(logged("listen address 127.0.0.1"));
}

TEST_F(Startup, ModeZeroConnectsTheStartedMachinesAtStart) {
    installTestAdapter();
    tree.setSetting("properties.conf", "SERVER", "mode", "0");
    tree.setSetting("properties.conf", "CDEV", "manufacturer", "zel");
    tree.setSetting("properties.conf", "CDEV", "cdev1", "10.0.0.1,8008,1");
    tree.setSetting("properties.conf", "CDEV", "cdev2", "10.0.0.2,8008,0");
    tree.setSetting("properties.conf", "CDEV", "cdevCount", "2");
    start();
    EXPECT_TRUE(answers());
    const std::string alarms = vt::readFile(tree.file("alarms.conf"));
    EXPECT_NE(alarms.find("alarmCount=1\n"), std::string::npos) << alarms;
    EXPECT_NE(alarms.find(",10.0.0.1 Up\n"), std::string::npos) << alarms;
    EXPECT_TRUE(logged("mode one so:./libzel_adapter" + std::string(platform::sharedLibrarySuffix())));
    EXPECT_TRUE(logged("LoadLibrary success!"));
}

TEST_F(Startup, TheBindAddressSettingChoosesTheInterface) {
    tree.setSetting("properties.conf", "SERVER", "bindAddress", "127.0.0.2");
    tree.setSetting("properties.conf", "SERVER", "port", std::to_string(port));
    server = vt::Process::start(tree.velserver(), {}, tree.home());
    bool up = false;
    for (int i = 0; i < 150 && !up; ++i) {
        up = vt::exchange(port, {vt::httpRequest("POST", "/api/sm2encrypt", "{}")}, 0, 5000, "127.0.0.2")
                 .connected;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up);
    EXPECT_TRUE(answers("127.0.0.2"));
    EXPECT_FALSE(vt::exchange(port, {"x"}, 0, 2000, "127.0.0.1").connected);
}

TEST_F(Startup, WithoutPropertiesItServesOnTheDefaultPort) {
    const uint16_t defaultPort = 8090;
    if (!portFree(defaultPort)) GTEST_SKIP() << "port 8090 is in use on this machine";
    vt::WorkTree bare(false);
    fs::remove(bare.root() / "vel_api");
    server = vt::Process::start(bare.velserver(), {}, bare.home());
    if (!vt::waitForPort(defaultPort, 15000)) {
        // Someone else may have taken the port in the meantime; then velserver has ended.
        if (!server.running()) GTEST_SKIP() << "port 8090 was taken before velserver bound it";
        FAIL() << "velserver did not start listening on 8090";
    }
    port = defaultPort;
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(answers());
    // No settings: no log file is named, so none is written.
    EXPECT_FALSE(fs::exists(bare.file("velserver.log")));
}
