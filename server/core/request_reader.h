// One connection's request as its bytes arrive: the receive buffer, the parse record and the
// cursor. Each receive appends whatever bytes it got, however TCP cut them, and the parsers
// resume where they stopped; the outcome never depends on where the cuts fall.
#pragma once

#include <cstddef>
#include <memory>

#include "core/http_parser.h"

class RequestReader {
  public:
    enum class State {
        more,      // the request is not complete yet
        complete,  // request line, headers and exactly Content-Length body octets are in
        failed,    // malformed, or it cannot fit the buffer: drop the connection, answer nothing
    };

    // bufferSize bytes, one of them always kept free so the received text stays terminated.
    explicit RequestReader(size_t bufferSize);
    RequestReader(const RequestReader &) = delete;
    RequestReader &operator=(const RequestReader &) = delete;

    // Where the next receive puts its bytes, and how many it may put there (never 0 while more
    // bytes are wanted).
    char *space() { return buffer_.get() + total_; }
    size_t room() const { return size_ - 1 - total_; }

    // Takes count bytes that a receive has just put at space().
    State received(size_t count);
    State state() const { return state_; }

    // Once complete: the parsed request, and the cursor whose pos is the body, a NUL-terminated
    // text of exactly Content-Length octets (or up to the first NUL in them).
    HttpRequest &request() { return request_; }
    HttpCursor &cursor() { return cursor_; }
    // The whole buffer; it receives the answer's body once the request has been dispatched.
    char *buffer() { return buffer_.get(); }
    size_t size() const { return size_; }

  private:
    State fail();
    State parse();

    size_t size_;
    std::unique_ptr<char[]> buffer_;
    size_t total_ = 0;
    HttpRequest request_{};
    HttpCursor cursor_{};
    State state_ = State::more;
};
