// The HTTP front under hostile and awkward clients, black box: slow and idle connections beside
// real requests, requests cut into segments anywhere, header names in any case, browsers from
// other origins and foreign Host names, and plaintexts that must never reach the log.
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/socket.h"
#include "service_fixture.h"

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

platform::Socket connectTo(uint16_t port) {
    platform::Socket s(platform::tcpSocket());
    if (platform::connectWithTimeout(s.get(), "127.0.0.1", port, 3000) != platform::ConnectResult::ok)
        s.reset();
    return s;
}

bool sendAll(const platform::Socket &s, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = platform::sendSome(s.get(), bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// An answer whose header may differ from the wildcard one: its header lines and its envelope.
struct Reply {
    std::string header;
    vt::Json envelope;
    int status() const {
        return static_cast<int>(
            cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(envelope.get(), "status")));
    }
};

Reply split(const std::string &bytes) {
    Reply r;
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.header = bytes.substr(0, end + 4);
    r.envelope.reset(cJSON_Parse(bytes.c_str() + end + 4));
    return r;
}

std::string hashRequest(const std::string &text, const std::string &extraHeaders = "") {
    return vt::httpRequest("POST", "/api/hash", "{\"data\":" + quoted(text) + "}", extraHeaders);
}

struct Front : ServiceTest {
    // A request that must be answered at once, however busy the other connections keep the service.
    void expectPromptHash(const char *when) {
        const auto start = Clock::now();
        const vt::Exchange got = vt::exchange(port, {hashRequest("abc")}, 0, 10000);
        const long took = msSince(start);
        const vt::Json envelope = vt::parseEnvelope(got.bytes);
        ASSERT_TRUE(envelope) << when;
        EXPECT_EQ(unbase64(cJSON_GetStringValue(
                      cJSON_GetObjectItem(cJSON_GetObjectItem(envelope.get(), "result"), "data"))),
                  sm3(bytesOf("abc")))
            << when;
        EXPECT_LT(took, 1000) << when << ": answered after " << took << " ms";
    }
    std::string logText() const { return log(); }
};

}  // namespace

TEST_F(Front, SlowAndIdleClientsHoldNobody) {
    start();
    std::vector<platform::Socket> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(connectTo(port));
        ASSERT_TRUE(idle.back().valid()) << "connection " << i;
    }
    // A request line, then one byte every two seconds: never complete within its five seconds.
    long slowClosedAfter = -1;
    bool slowGotBytes = false;
    std::thread slow([&] {
        const auto start = Clock::now();
        platform::Socket s = connectTo(port);
        if (!s.valid() || !sendAll(s, "POST /api/hash HTTP/1.1\r\n")) return;
        const std::string rest = "Host: 127.0.0.1\r\n";
        for (size_t i = 0; i < rest.size() && msSince(start) < 12000; ++i) {
            if (platform::waitReadable(s.get(), 2000) == 1) break;  // closed (or answered) meanwhile
            if (!sendAll(s, rest.substr(i, 1))) break;
        }
        char byte;
        if (platform::waitReadable(s.get(), 12000) == 1 && platform::recvSome(s.get(), &byte, 1) > 0)
            slowGotBytes = true;
        slowClosedAfter = msSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expectPromptHash("beside 200 idle connections and a slow client");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    expectPromptHash("while the slow client trickles");
    slow.join();
    EXPECT_FALSE(slowGotBytes);
    EXPECT_GE(slowClosedAfter, 4500);
    EXPECT_LT(slowClosedAfter, 8000);
    // The idle connections were dropped at their own deadline, without a byte.
    size_t closed = 0;
    for (const platform::Socket &s : idle) {
        char byte;
        if (platform::waitReadable(s.get(), 3000) == 1 && platform::recvSome(s.get(), &byte, 1) <= 0)
            ++closed;
    }
    EXPECT_EQ(closed, idle.size());
    expectPromptHash("after the idle connections were dropped");
    EXPECT_TRUE(logHas("|recv error, recv_len = -1 errno:"));
}

TEST_F(Front, BeyondTheConnectionLimitTheOldestGiveWay) {
    start();
    std::vector<platform::Socket> idle;
    const auto opening = Clock::now();
    for (int i = 0; i < 300; ++i) {
        idle.push_back(connectTo(port));
        ASSERT_TRUE(idle.back().valid()) << "connection " << i;
    }
    // The oldest must still be within their five seconds, or they close for that reason instead.
    if (msSince(opening) > 4000)
        GTEST_SKIP() << "opening 300 connections took " << msSince(opening) << " ms here";
    expectPromptHash("beyond the connection limit");
    // 300 idle and the real one: the 45 oldest made room; the newest are still open. The closes
    // reach this side a moment after the service makes them: wait for them, but not into the
    // oldest connections' idle time-out, which would close them for the other reason.
    size_t oldestClosed = 0, newestOpen = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        oldestClosed = 0;
        for (size_t i = 0; i < 40; ++i) oldestClosed += platform::peerHasClosed(idle[i].get()) ? 1 : 0;
    } while (oldestClosed < 40 && msSince(opening) < 4500);
    for (size_t i = 100; i < idle.size(); ++i) newestOpen += platform::peerHasClosed(idle[i].get()) ? 0 : 1;
    EXPECT_EQ(oldestClosed, 40u);
    EXPECT_EQ(newestOpen, idle.size() - 100);
    EXPECT_TRUE(logHas("|connection limit 256 reached, closing client soc="));
}

