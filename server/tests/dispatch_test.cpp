#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/service_routes.h"
#include "common/log.h"
#include "core/failure_reason.h"
#include "core/json.h"
#include "core/log_redact.h"
#include "testsupport/testsupport.h"

namespace {

// The dispatcher's input as the receive loop leaves it: the record and a cursor at the body, in a
// zeroed buffer that also receives the answer.
struct Dispatch {
    std::vector<char> buf = std::vector<char>(kRequestBufferSize, 0);
    HttpRequest r{};
    HttpCursor c{};
    int32_t rc = -1;

    Dispatch(const std::string &request) {
        std::memcpy(buf.data(), request.data(), request.size());
        c = {buf.data(), buf.data() + request.size()};
        if (httpParseRequest(&r, &c) != 0 || httpParseHeaderLine(&r, &c) != 0) ADD_FAILURE() << "bad fixture";
    }
    int32_t run(const RouteEntry *route = nullptr, VelCache *ctx = nullptr) {
        rc = route ? processRoute(*route, r, c.pos, buf.data(), buf.size(), ctx)
                   : ServerProcess(&r, &c, buf.data(), buf.size(), ctx);
        return rc;
    }
    std::string out() const { return buf.data(); }
};

std::string post(const std::string &path, const std::string &body) {
    return "POST " + path +
           " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// What the test handlers saw.
struct Seen {
    bool called = false;
    bool hadRequest = false;
    bool hadResult = false;
    std::string id;
    VelCache *ctx = nullptr;
};
Seen seen;

int32_t record(cJSON *request, cJSON *result, VelCache *ctx) {
    seen.called = true;
    seen.hadRequest = request != nullptr;
    seen.hadResult = result != nullptr;
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItem(request, "id"));
    seen.id = id ? id : "";
    seen.ctx = ctx;
    if (result) cJSON_AddStringToObject(result, "data", "abc");
    return 0;
}

int32_t failWithResult(cJSON *, cJSON *result, VelCache *) {
    if (result) cJSON_AddStringToObject(result, "data", "partial");
    return failure::because(7, "no usable cipher device");
}

int32_t failUnexplained(cJSON *, cJSON *, VelCache *) {
    return 1;
}

// The failure envelope as the dispatcher renders it.
std::string failed(const std::string &reason) {
    return "{\n\t\"status\":\t400,\n\t\"message\":\t\"failed\",\n\t\"reason\":\t\"" + reason + "\"\n}";
}

int32_t hugeResult(cJSON *, cJSON *result, VelCache *) {
    cJSON_AddStringToObject(result, "data", std::string(kRequestBufferSize, 'x').c_str());
    return 0;
}

// The service's own tables, installed as the program installs them before it listens.
class ServiceRoutes : public ::testing::Environment {
  public:
    void SetUp() override { setRouteTables(serviceRoutes()); }
};
const auto *const serviceRoutesInstalled = ::testing::AddGlobalTestEnvironment(new ServiceRoutes);

}  // namespace

TEST(Dispatch, NoOperationRouteAnswersTheFormattedEnvelope) {
    Dispatch d(post("/api/sm2encrypt", "{\"anything\":[1,2]}"));
    ASSERT_EQ(d.run(), 0);
    EXPECT_EQ(d.out(), "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t}\n}");

    Dispatch empty("POST /api/sm2encrypt HTTP/1.1\r\n\r\n");
    ASSERT_EQ(empty.run(), 0);
    EXPECT_EQ(empty.out(), d.out());
}

TEST(Dispatch, UnknownRoutesAreDropped) {
    const std::string requests[] = {
        "GET /api/sm2encrypt HTTP/1.1\r\n\r\n",  // wrong method
        post("/api/SM2encrypt", "{}"),           // case-sensitive
        post("/api/sm2encrypt?x=1", "{}"),       // the query string is part of the URL
        post("/api/sm2encrypt/", "{}"),
        "PUT /api/sm2encrypt HTTP/1.1\r\n\r\n",  // no table for other methods
        post("/nowhere", "{}"),
    };
    for (const std::string &request : requests) {
        Dispatch d(request);
        EXPECT_EQ(d.run(), 1) << request;
    }
    EXPECT_NE(findRoute(HTTP_POST, "/api/sm2encrypt"), nullptr);
    EXPECT_EQ(findRoute(HTTP_POST, nullptr), nullptr);
}

