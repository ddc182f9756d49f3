/*
 * Checks atomic file replacement, UTF-8/GBK conversion, local time, a failed library load and
 * blocking TCP sockets over loopback. Results are read back with the standard library or the
 * system where it can, so each call is checked by other means than itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/socket.h"

namespace fs = std::filesystem;

static std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AtomicFile, ReplacesContentAndKeepsMode) {
    const fs::path dir =
        fs::temp_directory_path() / ("platform_atomic_" + std::to_string(platform::processId()));
    fs::create_directories(dir);
    const fs::path file = dir / "x.conf";
    // Windows has no permission bits: there the mode has nothing to set.
#ifdef _WIN32
    constexpr bool kHasModeBits = false;
#else
    constexpr bool kHasModeBits = true;
#endif
    const auto modeOf = [&] { return fs::status(file).permissions() & fs::perms::all; };
    // The first write creates the file with mode 0600.
    ASSERT_EQ(platform::replaceFileAtomically(file.string(), std::string_view("one\n"), 0600), 0);
    EXPECT_EQ(readFile(file), "one\n");
    if (kHasModeBits) {
        EXPECT_EQ(modeOf(), fs::perms(0600));
    }
    // The second call asks for 0644, yet the mode stays 0600: a file that exists keeps its mode.
    ASSERT_EQ(platform::replaceFileAtomically(file.string(), std::string_view("two\n"), 0644), 0);
    EXPECT_EQ(readFile(file), "two\n");
    if (kHasModeBits) {
        EXPECT_EQ(modeOf(), fs::perms(0600));
    }
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A missing parent directory gives -1.
    EXPECT_EQ(platform::replaceFileAtomically((dir / "missing" / "y").string(), std::string_view("z")), -1);
    fs::remove_all(dir);
}

TEST(CodePage, Utf8AndGbkRoundTrip) {
    char out[16];
    // The result is the count of GBK octets, 4 here, without the NUL that the output also gets.
    EXPECT_EQ(platform::utf8ToGbk("\xE4\xB8\xAD\xE6\x96\x87", out, sizeof out), 4);  // 中文
    EXPECT_STREQ(out, "\xD6\xD0\xCE\xC4");
    std::string back;
    ASSERT_TRUE(platform::gbkToUtf8(out, back));
    EXPECT_EQ(back, "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(platform::utf8ToGbk("\xE4\xB8\xAD\xE6\x96\x87", out, 4), -1);  // no room for the NUL
    // After the failure the output is left an empty string.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(platform::utf8ToGbk("\xFF\xFE", out, sizeof out), -1);      // not UTF-8
    EXPECT_EQ(platform::utf8ToGbk("\xED\x95\x9C", out, sizeof out), -1);  // 한: no GBK form, no '?' either
    EXPECT_EQ(platform::gbkToUtf8("\xD6", out, sizeof out), -1);          // a lead byte without its trail
    // Empty input converts to zero octets and is not an error.
    EXPECT_EQ(platform::utf8ToGbk("", out, sizeof out), 0);
}

TEST(Clock, LocalTimeOfAKnownInstant) {
    std::tm tm{};
    // 2001-09-09 01:46:40 UTC: 2001 in every time zone.
    ASSERT_TRUE(platform::localTime(1000000000, &tm));
    // tm_year counts from 1900 and tm_mon from 0.
    EXPECT_EQ(tm.tm_year, 101);
    EXPECT_EQ(tm.tm_mon, 8);
    // A null output is refused.
    EXPECT_FALSE(platform::localTime(0, nullptr));
}

TEST(DynLib, ReportsTheLoaderError) {
    const std::string path = std::string("./no-such-library") + platform::sharedLibrarySuffix();
    std::string error;
    // The code starts at 1, so the checks below show that openLibrary writes it on both platforms.
    unsigned long code = 1;
    EXPECT_EQ(platform::openLibrary(path.c_str(), &error, &code), nullptr);
#ifdef _WIN32
    // The number goes into the service's "LoadLibrary ... failed with error code" line.
    EXPECT_EQ(code, 126ul);  // ERROR_MOD_NOT_FOUND
    EXPECT_FALSE(error.empty());
    // The error text carries no line end, since it goes inside a single log line.
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos);
#else
    EXPECT_EQ(code, 0ul);  // dlopen has text only
    EXPECT_NE(error.find("no-such-library"), std::string::npos);
#endif
}

TEST(Socket, LoopbackExchangeAndClosedPeer) {
    platform::Socket listener(platform::tcpSocket());
    ASSERT_TRUE(listener.valid());
    ASSERT_EQ(platform::bindIPv4(listener.get(), "127.0.0.1", 0), 0);
    ASSERT_EQ(platform::listenOn(listener.get(), 1), 0);
    const int port = platform::localPort(listener.get());
    ASSERT_GT(port, 0);

    platform::Socket client(platform::tcpSocket());
    ASSERT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1", port, 1000),
              platform::ConnectResult::ok);
    platform::Socket server(platform::acceptConnection(listener.get()));
    ASSERT_TRUE(server.valid());
    // Before anything is sent or closed, peerHasClosed reports false.
    EXPECT_FALSE(platform::peerHasClosed(client.get()));
    ASSERT_EQ(platform::sendSome(client.get(), "ping", 4), 4);
    char buf[8] = {};
    ASSERT_EQ(platform::recvSome(server.get(), buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ping");

    // A 100 ms receive time-out with nothing sent: recvSome fails and the last error reads as a
    // time-out.
    ASSERT_EQ(platform::setRecvTimeout(client.get(), 100), 0);
    EXPECT_LT(platform::recvSome(client.get(), buf, sizeof buf), 0);
    EXPECT_TRUE(platform::lastErrorWasTimeout());

    // Closing the accepted end makes the client readable at end of stream, which peerHasClosed
    // then reports.
    server.reset();
    EXPECT_EQ(platform::waitReadable(client.get(), 1000), 1);
    EXPECT_TRUE(platform::peerHasClosed(client.get()));
    // Sending to a closed peer fails instead of killing the process.
    for (int i = 0; i < 3; ++i) platform::sendSome(client.get(), "x", 1);
}

TEST(Socket, ConnectToClosedPortFails) {
    platform::Socket probe(platform::tcpSocket());
    // Binding without listening reserves a free port; once it is closed nothing listens there, so
    // the connect gives failed.
    ASSERT_EQ(platform::bindIPv4(probe.get(), "127.0.0.1", 0), 0);
    const int port = platform::localPort(probe.get());
    probe.reset();  // nothing listens there now
    platform::Socket client(platform::tcpSocket());
    EXPECT_EQ(platform::connectWithTimeout(client.get(), "127.0.0.1", port, 1000),
              platform::ConnectResult::failed);
    // A host that is not a dotted IPv4 literal also gives failed.
    EXPECT_EQ(platform::connectWithTimeout(client.get(), "not-an-ip", 1, 1000),
              platform::ConnectResult::failed);
}