TEST_F(Front, ARequestCutAtAnyByteIsAnsweredAsAWholeOne) {
    start();
    const std::string request = hashRequest("segment");
    const std::string expected = raw(request).bytes;
    ASSERT_TRUE(vt::parseEnvelope(expected));
    const size_t lineEnd = request.find("\r\n") + 2;
    // Every cut of the request line, and a few later ones.
    std::vector<size_t> cuts;
    for (size_t cut = 1; cut <= lineEnd; ++cut) cuts.push_back(cut);
    for (size_t cut = lineEnd + 1; cut < request.size(); cut += 7) cuts.push_back(cut);
    for (size_t cut : cuts) {
        const vt::Exchange got = vt::exchange(port, {request.substr(0, cut), request.substr(cut)}, 30);
        EXPECT_EQ(got.bytes, expected) << "cut at " << cut << ": " << request.substr(0, cut);
    }
    // Three segments, one of them a single byte.
    EXPECT_EQ(vt::exchange(port, {request.substr(0, 8), request.substr(8, 1), request.substr(9)}, 30).bytes,
              expected);
}

TEST_F(Front, HeaderNamesInAnyCaseAndExactlyOneBodyLength) {
    start();
    const std::string body = "{\"data\":\"abc\"}";
    const std::string digest = base64(sm3(bytesOf("abc")));
    // As Node's fetch sends it.
    const std::string fetchLike = "POST /api/hash HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nconnection: keep-alive\r\ncontent-type: text/plain;charset=UTF-8\r\n"
                                  "content-length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
    const vt::Json fetched = vt::parseEnvelope(raw(fetchLike).bytes);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(fetched.get(), "result"), "data")),
              digest);

    const std::string head = "POST /api/hash HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The same length twice is one length; two different ones leave no body to trust.
    EXPECT_TRUE(vt::parseEnvelope(raw(head + length + length + "\r\n" + body).bytes));
    EXPECT_TRUE(raw(head + length + "Content-Length: 200\r\n\r\n" + body).closedWithoutBytes());
    EXPECT_TRUE(raw(head + "Content-Length: 2\r\n" + length + "\r\n" + body).closedWithoutBytes());

    // The body is exactly Content-Length octets: what follows is not read as part of it.
    const vt::Json exact = vt::parseEnvelope(raw(head + length + "\r\n" + body + "{\"data\":\"xyz\"}").bytes);
    ASSERT_TRUE(exact);
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(exact.get(), "result"), "data")),
              digest);
    EXPECT_TRUE(raw(head + "Content-Length: 10\r\n\r\n" + body).closedWithoutBytes());  // {"data":"a
}