TEST(Dispatch, BodyThatIsNotJsonIsDropped) {
    Dispatch d(post("/api/sm2encrypt", "{bad"));
    EXPECT_EQ(d.run(), 1);
}

TEST(Dispatch, HandlerGetsBodyResultAndContext) {
    const RouteEntry withResult{"/t", 1, record};
    const RouteEntry withoutResult{"/t", 0, record};
    VelCache *ctx = reinterpret_cast<VelCache *>(0x1234);

    seen = {};
    Dispatch d(post("/t", "{\"id\":\"T0001\"}"));
    ASSERT_EQ(d.run(&withResult, ctx), 0);
    EXPECT_TRUE(seen.hadRequest && seen.hadResult);
    EXPECT_EQ(seen.id, "T0001");
    EXPECT_EQ(seen.ctx, ctx);
    EXPECT_EQ(d.out(),
              "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t\t\"data\":"
              "\t\"abc\"\n\t}\n}");

    seen = {};
    Dispatch noResult(post("/t", "{}"));
    ASSERT_EQ(noResult.run(&withoutResult), 0);
    EXPECT_FALSE(seen.hadResult);
    EXPECT_EQ(noResult.out(), "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\"\n}");

    // Content-Length 0: no request object, whatever follows the headers.
    seen = {};
    Dispatch zero("POST /t HTTP/1.1\r\nContent-Length: 0\r\n\r\n{\"id\":\"x\"}");
    ASSERT_EQ(zero.run(&withResult), 0);
    EXPECT_TRUE(seen.called);
    EXPECT_FALSE(seen.hadRequest);

    // Bytes beyond Content-Length reach the JSON reader, which stops after the first value.
    seen = {};
    Dispatch extra("POST /t HTTP/1.1\r\nContent-Length: 2\r\n\r\n{\"id\":\"x\"}");
    ASSERT_EQ(extra.run(&withResult), 0);
    EXPECT_EQ(seen.id, "x");
}

// A failure answers 400 with the cause its check named and without the result the handler began.
TEST(Dispatch, FailingHandlerAnswers400WithItsReasonAndWithoutResult) {
    const RouteEntry route{"/t", 1, failWithResult};
    Dispatch d(post("/t", "{}"));
    ASSERT_EQ(d.run(&route), 0);
    EXPECT_EQ(d.out(), failed("no usable cipher device"));

    // The next request starts without the cause of the last one: a failure that names none is
    // answered with the general text, never with an older request's reason.
    const RouteEntry unexplained{"/t", 0, failUnexplained};
    Dispatch next(post("/t", "{}"));
    ASSERT_EQ(next.run(&unexplained), 0);
    EXPECT_EQ(next.out(), failed("the operation failed; velserver.log says why"));

    // A success after a failure carries no reason at all.
    Dispatch ok(post("/api/sm2encrypt", "{}"));
    ASSERT_EQ(ok.run(), 0);
    EXPECT_EQ(ok.out().find("reason"), std::string::npos) << ok.out();
}

TEST(Dispatch, EnvelopeTooLongForTheBufferAnswers400) {
    const RouteEntry route{"/t", 1, hugeResult};
    Dispatch d(post("/t", "{}"));
    ASSERT_EQ(d.run(&route), 0);
    EXPECT_EQ(d.out(), failed("the answer would not fit the 24,575 characters an answer holds"));
    EXPECT_EQ(d.buf.back(), '\0');
}

