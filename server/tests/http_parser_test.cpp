/*
 * Tests the HTTP request parser in three layers: httpParseRequestLine on its own,
 * httpParseRequest, which also copies the URL and advances the phase, and httpParseHeaderLine for
 * header fields and body framing. The helpers parseLine and receive run the parsers over fixed
 * text. receive copies the receive loop by widening the cursor's last pointer at each cut while
 * pos stays where the parser left it. Return codes run through the whole file: the wrapper and
 * header parser answer 0 for done, 2 for more bytes needed and 1 for refused. The phase field goes
 * 0, 1, 2 as the line and then the header block finish.
 */
#include "core/http_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// rc is the raw httpParseRequestLine result: 0, HTTP_PARSE_AGAIN or one of the
// HTTP_PARSE_INVALID_* codes; consumed is how far the cursor moved from the start of the text.
struct LineResult {
    int32_t rc;
    HttpRequest r;
    size_t consumed;
};

// Each call starts from a zeroed request and a cursor spanning the whole text, so nothing carries
// over between cases; consumed comes from where pos stops, e.g. 7 for a parsed "GET /x\n".
LineResult parseLine(const std::string &text) {
    LineResult out{};
    HttpCursor c{text.data(), text.data() + text.size()};
    out.rc = httpParseRequestLine(&out.r, &c);
    out.consumed = static_cast<size_t>(c.pos - text.data());
    return out;
}

std::string uriOf(const HttpRequest &r) {
    return std::string(r.uriStart, r.uriEnd);
}

// A request parsed as the receive loop does it, with the bytes arriving in the given pieces.
struct Received {
    // Both codes start at -1, which no parser returns, so a stage that never ran (headerRc after a
    // refused line) stays distinguishable from any result.
    int32_t lineRc = -1;
    int32_t headerRc = -1;
    HttpRequest r{};
    std::string body;
    // origin is a NUL-terminated character array in the request, copied here for string
    // comparison.
    std::string origin() const { return r.origin; }
};

// cuts are the offsets where each receive ends and must not decrease; text.size() is appended so
// the final pass always sees all of the text, e.g. cuts {5} gives passes ending at 5 and then at
// the end.
Received receive(const std::string &text, std::vector<size_t> cuts = {}) {
    Received out;
    cuts.push_back(text.size());
    HttpCursor c{text.data(), text.data()};
    for (size_t cut : cuts) {
        c.last = text.data() + cut;
        // While phase is 0 the request line is unfinished: 2 means wait for the next cut, and any
        // other nonzero value is a refusal that returns at once with headerRc still -1.
        if (out.r.phase == 0) {
            out.lineRc = httpParseRequest(&out.r, &c);
            if (out.lineRc == 2) continue;
            if (out.lineRc != 0) return out;
        }
        // The header parser runs in the same pass that finished the line, so header bytes already
        // in that segment are read without waiting; any result other than 2 ends the loop.
        out.headerRc = httpParseHeaderLine(&out.r, &c);
        if (out.headerRc != 2) break;
    }
    // When the headers are complete the parser has moved last so that pos..last is exactly the
    // body, e.g. Content-Length 3 over "abcdef" leaves "abc"; while more is awaited it is the part
    // received so far.
    out.body.assign(c.pos, c.last);
    return out;
}

}  // namespace

