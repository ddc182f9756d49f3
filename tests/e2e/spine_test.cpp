// The request path of the key service, end to end: the installed velserver in a fresh working
// directory, spoken to over loopback TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <sstream>
#include <thread>

#include "platform/socket.h"
#include "testsupport/testsupport.h"

namespace {

// Each test gets its own WorkTree, a port that was free when the fixture was built, and a Process
// that is stopped when the fixture is destroyed.
struct Spine : ::testing::Test {
    vt::WorkTree tree;
    uint16_t port = vt::freeLoopbackPort();
    vt::Process server;

    // Writes the port and log level into home/properties.conf before the program starts. start
    // calls this, and the bind-failure test calls it alone.
    void configure(int logLevel) {
        tree.setSetting("properties.conf", "SERVER", "port", std::to_string(port));
        tree.setSetting("properties.conf", "LOG", "level", std::to_string(logLevel));
    }
    void start(int logLevel = 1) {
        configure(logLevel);
        // The working directory is home, so velserver.log and the other relative paths resolve
        // inside the temporary tree.
        server = vt::Process::start(tree.velserver(), {}, tree.home());
        ASSERT_TRUE(vt::waitForPort(port, 15000)) << "velserver did not start listening";
    }
    // Sends the whole request as one segment and reads until the server closes the connection.
    vt::Exchange send(const std::string &request) { return vt::exchange(port, {request}); }
    // Reads the whole log again on each call; getline leaves no empty entry after the last
    // newline.
    std::vector<std::string> logLines() {
        std::istringstream in(vt::readFile(tree.file("velserver.log")));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

// The exact body that follows kResponseHeader when a route does no operation: tab-indented, with
// the members status, message and result in that order, and result an empty object.
const char *kEmptyResultEnvelope =
    "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t}\n}";

}  // namespace

TEST_F(Spine, NoOperationRouteAnswersSuccessWithEmptyResult) {
    start();
    const vt::Exchange got = send(vt::httpRequest("POST", "/api/sm2encrypt", "{}"));
    // closed means the server ended the connection, so bytes holds the whole answer.
    ASSERT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, std::string(vt::kResponseHeader) + kEmptyResultEnvelope);
    const vt::Json envelope = vt::parseEnvelope(got.bytes);
    ASSERT_TRUE(envelope);
    // Beyond the byte comparison, the parsed envelope must have exactly these three members, in
    // this order.
    EXPECT_EQ(vt::memberNames(envelope.get()), (std::vector<std::string>{"status", "message", "result"}));