TEST(LogRedaction, OnlySecretDataIsShownAsItsLength) {
    struct Case {
        const char *url;
        LoggedText side;
        std::string text;
        std::string shown;
    };
    const std::string answer =
        "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t\t"
        "\"data\":\t\"hello\"\n\t}\n}";
    const Case cases[] = {
        // The plaintext of an encrypt request and of a decrypt answer: its length only.
        {"/api/encrypt", LoggedText::request,
         "{\"id\":\"T0001\",\"cipherkey\":\"AB\",\"data\":\"secret text\"}",
         "{\"id\":\"T0001\",\"cipherkey\":\"AB\",\"data\":\"<11 bytes>\"}"},
        {"/api/encrypt", LoggedText::request, "{bad secret", "<11 bytes, not JSON>"},
        {"/api/encrypt", LoggedText::request, "[\"secret\"]", "<10 bytes, not JSON>"},
        {"/api/decrypt", LoggedText::answer, answer,
         "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t\t\"data\":\t\"<5 "
         "bytes>\"\n\t}\n}"},
        // Everything else keeps its text: ciphertexts, the other side of the same routes.
        {"/api/decrypt", LoggedText::request, "{\"data\":\"q83v\"}", "{\"data\":\"q83v\"}"},
        {"/api/encrypt", LoggedText::answer, answer, answer},
        {"/api/sign", LoggedText::request, "{\"id\":\"T1\",\"data\":\"order\"}",
         "{\"id\":\"T1\",\"data\":\"order\"}"},
        {"/api/sign", LoggedText::request, "{bad", "{bad"},
        {nullptr, LoggedText::request, "x", "x"},
        {"/api/encrypt", LoggedText::request, "", ""},
        // The parameter reader finds "data" in any case, and the first of several: every one is hidden.
        {"/api/encrypt", LoggedText::request, "{\"Data\":\"secret\"}", "{\"Data\":\"<6 bytes>\"}"},
        {"/api/encrypt", LoggedText::request, "{\"DATA\":\"secret\",\"dAtA\":\"x\",\"data\":\"no\"}",
         "{\"DATA\":\"<6 bytes>\",\"dAtA\":\"<1 bytes>\",\"data\":\"<2 bytes>\"}"},
        {"/api/encrypt", LoggedText::request, "{\"data\\u0000x\":\"secret\"}", "{\"data\":\"<6 bytes>\"}"},
        {"/api/encrypt", LoggedText::request, "{\"datum\":\"kept\",\"dat\":\"kept\",\"data \":\"kept\"}",
         "{\"datum\":\"kept\",\"dat\":\"kept\",\"data \":\"kept\"}"},
        // A body to a mistyped form of the route is no less secret.
        {"/api/encrypt?v=2", LoggedText::request, "{\"data\":\"secret\"}", "{\"data\":\"<6 bytes>\"}"},
        {"/api/encrypt#x", LoggedText::request, "{\"data\":\"secret\"}", "{\"data\":\"<6 bytes>\"}"},
        {"/api/encryptx", LoggedText::request, "{\"data\":\"kept\"}", "{\"data\":\"kept\"}"},
        // Random values are key material: their length only.
        {"/api/random", LoggedText::answer,
         "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t\t\"data\":"
         "\t\"0123abcd\"\n\t}\n}",
         "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t\t\"data\":\t\"<8 "
         "bytes>\"\n\t}\n}"},
        {"/api/random", LoggedText::request, "{\"len\":16}", "{\"len\":16}"},
    };
    for (const Case &c : cases) EXPECT_EQ(textForLog(c.url, c.side, c.text), c.shown) << c.text;

    JsonPtr result(cJSON_Parse("{\"data\":\"plain\",\"inner\":{\"data\":\"kept\"}}"));
    EXPECT_EQ(jsonWithoutData(result.get()), "{\"data\":\"<5 bytes>\",\"inner\":{\"data\":\"kept\"}}");
    JsonPtr mixed(cJSON_Parse("{\"id\":\"T1\",\"Data\":\"plain\",\"DATA\":\"more\"}"));
    EXPECT_EQ(jsonWithoutData(mixed.get()), "{\"id\":\"T1\",\"Data\":\"<5 bytes>\",\"DATA\":\"<4 bytes>\"}");
}

// No handler sees a body holding U+0000: it would read every text cut at the NUL. The request is
// answered with the failure envelope instead.
TEST(Dispatch, ABodyHoldingNulNeverReachesTheHandler) {
    const RouteEntry route{"/api/hash", 1, record};
    seen = {};
    Dispatch d(post("/api/hash", R"({"data":"a\u0000b"})"));
    ASSERT_EQ(d.run(&route), 0);
    EXPECT_FALSE(seen.called);
    EXPECT_EQ(d.out(), failed("a text holds U+0000"));

    Dispatch escaped(post("/api/hash", R"({"data":"a\\u0000b"})"));
    ASSERT_EQ(escaped.run(&route), 0);
    EXPECT_TRUE(seen.called) << "an escaped backslash, then u0000, is an ordinary text";
}

