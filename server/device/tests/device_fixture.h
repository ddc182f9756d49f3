// What the device-layer tests share: a fresh working directory holding properties.conf,
// alarms.conf and the log, and the scripted test plug-in bound through the real loader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/profile.h"
#include "platform/dynlib.h"
#include "test_adapter.h"
#include "testsupport/testsupport.h"

namespace devtest {

namespace fs = std::filesystem;

// The control side of one test plug-in variant, bound from the library the device layer loads.
class TestAdapter {
  public:
    explicit TestAdapter(const char *path) : path_(path) {
        std::string error;
        void *lib = platform::openLibrary(path, &error);
        if (!lib) {
            ADD_FAILURE() << "cannot load " << path << ": " << error;
            return;
        }
        reset_ = reinterpret_cast<TestAdapterResetFn>(platform::findSymbol(lib, "testAdapterReset"));
        set_ = reinterpret_cast<TestAdapterSetFn>(platform::findSymbol(lib, "testAdapterSet"));
        calls_ = reinterpret_cast<TestAdapterCallsFn>(platform::findSymbol(lib, "testAdapterCalls"));
        if (!reset_ || !set_ || !calls_)
            ADD_FAILURE() << path << " lacks the control functions";
        else
            reset_();
    }
    const char *path() const { return path_; }
    void set(const std::string &key, int32_t value) const { set_(key.c_str(), value); }
    std::vector<std::string> calls() const {
        std::string text(calls_(nullptr, 0) + 1, '\0');
        calls_(text.data(), text.size());
        std::istringstream in(text.c_str());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The calls of one function, in order.
    std::vector<std::string> callsOf(const std::string &function) const {
        std::vector<std::string> out;
        for (const std::string &c : calls())
            if (c.rfind(function + " ", 0) == 0) out.push_back(c);
        return out;
    }

  private:
    const char *path_;
    TestAdapterResetFn reset_ = nullptr;
    TestAdapterSetFn set_ = nullptr;
    TestAdapterCallsFn calls_ = nullptr;
};

// Puts the test plug-in at another path as the same file, so that the loader hands every path the
// one loaded instance whose calls the test reads: a symbolic link, or where the system does not
// make those (Windows without the privilege, Wine), a hard link.
inline void placeAdapter(const fs::path &plugin, const fs::path &at) {
    std::error_code ec;
    fs::create_symlink(plugin, at, ec);
    if (ec) fs::create_hard_link(plugin, at);
}

inline const std::string kSoftProperties =
    "[LOG]\nlevel=0\npath=device.log\n"
    "[SERVER]\nport=8090\nmode=2\n"
    "[TRADER]\ntraderCount=0\n"
    "[CDEV]\nmanufacturer=zel\ncdevCount=0\nconfPath=\nsoPath=\n";

// Runs each test in a tree of its own shaped like the installed one: <tmp>/home is the working
// directory the device layer reads its settings from and writes its alarms to, and relative
// plug-in paths such as "../vel_api/..." stay inside <tmp>.
class DeviceTest : public ::testing::Test {
  protected:
    vt::TempDir dir;
    TestAdapter adapter{VEL_TEST_ADAPTER};

    fs::path home() const { return dir.path() / "home"; }
    std::string file(const std::string &name) const { return (home() / name).string(); }

    void SetUp() override {
        previous_ = fs::current_path();
        fs::create_directories(home());
        fs::current_path(home());
        writeFile("properties.conf", kSoftProperties);
        writeFile("alarms.conf", "[ALARM]\nalarmCount=0\n");
        logInit(LOG_LEVEL_ALL, file("device.log").c_str());
    }
    void TearDown() override {
        logInit(LogFacility::kDefaultThreshold, "");
        fs::current_path(previous_);
    }

    void writeFile(const std::string &name, const std::string &content) {
        vt::writeFile(file(name), content);
    }
    void setSetting(const char *section, const char *key, const std::string &value) {
        ASSERT_EQ(setProfileString("properties.conf", section, key, value.c_str()), 0);
    }
    void setMode(int mode) { setSetting("SERVER", "mode", std::to_string(mode)); }
    // Writes the CDEV list "cdev1".."cdevN" with its count.
    void setDevices(const std::vector<std::string> &entries) {
        for (size_t i = 0; i < entries.size(); ++i)
            setSetting("CDEV", ("cdev" + std::to_string(i + 1)).c_str(), entries[i]);
        setSetting("CDEV", "cdevCount", std::to_string(entries.size()));
    }

    // The messages of the alarm history, newest first.
    std::vector<std::string> alarms() {
        std::vector<std::string> out;
        int32_t count = 0;
        EXPECT_EQ(getProfileInt("alarms.conf", "ALARM", "alarmCount", &count), 0);
        for (int32_t i = 1; i <= count; ++i) {
            char value[kProfileValueSize] = {};
            getProfileString("alarms.conf", "ALARM", ("alarm" + std::to_string(i)).c_str(), value,
                             sizeof value);
            const std::string entry = value;
            out.push_back(entry.substr(entry.find(',') + 1));
        }
        return out;
    }

    std::string log() { return vt::readFile(file("device.log")); }
    // True when a log line carries exactly this message.
    bool logged(const std::string &message) {
        return log().find("|" + message + std::string(platform::kTextLineEnd)) != std::string::npos;
    }
    bool loggedPrefix(const std::string &message) { return log().find("|" + message) != std::string::npos; }

  private:
    fs::path previous_;
};

}  // namespace devtest
