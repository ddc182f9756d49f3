/*
 * Tests RequestReader, which parses an HTTP request as it arrives in pieces. The caller copies
 * bytes into space(), never more than room(), and reports them with received(). state() stays more
 * until the reader decides between complete and failed. Once it is complete, request() holds the
 * parsed line and headers and cursor().pos holds the body. The feed helper drives this loop for a
 * text cut into given segment lengths.
 */
#include "core/request_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "core/dispatch.h"
#include "testsupport/testsupport.h"

namespace {

using State = RequestReader::State;

// Feeds the text in the given segment lengths (the last one repeats) until the reader decides.
State feed(RequestReader &reader, const std::string &text, std::vector<size_t> lengths) {
    size_t offset = 0;
    // The loop stops as soon as the reader decides, so bytes after a complete or failed request
    // are never offered.
    for (size_t i = 0; offset < text.size() && reader.state() == State::more; ++i) {
        const size_t want =
            std::min({lengths[std::min(i, lengths.size() - 1)], text.size() - offset, reader.room()});
        std::memcpy(reader.space(), text.data() + offset, want);
        reader.received(want);
        offset += want;
    }
    return reader.state();
}

std::string bodyOf(RequestReader &reader) {
    // The tests expect the string at the cursor's position to be the body and nothing after it.
    return reader.cursor().pos;
}

// The body {"data":"abc"} is 14 bytes, which matches its Content-Length.
const std::string kRequest =
    "POST /api/hash HTTP/1.1\r\nhost: localhost:8090\r\ncontent-type: application/json\r\n"
    "content-length: 14\r\n\r\n{\"data\":\"abc\"}";

}  // namespace

TEST(RequestReader, CutsAnywhereGiveTheSameRequest) {
    for (size_t cut = 0; cut <= kRequest.size(); ++cut) {
        RequestReader reader(kRequestBufferSize);
        // A cut of 0 feeds everything in one piece. Any other cut feeds that many bytes first and
        // then the rest.
        ASSERT_EQ(feed(reader, kRequest, {cut == 0 ? kRequest.size() : cut, kRequest.size()}),
                  State::complete)
            << "cut at " << cut;
        EXPECT_STREQ(reader.request().url, "/api/hash");
        EXPECT_STREQ(reader.request().host, "localhost:8090");
        EXPECT_EQ(bodyOf(reader), "{\"data\":\"abc\"}");
    }
    RequestReader slow(kRequestBufferSize);
    EXPECT_EQ(feed(slow, kRequest, {1}), State::complete);
    EXPECT_EQ(bodyOf(slow), "{\"data\":\"abc\"}");
}

TEST(RequestReader, TheBodyIsExactlyContentLengthOctets) {
    RequestReader reader(kRequestBufferSize);
    // Only the 7 announced bytes {"a":1} count as the body. The trailing JSON is left out.
    const std::string request = "POST /x HTTP/1.1\r\nContent-Length: 7\r\n\r\n{\"a\":1}{\"data\":\"later\"}";
    ASSERT_EQ(feed(reader, request, {request.size()}), State::complete);
    EXPECT_EQ(bodyOf(reader), "{\"a\":1}");
    // Once complete, later bytes change nothing.
    EXPECT_EQ(reader.received(0), State::complete);
}

TEST(RequestReader, WhatCanNeverFitIsRefused) {
    const std::string head = "POST /x HTTP/1.1\r\nContent-Length: ";
    struct Case {
        const char *what;
        std::string text;
        State state;
    };
    // One byte less than the buffer is usable for request bytes.
    const size_t usable = kRequestBufferSize - 1;
    // The 9 is the four bytes of the blank line plus five digits of the length. The body therefore
    // fills the usable bytes exactly when that number has five digits, and the next case announces
    // one byte more.
    const std::string fits = head + std::to_string(usable - head.size() - 9) + "\r\n\r\n";
    const Case cases[] = {
        {"exactly the usable bytes", fits + std::string(usable - fits.size(), 'b'), State::complete},
        {"one byte of body too many, announced", head + std::to_string(usable - head.size() - 8) + "\r\n\r\n",
         State::failed},
        {"a request line that never ends", "GET /" + std::string(usable, 'u'), State::failed},
        {"headers that never end", "GET / HTTP/1.1\r\n" + std::string(usable, 'h'), State::failed},
        {"line ends before a request line, for ever", std::string(usable + 10, '\n'), State::failed},
        {"a malformed request line, at once", "get / HTTP/1.1\r\n", State::failed},
        {"two Content-Length values", head + "1\r\nContent-Length: 2\r\n\r\n{}", State::failed},
        {"negative Content-Length", head + "-1\r\n\r\n{}", State::failed},
    };
    for (const Case &c : cases) {
        RequestReader reader(kRequestBufferSize);
        EXPECT_EQ(feed(reader, c.text, {4096}), c.state) << c.what;
        // However the text ends, room() never offers more than the usable bytes.
        EXPECT_LE(reader.room(), usable);
    }
}

TEST(RequestReader, LogsTheRequestLineOnceWhereverItIsCut) {
    vt::TempDir dir;
    const std::string log = dir.file("r.log").string();
    logInit(LOG_LEVEL_ALL, log.c_str());
    RequestReader reader(kRequestBufferSize);
    EXPECT_EQ(feed(reader, kRequest, {1}), State::complete);
    RequestReader bad(kRequestBufferSize);
    // A CR that is not followed by LF inside the headers fails the request. It is fed 3 bytes at a
    // time.
    EXPECT_EQ(feed(bad, "POST /x HTTP/1.1\r\nHost: a\rX", {3}), State::failed);
    logInit(LogFacility::kDefaultThreshold, "");
    const std::string text = vt::readFile(log);
    const std::string eol(platform::kTextLineEnd);
    const std::string line = "|method 8 url /api/hash" + eol;
    ASSERT_NE(text.find(line), std::string::npos);
    // Although the request arrived one byte at a time, its first and last occurrences coincide, so
    // the request line was logged only once.
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_NE(text.find("|httpParseHeaderLine errno:1" + eol), std::string::npos);
}