namespace {

int32_t throwsBadAlloc(cJSON *, cJSON *result, VelCache *) {
    if (result) cJSON_AddStringToObject(result, "data", "partial");
    throw std::bad_alloc();
}

int32_t throwsOther(cJSON *, cJSON *, VelCache *) {
    throw std::runtime_error("handler gave up");
}

}  // namespace

// A handler that throws fails its own request: the client gets the failure envelope, the log names
// the handler, and the listener never sees the exception.
TEST(Dispatch, TheRowsGuardTurnsAThrowIntoTheFailureEnvelope) {
    vt::TempDir dir;
    const std::string log = dir.file("dispatch.log").string();
    logInit(LOG_LEVEL_ERR, log.c_str());
    struct Case {
        RouteEntry route;
        const char *logged;
        const char *reason;
    };
    const Case cases[] = {
        {{"/t", 1, throwsBadAlloc, kRedactNone, "apiThrows"},
         "|apiThrows malloc failed",
         "the service ran out of memory"},
        {{"/t", 0, throwsOther, kRedactNone, "mgrThrows"},
         "|mgrThrows failed",
         "the operation failed unexpectedly"},
        {{"/unnamed", 1, throwsOther}, "|/unnamed failed", "the operation failed unexpectedly"},
    };
    for (const Case &c : cases) {
        Dispatch d(post("/t", "{}"));
        ASSERT_EQ(d.run(&c.route), 0) << c.logged;
        EXPECT_EQ(d.out(), failed(c.reason));
        // The whole line, up to its end in the log file.
        EXPECT_NE(vt::readFile(log).find(c.logged + std::string(platform::kTextLineEnd)), std::string::npos)
            << c.logged;
    }
    logInit(LogFacility::kDefaultThreshold, "");
}

// Every route whose request or answer carries a plaintext (or key material) under "data" says so in
// its row, and no other row hides anything: the log keeps ciphertexts, ids and signatures.
TEST(ServiceRoutes, EveryRouteCarryingPlaintextHasItsRedaction) {
    struct Carrier {
        const char *path;
        uint32_t redaction;
    };
    const Carrier carriers[] = {
        {"/api/encrypt", kRedactRequest},  // the plaintext to encrypt
        {"/api/decrypt", kRedactAnswer},   // the plaintext decrypted
        {"/api/random", kRedactAnswer},    // random values that become keys and nonces
    };
    const RouteTables tables = serviceRoutes();
    size_t redacted = 0;
    for (std::span<const RouteEntry> table : {tables.get, tables.post}) {
        for (const RouteEntry &row : table) {
            EXPECT_NE(row.handler, nullptr) << row.path;
            EXPECT_NE(row.name, nullptr) << row.path;
            if (row.redaction == kRedactNone) continue;
            ++redacted;
            const auto it = std::find_if(std::begin(carriers), std::end(carriers), [&](const Carrier &c) {
                return std::strcmp(c.path, row.path) == 0;
            });
            ASSERT_NE(it, std::end(carriers)) << row.path << " hides what it does not carry";
            EXPECT_EQ(row.redaction, it->redaction) << row.path;
        }
    }
    EXPECT_EQ(redacted, std::size(carriers));

    // And the log shows each one's secret as its length only, on the side that carries it.
    const std::string request = "{\"id\":\"T1\",\"data\":\"secret\"}";
    const std::string answer =
        "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t\t"
        "\"data\":\t\"secret\"\n\t}\n}";
    for (const Carrier &c : carriers) {
        ASSERT_NE(findRoute(HTTP_POST, c.path), nullptr) << c.path;
        const bool onRequest = c.redaction & kRedactRequest;
        const std::string shown = textForLog(c.path, onRequest ? LoggedText::request : LoggedText::answer,
                                             onRequest ? request : answer);
        EXPECT_EQ(shown.find("secret"), std::string::npos) << c.path;
        EXPECT_NE(shown.find("<6 bytes>"), std::string::npos) << c.path;
    }
}