// Versions are encoded as major*1000+minor (1.1 gives 1001, 1.0 gives 1000), and a line with no
// version is taken as 9, but only for GET; an explicit HTTP/0.9 is refused. Leading blank lines
// are skipped, runs of blanks between tokens are allowed, a well-formed uppercase but unlisted
// method is HTTP_UNKNOWN, and lowercase or digits in the method are refused.
TEST(RequestLine, Table) {
    struct Case {
        std::string line;
        int32_t rc;
        uint32_t method;
        int32_t version;
        std::string uri;
    };
    const Case cases[] = {
        {"GET /api/info HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/api/info"},
        {"POST /api/sign HTTP/1.0\r\n", 0, HTTP_POST, 1000, "/api/sign"},
        {"GET /api/info?x=1 HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/api/info?x=1"},
        {"GET http://127.0.0.1:8090/api/info HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/api/info"},
        {"GET http://127.0.0.1:8090 HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/"},
        {"GET http://localhost HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/"},
        {"GET http://localhost/x HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/x"},
        {"GET http://[::1]:8090/x HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/x"},
        {"GET /a b HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/a b"},
        {"GET /a/./b%20c#frag HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/a/./b%20c#frag"},
        {"GET /a.b/c+d HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/a.b/c+d"},
        {"GET  /x   HTTP/1.1   \r\n", 0, HTTP_GET, 1001, "/x"},
        {"GET /x HTTP/1.1\n", 0, HTTP_GET, 1001, "/x"},
        {"\r\n\nGET /x HTTP/1.1\r\n", 0, HTTP_GET, 1001, "/x"},
        {"GET /api/info\r\n", 0, HTTP_GET, 9, "/api/info"},
        {"GET /api/info\n", 0, HTTP_GET, 9, "/api/info"},
        {"GET /a b\r\n", 0, HTTP_GET, 9, "/a b"},
        {"FOO /x HTTP/1.1\r\n", 0, HTTP_UNKNOWN, 1001, "/x"},
        {"POST /x\r\n", HTTP_PARSE_INVALID_09_METHOD, 0, 0, ""},
        {"get /x HTTP/1.1\r\n", HTTP_PARSE_INVALID_METHOD, 0, 0, ""},
        {"GE1 /x HTTP/1.1\r\n", HTTP_PARSE_INVALID_METHOD, 0, 0, ""},
        {"GET /x HTTP/2.0\r\n", HTTP_PARSE_INVALID_VERSION, 0, 0, ""},
        {"GET /x HTTP/10.1\r\n", HTTP_PARSE_INVALID_VERSION, 0, 0, ""},
        {"GET /x HTTP/1.1000\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET /x HTTP/0.9\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET /x HTTP/1.1 junk\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET /x HTTP/1.1\rX", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET /x HTX/1.1\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET x HTTP/1.1\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET * HTTP/1.1\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET http:/x HTTP/1.1\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET http://h:80x/ HTTP/1.1\r\n", HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET /x\0y HTTP/1.1\r\n"s, HTTP_PARSE_INVALID_REQUEST, 0, 0, ""},
        {"GET /x HTTP/1.1", HTTP_PARSE_AGAIN, 0, 0, ""},
        {"GET /x", HTTP_PARSE_AGAIN, 0, 0, ""},
        {"", HTTP_PARSE_AGAIN, 0, 0, ""},
    };
    // ASSERT_EQ leaves the whole test at the first wrong code, and SCOPED_TRACE names the failing
    // line; field checks only apply to accepted lines.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult got = parseLine(c.line);
        ASSERT_EQ(got.rc, c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(got.r.methodCode, c.method);
        EXPECT_EQ(got.r.httpVersion, c.version);
        EXPECT_EQ(uriOf(got.r), c.uri);
        EXPECT_EQ(got.consumed, c.line.size());  // the line end is consumed, nothing more
    }
}

// Recognition is on the whole method token: the prefix POS and the longer POSTS both give
// HTTP_UNKNOWN rather than POST, and a token of '_' and '-' is still a valid name.
TEST(RequestLine, MethodNames) {
    const std::pair<const char *, uint32_t> methods[] = {
        {"GET", HTTP_GET},           {"HEAD", HTTP_HEAD},           {"POST", HTTP_POST},
        {"PUT", HTTP_PUT},           {"DELETE", HTTP_DELETE},       {"MKCOL", HTTP_MKCOL},
        {"COPY", HTTP_COPY},         {"MOVE", HTTP_MOVE},           {"OPTIONS", HTTP_OPTIONS},
        {"PROPFIND", HTTP_PROPFIND}, {"PROPPATCH", HTTP_PROPPATCH}, {"LOCK", HTTP_LOCK},
        {"UNLOCK", HTTP_UNLOCK},     {"PATCH", HTTP_PATCH},         {"TRACE", HTTP_TRACE},
        {"POS", HTTP_UNKNOWN},       {"POSTS", HTTP_UNKNOWN},       {"_-", HTTP_UNKNOWN},
    };
    for (const auto &[name, code] : methods) {
        const LineResult got = parseLine(std::string(name) + " /x HTTP/1.1\r\n");
        EXPECT_EQ(got.rc, 0) << name;
        EXPECT_EQ(got.r.methodCode, code) << name;
    }
}

// Every cut before the end must give HTTP_PARSE_AGAIN with pos at last, meaning all given bytes
// were taken. The same request is then resumed over the full text, so the parse state lives in r
// and not in the caller. The URI and version must match a single whole parse.
TEST(RequestLine, ResumesAfterAnyCut) {
    const std::string lines[] = {
        "GET http://[::1]:8090/a.b/c?d=e HTTP/1.1\r\n",
        "POST /a b  c HTTP/1.0  \r\n",
        "GET /x\r\n",
    };
    for (const std::string &line : lines) {
        const LineResult whole = parseLine(line);
        ASSERT_EQ(whole.rc, 0);
        for (size_t cut = 0; cut < line.size(); ++cut) {
            HttpRequest r{};
            HttpCursor c{line.data(), line.data() + cut};
            ASSERT_EQ(httpParseRequestLine(&r, &c), HTTP_PARSE_AGAIN);
            ASSERT_EQ(c.pos, c.last);
            c.last = line.data() + line.size();
            ASSERT_EQ(httpParseRequestLine(&r, &c), 0) << line << " cut at " << cut;
            EXPECT_EQ(uriOf(r), uriOf(whole.r));
            EXPECT_EQ(r.httpVersion, whole.r.httpVersion);
        }
    }
}

// On success phase becomes 1 and contentLength starts at 0. The URL copy into r.url holds at most
// 127 characters: "/" plus 126 'u' fits, one more is refused with 1 instead of being cut short.
TEST(RequestLine, ParseRequestResumesAndNeedsAUrlThatFits) {
    struct Case {
        std::string text;
        int32_t rc;
    };
    const Case cases[] = {
        {"GET /api/info HTTP/1.1\r\n", 0},
        {"GET /api/in", 2},  // the rest of the line comes with the next receive
        {"", 2},
        {"get /x HTTP/1.1\r\n", 1},
        {"GET /" + std::string(126, 'u') + " HTTP/1.1\r\n", 0},  // 127 characters
        {"GET /" + std::string(127, 'u') + " HTTP/1.1\r\n", 1},  // 128 characters
    };
    for (const Case &c : cases) {
        HttpRequest r{};
        HttpCursor cur{c.text.data(), c.text.data() + c.text.size()};
        EXPECT_EQ(httpParseRequest(&r, &cur), c.rc) << c.text;
        if (c.rc != 0) continue;
        EXPECT_EQ(r.phase, 1u);
        EXPECT_EQ(r.method, HTTP_GET);
        EXPECT_EQ(r.contentLength, 0u);
        EXPECT_EQ(std::string(r.url), uriOf(r));
    }
}

// Cutting inside the scheme, the authority or the query never changes the stored URL, which is the
// path and query of the absolute target; pos ending at last shows the line end was consumed.
TEST(RequestLine, ParseRequestGivesTheSameUrlWhereverTheLineIsCut) {
    const std::string line = "POST http://127.0.0.1:8090/api/hash?x=1 HTTP/1.1\r\n";
    for (size_t cut = 0; cut < line.size(); ++cut) {
        HttpRequest r{};
        HttpCursor c{line.data(), line.data() + cut};
        ASSERT_EQ(httpParseRequest(&r, &c), 2) << "cut at " << cut;
        c.last = line.data() + line.size();
        ASSERT_EQ(httpParseRequest(&r, &c), 0) << "cut at " << cut;
        EXPECT_STREQ(r.url, "/api/hash?x=1");
        EXPECT_EQ(r.method, HTTP_POST);
        EXPECT_EQ(c.pos, c.last);
    }
}

// Content-Length may repeat only with numerically equal values (2 and 02), while a second Host is
// refused. Values lose surrounding spaces but keep inner runs and a leading tab. A lone CR before
// CRLF is tolerated, but CR followed by another byte is refused. Unrecognised names such as
// X_Under_Score are skipped.
TEST(HeaderLines, Table) {
    struct Case {
        std::string headers;  // after "POST /x HTTP/1.1\r\n"
        int32_t rc;
        std::string contentType;
        std::string host;
        uint32_t contentLength;
        std::string body;
    };
    // 127 bytes is the longest field name or stored value accepted; each 128-byte variant is
    // refused, as is a Content-Length value of 120 zeros and 8 digits, which is also 128 bytes.
    const std::string name127(127, 'N'), name128(128, 'N'), value127(127, 'v'), value128(128, 'v');
    const Case cases[] = {
        {"Content-Type: application/json\r\nHost: 127.0.0.1:8090\r\nContent-Length: 2\r\n\r\n{}", 0,
         "application/json", "127.0.0.1:8090", 2, "{}"},
        // Field names in any case (fetch() sends them in lower case).
        {"content-length: 4\r\nhOsT: x\r\nCONTENT-TYPE: t\r\n\r\nbody", 0, "t", "x", 4, "body"},
        {"content-length: 10\r\n\r\nbody", 2, "", "", 10, "body"},
        {"Content-Length:   42   \r\n\r\n" + std::string(42, 'b'), 0, "", "", 42, std::string(42, 'b')},
        {"Content-Length: abc\r\n\r\n", 1, "", "", 0, ""},
        {"Content-Length: 3\r\n\r\nabcdef", 0, "", "", 3, "abc"},  // the body is exactly 3 octets
        {"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 0, "", "", 2, "{}"},
        {"Content-Length: 2\r\ncontent-length: 02\r\n\r\n{}", 0, "", "", 2, "{}"},  // the same value
        {"Content-Length: 2\r\nContent-Length: 20\r\n\r\n{}", 1, "", "", 0, ""},
        {"content-length: 0\r\nContent-Length: 2\r\n\r\n{}", 1, "", "", 0, ""},
        {"Host: a\nContent-Type: b\n\n", 0, "b", "a", 0, ""},
        {"Host: a\r\n\n", 0, "", "a", 0, ""},
        {"Host:   a  b   \r\n\r\n", 0, "", "a  b", 0, ""},
        {"Host: first\r\nHost: second\r\n\r\n", 1, "", "", 0, ""},
        {"Host:\tx\r\n\r\n", 0, "", "\tx", 0, ""},
        {"Host:\r\nContent-Type:   \r\n\r\n", 0, "", "", 0, ""},
        {"Host: a\r\r\n\r\n", 0, "", "a", 0, ""},
        {"NoColon\r\nHost: h\r\n\r\n", 1, "", "", 0, ""},
        {"X_Under_Score: 1\r\n\r\n", 0, "", "", 0, ""},
        {name127 + ": x\r\n\r\n", 0, "", "", 0, ""},
        {"Host: " + value127 + "\r\n\r\n", 0, "", value127, 0, ""},
        {"Content-Length: 5\r\n\r\nab", 2, "", "", 5, "ab"},
        {"Content-Length: -1\r\n\r\n", 1, "", "", 0, ""},
        {"Host: a\r\n", 2, "", "a", 0, ""},
        {"Host: a", 2, "", "", 0, ""},
        {"Host: a\rX: b\r\n\r\n", 1, "", "", 0, ""},
        {"\rX", 1, "", "", 0, ""},
        {"Host: a\0b\r\n\r\n"s, 1, "", "", 0, ""},
        {name128 + ": x\r\n\r\n", 1, "", "", 0, ""},
        {"Host: " + value128 + "\r\n\r\n", 1, "", "", 0, ""},
        {"Content-Type: " + value128 + "\r\n\r\n", 1, "", "", 0, ""},
        {"Origin: " + value128 + "\r\n\r\n", 1, "", "", 0, ""},
        {"Content-Length: " + std::string(120, '0') + "12345678\r\n\r\n", 1, "", "", 0, ""},
    };
    // Every case follows the same request line, which must parse, so any refusal comes from the
    // header stage; SCOPED_TRACE shows the first 60 bytes of the headers.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers.substr(0, 60));
        const Received got = receive("POST /x HTTP/1.1\r\n" + c.headers);
        ASSERT_EQ(got.lineRc, 0);
        ASSERT_EQ(got.headerRc, c.rc);
        if (c.rc == 1) continue;
        EXPECT_EQ(std::string(got.r.contentType), c.contentType);
        EXPECT_EQ(std::string(got.r.host), c.host);
        EXPECT_EQ(got.r.contentLength, c.contentLength);
        // Phase 2 is checked only when complete, though BodyInASecondReceive shows it is already 2
        // while the body is still awaited.
        if (c.rc == 0) {
            EXPECT_EQ(got.r.phase, 2u);
        }
        // A partial body is compared only when a length is known, e.g. "ab" of the 5 octets
        // declared; a header block still open with no length has nothing to compare.
        if (c.rc == 0 || c.contentLength) {
            EXPECT_EQ(got.body, c.body);
        }
    }
}

// Origin is matched in any case but as the whole name, so Origins is ignored; unlike Host, a
// second Origin replaces the first instead of refusing the request.
TEST(HeaderLines, OriginIsKeptInAnyCaseAndOnlyAsTheLastValue) {
    EXPECT_EQ(receive("GET /x HTTP/1.1\r\nOrigin: http://a.example\r\n\r\n").origin(), "http://a.example");
    EXPECT_EQ(receive("GET /x HTTP/1.1\r\norigin: http://a\r\nORIGIN: null\r\n\r\n").origin(), "null");
    EXPECT_EQ(receive("GET /x HTTP/1.1\r\nOrigins: http://a\r\n\r\n").origin(), "");
}

// A single cut at each offset, including 0, which makes the first receive empty, must give the
// same fields and body as one receive of the whole text.
TEST(HeaderLines, SplitSegmentsGiveTheSameResult) {
    const std::string request =
        "POST /api/sign HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nContent-Type: application/json\r\n"
        "X-Other:  a  b \r\nContent-Length: 11\r\n\r\n{\"id\":\"T1\"}";
    for (size_t cut = 0; cut < request.size(); ++cut) {
        const Received got = receive(request, {cut});
        ASSERT_EQ(got.headerRc, 0) << "cut at " << cut;
        EXPECT_STREQ(got.r.url, "/api/sign");
        EXPECT_EQ(std::string(got.r.host), "127.0.0.1:8090");
        EXPECT_EQ(std::string(got.r.contentType), "application/json");
        EXPECT_EQ(got.r.contentLength, 11u);
        EXPECT_EQ(got.body, "{\"id\":\"T1\"}");
    }
    // Byte by byte, as a slow client sends it.
    std::vector<size_t> cuts;
    // Cuts 0 to size-1 make each receive one byte longer than the last, the first being empty.
    for (size_t i = 0; i < request.size(); ++i) cuts.push_back(i);
    EXPECT_EQ(receive(request, cuts).headerRc, 0);
}

// The header block arrives without the body: the parser answers 2 with phase already 2. Two more
// bytes still give 2, and only the full four give 0 with pos..last as the body.
TEST(HeaderLines, BodyInASecondReceive) {
    const std::string request = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd";
    HttpRequest r{};
    HttpCursor c{request.data(), request.data() + request.size() - 4};
    ASSERT_EQ(httpParseRequest(&r, &c), 0);
    EXPECT_EQ(httpParseHeaderLine(&r, &c), 2);
    EXPECT_EQ(r.phase, 2u);
    c.last += 2;
    EXPECT_EQ(httpParseHeaderLine(&r, &c), 2);
    c.last += 2;
    EXPECT_EQ(httpParseHeaderLine(&r, &c), 0);
    EXPECT_EQ(std::string(c.pos, c.last), "abcd");
}

// With phase still 0 the header parser refuses with 1 instead of reading the bytes as headers, so
// httpParseRequest must succeed first.
TEST(HeaderLines, RefusedBeforeTheRequestLine) {
    HttpRequest r{};
    const std::string text = "Host: a\r\n\r\n";
    HttpCursor c{text.data(), text.data() + text.size()};
    EXPECT_EQ(httpParseHeaderLine(&r, &c), 1);
}

// Framing read strictly: each malformed request is refused wherever its bytes are cut, and its
// well-formed twin is read.
TEST(StrictFraming, EachMalformedRequestIsRefusedAndItsTwinRead) {
    // bad and good differ only in the framing fault named by what, so each refusal is tied to that
    // fault and not to the rest of the request.
    struct Case {
        const char *what;
        std::string bad, good;
    };
    const std::string body = "\r\n\r\n{}";
    const Case cases[] = {
        {"two Host fields", "POST /x HTTP/1.1\r\nHost: a\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"},
        {"a blank before the colon", "POST /x HTTP/1.1\r\nContent-Length : 2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
        {"a tab before the colon", "POST /x HTTP/1.1\r\nHost\t: a\r\n\r\n",
         "POST /x HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"an obs-fold line", "POST /x HTTP/1.1\r\nX-A: 1\r\n 2\r\nContent-Length: 2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nX-A: 1 2\r\nContent-Length: 2\r\n\r\n{}"},
        {"an obs-fold line with a tab", "POST /x HTTP/1.1\r\nX-A: 1\r\n\t2\r\n\r\n",
         "POST /x HTTP/1.1\r\nX-A: 1\r\n\r\n"},
        {"a line without a colon", "POST /x HTTP/1.1\r\nX-A\r\nContent-Length: 2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nX-A:\r\nContent-Length: 2\r\n\r\n{}"},
        {"a line that is only a colon and value", "POST /x HTTP/1.1\r\n: v\r\n\r\n",
         "POST /x HTTP/1.1\r\nX: v\r\n\r\n"},
        {"Content-Length 14abc", "POST /x HTTP/1.1\r\nContent-Length: 2abc\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
        {"Content-Length +14", "POST /x HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
        {"Content-Length 14, 14", "POST /x HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}"},
        {"Transfer-Encoding chunked",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
        {"Transfer-Encoding identity",
         "POST /x HTTP/1.1\r\ntransfer-encoding: identity\r\nContent-Length: 2\r\n\r\n{}",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
        {"HTTP/0.9", "GET /api/info\r\n", "GET /api/info HTTP/1.0\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cut runs to size inclusive, so a pass holding the whole text is followed by an empty
        // one. The bad text may be refused at either stage, e.g. the version-less GET that
        // httpParseRequestLine itself accepts with version 9.
        for (size_t cut = 0; cut <= c.bad.size(); ++cut) {
            const Received bad = receive(c.bad, {cut});
            EXPECT_TRUE(bad.lineRc == 1 || bad.headerRc == 1) << "cut at " << cut;
        }
        for (size_t cut = 0; cut <= c.good.size(); ++cut) {
            const Received good = receive(c.good, {cut});
            EXPECT_EQ(good.headerRc, 0) << "cut at " << cut;
        }
    }
}

// An absolute-form target keeps its authority, port and IPv6 brackets included, in r.authority,
// and an origin-form target leaves it empty; an authority of 128 bytes is refused at the line
// stage.
TEST(StrictFraming, AnAbsoluteTargetKeepsItsAuthorityForTheHostCheck) {
    const std::pair<std::string, std::string> cases[] = {
        {"GET http://127.0.0.1:8090/api/info HTTP/1.1\r\n\r\n", "127.0.0.1:8090"},
        {"GET http://localhost HTTP/1.1\r\n\r\n", "localhost"},
        {"GET http://[::1]:8090/x HTTP/1.1\r\n\r\n", "[::1]:8090"},
        {"GET /api/info HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto &[text, authority] : cases) {
        const Received got = receive(text);
        ASSERT_EQ(got.headerRc, 0) << text;
        EXPECT_EQ(std::string(got.r.authority), authority) << text;
    }
    EXPECT_EQ(receive("GET http://" + std::string(128, 'h') + "/x HTTP/1.1\r\n\r\n").lineRc, 1);
}
