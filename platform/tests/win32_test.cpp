// Where Windows differs from POSIX and the platform layer has to make up for it or say so: the
// Winsock time-out error and option format, port sharing, renaming over and deleting files that
// are held open, the loader's error numbers and search path, code page 936's own mappings.
#include <winsock2.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dirs.h"
#include "platform/dynlib.h"
#include "platform/read_file.h"
#include "platform/socket.h"

namespace fs = std::filesystem;

namespace {

SOCKET native(const platform::Socket &s) {
    return static_cast<SOCKET>(s.get());
}

platform::Socket loopbackListener(uint16_t port) {
    platform::Socket s(platform::tcpSocket());
    if (!s.valid() || platform::setReuseAddress(s.get()) != 0 ||
        platform::bindIPv4(s.get(), "127.0.0.1", port) != 0 || platform::listenOn(s.get(), 5) != 0)
        s.reset();
    return s;
}

struct Connection {
    platform::Socket client, server;
};

Connection connectTo(const platform::Socket &listener) {
    Connection c;
    c.client = platform::Socket(platform::tcpSocket());
    const auto port = static_cast<uint16_t>(platform::localPort(listener.get()));
    if (platform::connectWithTimeout(c.client.get(), "127.0.0.1", port, 2000) == platform::ConnectResult::ok)
        c.server = platform::Socket(platform::acceptConnection(listener.get()));
    return c;
}

bool underWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool noLineBreak(const std::string &text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Win32Files : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("platform_win32_" + std::to_string(platform::processId()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const char *name) const { return (dir / name).string(); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    static std::string content(const std::string &path) {
        std::string text;
        return platform::readWholeFile(path.c_str(), text) ? text : "<unreadable>";
    }
};

// Holds a file open for reading with the given sharing, as another program might.
struct Holder {
    HANDLE h;
    Holder(const std::string &path, DWORD share)
        : h(::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr)) {}
    ~Holder() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

}  // namespace

TEST(Win32Socket, TimeOutsAreMillisecondsAndFailWithWsaeTimedOut) {
    platform::Socket listener = loopbackListener(0);
    ASSERT_TRUE(listener.valid());
    Connection c = connectTo(listener);
    ASSERT_TRUE(c.server.valid());

    ASSERT_EQ(platform::setRecvTimeout(c.client.get(), 150), 0);
    DWORD ms = 0;
    int len = sizeof ms;
    ASSERT_EQ(::getsockopt(native(c.client), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char *>(&ms), &len),
              0);
    EXPECT_EQ(ms, 150u);

    char byte;
    EXPECT_LT(platform::recvSome(c.client.get(), &byte, 1), 0);
    EXPECT_EQ(platform::lastSocketError(), WSAETIMEDOUT);
    EXPECT_TRUE(platform::lastErrorWasTimeout());
    const std::string text = platform::socketErrorText(WSAETIMEDOUT);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(noLineBreak(text)) << text;
}

// SO_REUSEADDR on Windows would let any socket that asks for it bind the service's port too.
TEST(Win32Socket, ReuseAddressLeavesThePortToItsListener) {
    platform::Socket listener = loopbackListener(0);
    ASSERT_TRUE(listener.valid());
    const auto port = static_cast<uint16_t>(platform::localPort(listener.get()));

    platform::Socket intruder(platform::tcpSocket());
    const BOOL on = TRUE;
    ASSERT_EQ(::setsockopt(native(intruder), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                           sizeof on),
              0);
    EXPECT_NE(platform::bindIPv4(intruder.get(), "127.0.0.1", port), 0);
    const int code = platform::lastSocketError();
    EXPECT_TRUE(code == WSAEADDRINUSE || code == WSAEACCES) << code;
}

// What the option is for: the service restarts on its port while the connections it closed last
// still linger.
TEST(Win32Socket, AListenerRebindsItsPortWhileClosedConnectionsLinger) {
    uint16_t port = 0;
    {
        platform::Socket listener = loopbackListener(0);
        ASSERT_TRUE(listener.valid());
        port = static_cast<uint16_t>(platform::localPort(listener.get()));
        Connection c = connectTo(listener);
        ASSERT_TRUE(c.server.valid());
        ASSERT_EQ(platform::sendSome(c.server.get(), "x", 1), 1);
        c.server.reset();  // the service closes first, as it does after every answer
        char buffer[4];
        while (platform::recvSome(c.client.get(), buffer, sizeof buffer) > 0) {
        }
    }
    platform::Socket again = loopbackListener(port);
    EXPECT_TRUE(again.valid()) << "bind failed with " << platform::lastSocketError();
}

// Windows cannot rename over a file that another program holds open. A hold of moments is
// waited out; a longer one fails the replacement and leaves the old content and no temporary file.
TEST_F(Win32Files, AReplacementWaitsForABriefReaderAndFailsOnALongOne) {
    const std::string path = file("properties.conf");
    ASSERT_EQ(platform::replaceFileAtomically(path, std::string_view("old\r\n")), 0);
    {
        // Held as the C run-time's fopen holds a file.
        Holder holder(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::replaceFileAtomically(path, std::string_view("new\r\n")), -1);
        EXPECT_EQ(content(path), "old\r\n");
        EXPECT_EQ(entries(), 1u);
    }

    auto holder = std::make_unique<Holder>(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(holder->h, INVALID_HANDLE_VALUE);
    std::thread release([&] {
        platform::sleepMilliseconds(100);
        holder.reset();
    });
    EXPECT_EQ(platform::replaceFileAtomically(path, std::string_view("new\r\n")), 0);
    release.join();
    EXPECT_EQ(content(path), "new\r\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Win32Files, AHeldAppendFileCanBeDeletedMovedOrReplaced) {
    const std::string path = file("velserver.log");
    platform::AppendFile log;
    ASSERT_TRUE(log.open(path.c_str()));
    ASSERT_TRUE(log.write("one\r\n", 5));

    // Deleted by an operator: the path names no file any more, and once the handle lets go the
    // same path opens a new, empty file. Wine still opens a file whose deletion waits for its
    // last handle; Windows does not (or has removed the name already).
    ASSERT_TRUE(::DeleteFileA(path.c_str()));
    platform::FileStatus now;
    if (!underWine()) {
        EXPECT_FALSE(platform::statusOfPath(path.c_str(), now));
    }
    log.close();
    ASSERT_TRUE(log.open(path.c_str()));
    ASSERT_TRUE(log.write("two\r\n", 5));
    EXPECT_EQ(content(path), "two\r\n");

    // Moved away: the handle follows the file.
    ASSERT_TRUE(::MoveFileExA(path.c_str(), file("moved.log").c_str(), 0));
    EXPECT_FALSE(platform::statusOfPath(path.c_str(), now));
    ASSERT_TRUE(log.write("three\r\n", 7));
    EXPECT_EQ(content(file("moved.log")), "two\r\nthree\r\n");

    // Replaced by another file: the path names a different file from the one held.
    std::ofstream(file("other.log"), std::ios::binary) << "other";
    ASSERT_TRUE(::MoveFileExA(file("other.log").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(platform::statusOfPath(path.c_str(), now));
    EXPECT_FALSE(now.sameFileAs(log.status()));
    EXPECT_EQ(now.size, 5);
}

TEST_F(Win32Files, TheLoaderNumbersItsFailures) {
    struct Case {
        const char *name;
        std::string path;
        unsigned long code;
    };
    std::ofstream(file("text.dll")) << "not a program";
    const Case cases[] = {
        {"missing file", file("absent.dll"), ERROR_MOD_NOT_FOUND},
        {"missing directory", file("absent\\x.dll"), ERROR_MOD_NOT_FOUND},
        {"not a DLL", file("text.dll"), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case &c : cases) {
        std::string error;
        unsigned long code = 0;
        EXPECT_EQ(platform::openLibrary(c.path.c_str(), &error, &code), nullptr) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(noLineBreak(error)) << c.name << ": " << error;
    }
}

// A plug-in's own DLLs lie beside it, not beside the program that loads it.
TEST(Win32DynLib, APluginFindsItsDependencyInItsOwnDirectory) {
    char full[MAX_PATH];
    ASSERT_GT(::GetFullPathNameA(PLATFORM_TEST_PLUGIN, sizeof full, full, nullptr), 0u);
    // The plain search order misses the dependency, so the test shows what the loader flag does.
    HMODULE plain = ::LoadLibraryExA(full, nullptr, 0);
    EXPECT_EQ(plain, nullptr);
    if (plain) ::FreeLibrary(plain);

    std::string error;
    unsigned long code = 0;
    void *plugin = platform::openLibrary(PLATFORM_TEST_PLUGIN, &error, &code);
    ASSERT_NE(plugin, nullptr) << code << ": " << error;
    auto value = reinterpret_cast<int (*)()>(platform::findSymbol(plugin, "platformTestPluginValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    EXPECT_EQ(platform::findSymbol(plugin, "noSuchExport"), nullptr);
}

TEST(Win32Dirs, TheSystemDirectoryLiesInTheWindowsDirectory) {
    const std::string windows = lower(platform::windowsDirectory());
    const std::string system = lower(platform::systemDirectory());
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(system.rfind(windows, 0), 0u) << system << " / " << windows;
    EXPECT_EQ(system.substr(windows.size()), "\\system32");

    void *kernel = platform::openLibrary((platform::systemDirectory() + "\\kernel32.dll").c_str(), nullptr);
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(platform::findSymbol(kernel, "GetTickCount"), nullptr);
}

// Code page 936 maps the single byte 0x80 to the euro sign, which takes three bytes in UTF-8:
// the result is measured, not bounded by the input's length.
TEST(Win32CodePage, TheEuroByteGrowsThreefold) {
    const std::string gbk(5, '\x80');
    std::string utf8;
    ASSERT_TRUE(platform::gbkToUtf8(gbk, utf8));
    std::string euros;
    for (int i = 0; i < 5; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(utf8, euros);

    char out[16];
    EXPECT_EQ(platform::gbkToUtf8(gbk, out, sizeof out), 15);
    EXPECT_EQ(platform::gbkToUtf8(gbk, out, 15), -1);  // no room for the NUL
    EXPECT_STREQ(out, "");
    std::string back;
    ASSERT_TRUE(platform::utf8ToGbk(euros, back));
    EXPECT_EQ(back, gbk);
}