    // Any JSON body, or none with Content-Length 0, gives the same answer.
    for (const std::string &request :
         {vt::httpRequest("POST", "/api/sm2encrypt", "{\"data\":[1,2,{\"x\":null}]}"),
          vt::httpRequest("POST", "/api/sm2encrypt", "", "Content-Length: 0\r\n")}) {
        EXPECT_EQ(send(request).bytes, std::string(vt::kResponseHeader) + kEmptyResultEnvelope);
    }
}

// The answer is the fixed header followed by the request's own bytes, on a known path and on an
// unknown one alike.
TEST_F(Spine, OptionsIsAnsweredWithTheRequestText) {
    start();
    for (const char *path : {"/api/sign", "/anything/at/all"}) {
        const std::string request =
            vt::httpRequest("OPTIONS", path, "", "Access-Control-Request-Method: POST\r\n");
        EXPECT_EQ(send(request).bytes, vt::kResponseHeader + request);
    }
}

// Each case uses its own connection. It passes only if the connection was made and then closed
// without a single byte coming back.
TEST_F(Spine, BadRequestsAreDroppedWithoutAResponseByte) {
    start();
    struct Case {
        const char *what;
        std::vector<std::string> segments;
    };
    const std::string post = vt::httpRequest("POST", "/api/sm2encrypt", "{}");
    // For example, "URL of 128 characters" is "/" followed by 127 'u'. The 30000-octet case sends
    // header text with no blank line at all.
    const Case cases[] = {
        {"unknown path", {vt::httpRequest("GET", "/api/nowhere")}},
        {"wrong method", {vt::httpRequest("GET", "/api/sm2encrypt")}},
        {"lower-case method", {"post /api/sm2encrypt HTTP/1.1\r\n\r\n"}},
        {"body not JSON", {vt::httpRequest("POST", "/api/sm2encrypt", "{bad")}},
        {"bad header line", {"POST /api/sm2encrypt HTTP/1.1\r\nHost: a\rX\r\n\r\n"}},
        {"URL of 128 characters", {vt::httpRequest("POST", "/" + std::string(127, 'u'), "{}")}},
        {"header name of 128 characters",
         {vt::httpRequest("POST", "/api/sm2encrypt", "{}", std::string(128, 'N') + ": x\r\n")}},
        {"headers that never end", {"POST /api/sm2encrypt HTTP/1.1\r\n" + std::string(30000, 'h')}},
        {"body larger than the buffer",
         {vt::httpRequest("POST", "/api/sm2encrypt", "{\"d\":\"" + std::string(24600, 'x') + "\"}")}},
        {"negative Content-Length", {"POST /api/sm2encrypt HTTP/1.1\r\nContent-Length: -1\r\n\r\n{}"}},
    };
    for (const Case &c : cases) {
        const vt::Exchange got = vt::exchange(port, c.segments);
        // A connection still open when the wait ends also fails, because closedWithoutBytes
        // requires closed. The message shows the byte count and timedOut to tell the two failures
        // apart.
        EXPECT_TRUE(got.closedWithoutBytes())
            << c.what << ": " << got.bytes.size() << " bytes, timed out " << got.timedOut;
    }
    // The listener carries on.
    EXPECT_EQ(send(post).bytes, std::string(vt::kResponseHeader) + kEmptyResultEnvelope);
}

TEST_F(Spine, HeadersAndBodyMayArriveInSeparateSegments) {
    start();
    const std::string request = vt::httpRequest("POST", "/api/sm2encrypt", "{\"id\":\"T0001\"}");
    // bodyStart is the offset just past the blank line, and lineEnd is the offset just past the
    // request line.
    const size_t bodyStart = request.find("\r\n\r\n") + 4;
    const size_t lineEnd = request.find("\r\n") + 2;
    // There are four segments, sent 100 ms apart: the request line with 3 octets of the next
    // header, the rest of the headers up to the blank line, the first 5 body octets, and the
    // remaining 9 of the 14-octet body.
    const vt::Exchange got = vt::exchange(
        port, {request.substr(0, lineEnd + 3), request.substr(lineEnd + 3, bodyStart - lineEnd - 3),
               request.substr(bodyStart, 5), request.substr(bodyStart + 5)});
    EXPECT_EQ(got.bytes, std::string(vt::kResponseHeader) + kEmptyResultEnvelope);
}

TEST_F(Spine, ASilentClientHoldsTheListenerOnlyUntilItsTimeOut) {
    start();
    // The first client stops half way and is dropped when its time-out ends; the second is served
    // meanwhile.
    vt::Exchange silent;
    // The thread sends a header cut off mid-name, with no pause, and waits up to 20000 ms for the
    // server to drop it.
    std::thread first(
        [&] { silent = vt::exchange(port, {"POST /api/sm2encrypt HTTP/1.1\r\nHost"}, 0, 20000); });
    // The 300 ms head start lets the silent connection be accepted before the second one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The second client waits as long as the silent one, so it gets its answer even if that answer
    // comes only after the silent client's time-out.
    const vt::Exchange second =
        vt::exchange(port, {vt::httpRequest("POST", "/api/sm2encrypt", "{}")}, 0, 20000);
    // Joining before the checks ensures the thread has finished writing silent.
    first.join();
    EXPECT_TRUE(silent.closedWithoutBytes());
    EXPECT_EQ(second.bytes, std::string(vt::kResponseHeader) + kEmptyResultEnvelope);
}

TEST_F(Spine, LogThresholdAndStartUpLines) {
    // Level 0 logs the start-up configuration line and the per-request lines checked below.
    start(0);
    // The plaintext TOPSECRET is 9 octets, so the log must show "<9 bytes>" in its place.
    send(vt::httpRequest("POST", "/api/encrypt", "{\"data\":\"TOPSECRET\"}"));
    send(vt::httpRequest("GET", "/nowhere"));
    const auto lines = logLines();
    const std::string all = vt::readFile(tree.file("velserver.log"));
    EXPECT_NE(all.find("|config level 0 path velserver.log port " + std::to_string(port) + "\n"),
              std::string::npos);
    EXPECT_NE(all.find("LOG|"), std::string::npos);
    EXPECT_NE(all.find("|Server init ok\n"), std::string::npos);
    EXPECT_NE(all.find("|method 2 url /nowhere not support\n"), std::string::npos);
    // The plaintext of an encrypt request is logged as its length only.
    EXPECT_EQ(all.find("TOPSECRET"), std::string::npos);
    EXPECT_NE(all.find("{\"data\":\"<9 bytes>\"}"), std::string::npos);

    // The server is stopped and its log removed, so the second run's lines are the only ones in
    // the file.
    server.stop();
    std::filesystem::remove(tree.file("velserver.log"));
    // At level 3 at least one line must be written, and each line must begin with ERR| or FAT|.
    start(3);
    send(vt::httpRequest("POST", "/api/sm2encrypt", "{}"));
    send(vt::httpRequest("GET", "/nowhere"));
    const auto errorsOnly = logLines();
    ASSERT_FALSE(errorsOnly.empty());
    for (const std::string &l : errorsOnly) EXPECT_TRUE(l.starts_with("ERR|") || l.starts_with("FAT|")) << l;
}

TEST_F(Spine, AListenerThatCannotBindEndsTheProgramWithZero) {
    // Another socket is listening on the port before the server starts, so the server's bind must
    // fail.
    platform::Socket taken(platform::tcpSocket());
    ASSERT_EQ(platform::bindIPv4(taken.get(), "127.0.0.1", port), 0);
    ASSERT_EQ(platform::listenOn(taken.get(), 1), 0);
    // configure is used instead of start, because waitForPort would be satisfied by the socket
    // that already holds the port.
    configure(1);
    server = vt::Process::start(tree.velserver(), {}, tree.home());
    // The server must exit on its own with code 0 within 15000 ms; a time-out gives nothing and
    // fails.
    EXPECT_EQ(server.waitExit(15000), std::optional<int>(0));
    EXPECT_NE(vt::readFile(tree.file("velserver.log")).find("|bind error, socket = "), std::string::npos);
}

TEST_F(Spine, ListensOnLoopbackOnly) {
    std::string external;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // Takes the first IPv4 address that does not begin with "127."; the rfind at offset 0 is a
        // prefix test.
        for (ifaddrs *a = list; a && external.empty(); a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            if (std::string(text).rfind("127.", 0) != 0) external = text;
        }
        ::freeifaddrs(list);
    }
    // With no such address there is nothing to try the port on, so the test is skipped.
    if (external.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    start();
    // A connection to the same port through the external address must fail within 3000 ms, while
    // loopback is still served.
    EXPECT_FALSE(
        vt::exchange(port, {vt::httpRequest("POST", "/api/sm2encrypt", "{}")}, 0, 3000, external.c_str())
            .connected);
    EXPECT_TRUE(send(vt::httpRequest("POST", "/api/sm2encrypt", "{}")).closed);
}