TEST_F(Front, BrowsersAreServedOnlyFromListedOriginsAndOnlyThisServiceIsNamed) {
    start();
    softTrader("T0001");
    const std::string order = "{\"id\":\"T0001\",\"data\":\"buy 600000 100@10.00\"}";
    // What any web page can make the trader's browser send.
    const std::string evil = vt::httpRequest("POST", "/api/sign", order, "Origin: http://evil.example\r\n");
    EXPECT_TRUE(raw(evil).closedWithoutBytes());
    EXPECT_TRUE(logHas("|origin http://evil.example not allowed\n"));
    EXPECT_TRUE(raw("OPTIONS /api/sign HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                    "Access-Control-Request-Method: POST\r\n\r\n")
                    .closedWithoutBytes());
    // DNS rebinding: the page's own name in Host.
    const std::string rebound = "POST /api/sign HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) +
                                "\r\nContent-Length: " + std::to_string(order.size()) + "\r\n\r\n" + order;
    EXPECT_TRUE(raw(rebound).closedWithoutBytes());
    EXPECT_TRUE(logHas("|host attacker.example:" + std::to_string(port) + " not allowed\n"));
    for (const std::string &host :
         std::vector<std::string>{"localhost", "LOCALHOST:" + std::to_string(port), "[::1]:1", "127.0.0.2"}) {
        const std::string named = "POST /api/sign HTTP/1.1\r\nHost: " + host +
                                  "\r\nContent-Length: " + std::to_string(order.size()) + "\r\n\r\n" + order;
        EXPECT_TRUE(vt::parseEnvelope(raw(named).bytes)) << host;
    }

    // Listing the terminal's origin lets its pages use the crypto API, and the answer names it.
    stop();
    setSetting("SERVER", "allowOrigins", "https://terminal.example, http://127.0.0.1:3000");
    start();
    const std::string origin = "Origin: https://terminal.example\r\n";
    const Reply signedReply = split(raw(vt::httpRequest("POST", "/api/sign", order, origin)).bytes);
    ASSERT_TRUE(signedReply.envelope);
    EXPECT_EQ(signedReply.status(), 200);
    EXPECT_NE(signedReply.header.find(
                  "\r\nAccess-Control-Allow-Origin: https://terminal.example\r\nVary: Origin\r\n"),
              std::string::npos);
    EXPECT_EQ(signedReply.header.find("Access-Control-Allow-Origin: *"), std::string::npos);
    const std::string preflight = "OPTIONS /api/sign HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin +
                                  "Access-Control-Request-Method: POST\r\n\r\n";
    const vt::Exchange preflighted = raw(preflight);
    EXPECT_EQ(preflighted.bytes.substr(preflighted.bytes.size() - preflight.size()), preflight);
    EXPECT_NE(preflighted.bytes.find("Access-Control-Allow-Origin: https://terminal.example\r\n"),
              std::string::npos);
    EXPECT_TRUE(raw(evil).closedWithoutBytes());

    // Management serves no browser at all, listed or not; without Origin nothing changed.
    EXPECT_TRUE(raw(vt::httpRequest("GET", "/mgr/trader", "", origin)).closedWithoutBytes());
    EXPECT_TRUE(raw(vt::httpRequest("POST", "/mgr/addTrader", "{\"name\":\"X\",\"index\":\"X\"}", origin))
                    .closedWithoutBytes());
    EXPECT_TRUE(logHas("|origin https://terminal.example not allowed on /mgr/trader\n"));
    EXPECT_EQ(properties().find("X,X"), std::string::npos);
    const Answer traders = get("/mgr/trader");
    EXPECT_EQ(traders.status, 200);
    EXPECT_EQ(post("/api/sign", order).status, 200);
}

TEST_F(Front, PlaintextsNeverReachTheLogWhateverTheirKeysCase) {
    start(2, 0);
    const Trader t = softTrader("T0001");
    const CipherKey key = makeCipherKey(t.encPubkey);
    const std::string common = "\"id\":\"T0001\",\"cipherkey\":" + quoted(key.text);
    struct Case {
        std::string members;
        std::string secret;  // what the handler encrypts
    };
    const Case cases[] = {
        {"\"Data\":\"secret-one\"", "secret-one"},
        {"\"DATA\":\"secret-two\"", "secret-two"},
        {"\"dAtA\":\"secret-three\",\"data\":\"secret-four\"", "secret-three"},
        {"\"data\":\"secret-five\",\"data\":\"secret-six\"", "secret-five"},
    };
    for (const Case &c : cases) {
        const Answer enc = post("/api/encrypt", "{" + common + "," + c.members + "}");
        ASSERT_EQ(enc.status, 200) << c.members;
        EXPECT_EQ(unbase64(enc.text("data")), sm4EcbEncrypt(key.sessionKey, bytesOf(c.secret))) << c.members;
        const Answer dec = post("/api/decrypt", "{" + common + ",\"data\":" + quoted(enc.text("data")) + "}");
        EXPECT_EQ(dec.text("data"), c.secret);
    }
    // Sent to no route at all, or not JSON: still not shown.
    EXPECT_TRUE(
        raw(vt::httpRequest("POST", "/api/encrypt?v=2", "{\"Data\":\"secret-seven\"}")).closedWithoutBytes());
    EXPECT_TRUE(
        raw(vt::httpRequest("POST", "/api/encrypt", "{\"Data\":\"secret-eight\"")).closedWithoutBytes());

    const std::string all = logText();
    for (const char *secret : {"secret-one", "secret-two", "secret-three", "secret-four", "secret-five",
                               "secret-six", "secret-seven", "secret-eight"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    EXPECT_NE(all.find("\"Data\":\"<10 bytes>\""), std::string::npos);
}

TEST_F(Front, OneRequestLogsTheListenersLinesInOrder) {
    start();
    ASSERT_TRUE(vt::parseEnvelope(raw(hashRequest("abc")).bytes));
    std::istringstream in(logText());
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.rfind('|') + 1));
    const char *expected[] = {"accept, srv_soc = ",
                              "method 8 url /api/hash",
                              "contentType application/json host 127.0.0.1",
                              "length 14 value {\"data\":\"abc\"}",
                              "Send Data: {",
                              "====>http_send_response",
                              "send_len_head = ",
                              "send_len = ",
                              "<====http_send_response"};
    size_t at = 0;
    for (const char *want : expected) {
        while (at < messages.size() && messages[at].rfind(want, 0) != 0) ++at;
        EXPECT_LT(at, messages.size()) << "missing or out of order: " << want;
    }
}
