// The two resumable state machines that read an HTTP request in place: one for the request line,
// one for header lines. They work on the receive buffer byte by byte, record positions instead of
// copying, and stop at the end of the received bytes so the next receive can continue where they
// left off, wherever the bytes were cut. Only the URL and four header values are copied, into
// fixed fields of the record.
#pragma once

#include <cstddef>
#include <cstdint>

// Method codes.
enum HttpMethod : uint32_t {
    HTTP_UNKNOWN = 0,
    HTTP_GET = 2,
    HTTP_HEAD = 4,
    HTTP_POST = 8,
    HTTP_PUT = 16,
    HTTP_DELETE = 32,
    HTTP_MKCOL = 64,
    HTTP_COPY = 128,
    HTTP_MOVE = 256,
    HTTP_OPTIONS = 512,
    HTTP_PROPFIND = 1024,
    HTTP_PROPPATCH = 2048,
    HTTP_LOCK = 4096,
    HTTP_UNLOCK = 8192,
    HTTP_PATCH = 16384,
    HTTP_TRACE = 32768,
};

// Results of the two machines.
enum HttpParseResult : int32_t {
    HTTP_PARSE_OK = 0,
    HTTP_PARSE_HEADER_DONE = 1,  // the empty line that ends the headers
    HTTP_PARSE_AGAIN = -2,       // the bytes ran out in the middle of a line
    HTTP_PARSE_INVALID_METHOD = 10,
    HTTP_PARSE_INVALID_REQUEST = 11,
    HTTP_PARSE_INVALID_VERSION = 12,
    HTTP_PARSE_INVALID_09_METHOD = 13,
    HTTP_PARSE_INVALID_HEADER = 14,
};

// Where the parsers continue (pos) and one past the last received byte (last).
struct HttpCursor {
    const char *pos = nullptr;
    const char *last = nullptr;
};

inline constexpr size_t kHttpFieldSize = 128;  // url, content type, host, origin: 127 characters and a NUL

// Parse state and extracted fields of one request; zeroed for each connection.
struct HttpRequest {
    uint32_t methodCode;
    int32_t httpVersion;  // major * 1000 + minor; 9 for a line without version
    uint16_t httpMajor;
    uint16_t httpMinor;
    uint32_t state;

    const char *requestStart;
    const char *requestEnd;
    const char *methodEnd;
    const char *uriStart;
    const char *uriEnd;
    const char *schemaStart;
    const char *schemaEnd;
    const char *hostStart;
    const char *hostEnd;
    const char *portEnd;
    const char *protoStart;
    const char *queryStart;
    const char *extStart;

    const char *headerNameStart;
    const char *headerNameEnd;
    const char *headerStart;  // value
    const char *headerEnd;

    uint32_t phase;  // 0 request line pending, 1 header lines, 2 headers complete
    uint32_t method;
    char url[kHttpFieldSize];
    char contentType[kHttpFieldSize];
    char host[kHttpFieldSize];
    uint32_t contentLength;
    uint32_t contentLengthSeen;   // 1 once a Content-Length header was read
    char origin[kHttpFieldSize];  // the Origin header a browser adds to cross-origin requests
    uint32_t hostSeen;            // 1 once a Host header was read
    // An absolute-form request target ("http://host:port/path") names its own authority, which
    // must pass the check a Host header does: "host" or "host:port", empty for the origin form.
    char authority[kHttpFieldSize];
};

// The machines; each returns an HttpParseResult and keeps its state in the record on AGAIN.
int32_t httpParseRequestLine(HttpRequest *r, HttpCursor *c);
int32_t ngx_http_parse_header_line(HttpRequest *r, HttpCursor *c);

// Parses the request line from pos, resuming where the previous call stopped (the caller zeroes
// the record once per connection): 0 parsed, 2 more bytes needed, 1 any failure (including a URL
// or an authority longer than 127 characters, and a line without an HTTP version, HTTP/0.9).
int32_t httpParseRequest(HttpRequest *r, HttpCursor *c);
// Parses header lines and waits for the body: 0 complete, 2 more bytes needed, 1 error (including
// a header name, Content-Type, Host, Origin or Content-Length text longer than 127 characters, and
// two Content-Length headers that differ). Header names are compared without regard to case.
// Framing is read strictly (RFC 9112), as anything a proxy in front might read otherwise is
// refused: a line without a colon, a blank in a field name (before its colon, or an obs-fold
// continuation line), a second Host, a Content-Length that is not all digits, and any
// Transfer-Encoding (bodies are read by Content-Length only).
// When complete, [pos, last) is the body: exactly Content-Length octets; any later bytes are not
// part of the request.
int32_t httpParseHeaderLine(HttpRequest *r, HttpCursor *c);
