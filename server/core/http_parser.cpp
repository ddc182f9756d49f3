/*
 * An incremental parser for HTTP/1.x requests. httpParseRequest runs a byte-by-byte state machine
 * over the request line, and httpParseHeaderLine then runs a second one over each header line,
 * keeping only Content-Type, Host, Origin and Content-Length and refusing ambiguous framing. The
 * state is saved in r->state between calls, so input that stops mid-line returns 2 and resumes at
 * the same state once more bytes arrive. The recorded pointers point into the caller's buffer, so
 * the earlier bytes must still be there when parsing resumes. r->phase sets the order: the request
 * line first (phase 0 to 1), then the headers (1 to 2), then a body exactly Content-Length long.
 */
#include "core/http_parser.h"

#include <cstring>
#include <string_view>

#include "common/decimal.h"
#include "common/log.h"
#include "platform/byte_reader.h"

namespace {

// One state per position in the request line; the value is kept in r->state between calls, and
// line_start is 0 so a zero-filled request starts here.
enum LineState : uint32_t {
    line_start = 0,
    method_name,
    before_uri,
    scheme,
    scheme_slash1,
    scheme_slash2,
    host_begin,
    host_name,
    host_done,
    host_bracket,
    port_digits,
    after_host,
    uri_slash,
    uri_plain,
    uri_plain_space,
    uri_any,
    uri_any_space,
    proto_H,
    proto_HT,
    proto_HTT,
    proto_HTTP,
    major_first,
    major_more,
    minor_first,
    minor_more,
    after_version,
    line_cr,
};

// hdr_start shares the value 0 with line_start, so the reset in lineDone also starts the header
// parser at hdr_start.
enum HeaderState : uint32_t {
    hdr_start = 0,
    hdr_name,
    hdr_before_value,
    hdr_value,
    hdr_value_space,
    hdr_cr,
    hdr_end_cr,
};

// Method bytes are uppercase letters, '_' and '-' only, so "get" fails with
// HTTP_PARSE_INVALID_METHOD.
bool isUpperOrMark(uint8_t ch) {
    return (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '-';
}
bool isLetter(uint8_t ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}
bool isDigit(uint8_t ch) {
    return ch >= '0' && ch <= '9';
}

// Bytes a URI path may hold without a closer look.
bool isPlainUriByte(uint8_t ch) {
    // These bytes send the URI states into their closer checks; every other byte, including those
    // of 0x80 and above, counts as plain.
    switch (ch) {
        case '\0':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '%':
        case '+':
        case '.':
        case '/':
        case '?':
            return false;
        default:
            return true;
    }
}

bool isBracketHostByte(uint8_t ch) {
    // The '\0' test is needed because strchr finds the terminator for a NUL byte; ':' is listed so
    // "[::1]" passes.
    return isLetter(ch) || isDigit(ch) || (ch != '\0' && std::strchr("!$&'()*+,-.:;=_~", ch) != nullptr);
}

// An exact, case-sensitive match; a well-formed but unlisted name gives HTTP_UNKNOWN rather than
// failing the parse.
uint32_t identifyMethod(std::string_view name) {
    struct Entry {
        std::string_view name;
        uint32_t code;
    };
    static constexpr Entry kMethods[] = {
        {"GET", HTTP_GET},         {"PUT", HTTP_PUT},           {"POST", HTTP_POST},
        {"COPY", HTTP_COPY},       {"MOVE", HTTP_MOVE},         {"LOCK", HTTP_LOCK},
        {"HEAD", HTTP_HEAD},       {"MKCOL", HTTP_MKCOL},       {"PATCH", HTTP_PATCH},
        {"TRACE", HTTP_TRACE},     {"DELETE", HTTP_DELETE},     {"UNLOCK", HTTP_UNLOCK},
        {"OPTIONS", HTTP_OPTIONS}, {"PROPFIND", HTTP_PROPFIND}, {"PROPPATCH", HTTP_PROPPATCH},
    };
    for (const Entry &e : kMethods)
        if (e.name == name) return e.code;
    return HTTP_UNKNOWN;
}

// A request line without "HTTP/x.y" counts as 0.9; lineDone then computes httpVersion 0 * 1000 + 9
// = 9, which httpParseRequest refuses.
void setVersion09(HttpRequest *r) {
    r->httpMajor = 0;
    r->httpMinor = 9;
}

// The byte at p ended the request line.
int32_t lineDone(HttpRequest *r, HttpCursor *c, const char *p) {
    // The header parser starts on the byte after the line's '\n'.
    c->pos = p + 1;
    // For "\r\n" line_cr has already set requestEnd to the '\r'; for a bare '\n' it is the '\n'
    // itself.
    if (!r->requestEnd) r->requestEnd = p;
    // For example HTTP/1.1 gives 1001 and HTTP/1.0 gives 1000.
    r->httpVersion = r->httpMajor * 1000 + r->httpMinor;
    r->state = line_start;
    if (r->httpVersion == 9 && r->methodCode != HTTP_GET) return HTTP_PARSE_INVALID_09_METHOD;
    return HTTP_PARSE_OK;
}

// The URI of an absolute request without a path is the '/' after the scheme's colon.
void uriAfterScheme(HttpRequest *r) {
    r->uriStart = r->schemaEnd + 1;
    r->uriEnd = r->schemaEnd + 2;
}

// Empty when either end was never recorded or the ends are reversed, so an unseen part reads as
// "".
std::string_view span(const char *start, const char *end) {
    return (start && end && end >= start) ? std::string_view(start, static_cast<size_t>(end - start))
                                          : std::string_view();
}

// One byte stays free for the NUL: a value of kHttpFieldSize - 1 bytes fits, one of kHttpFieldSize
// is refused and the field is left untouched.
bool copyField(std::string_view value, char (&field)[kHttpFieldSize]) {
    if (value.size() >= kHttpFieldSize) return false;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, value.data(), value.size());
    return true;
}

char asciiLower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Field names are case-insensitive (RFC 9110): fetch() sends "content-length".
bool sameName(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (asciiLower(name[i]) != asciiLower(wanted[i])) return false;
    return true;
}

// Two lengths that disagree leave no single body to read: the request is refused. So is one that
// is not all digits ("14abc", "+14", "14, 14"), which another reader might take for another length.
bool storeContentLength(HttpRequest *r, std::string_view value) {
    // The value reaches here with leading and trailing blanks already dropped, but inner ones
    // kept, so "14 14" fails this check.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
        VEL_LOG(LOG_LEVEL_ERR, "Content-Length of %zu bytes is not all digits", value.size());
        return false;
    }
    char text[kHttpFieldSize] = {};
    if (!copyField(value, text)) return false;
    const auto length = static_cast<uint32_t>(decimalToInt32(text));
    // Repeated headers with the same number pass; only a differing one refuses the request.
    if (r->contentLengthSeen && length != r->contentLength) {
        VEL_LOG(LOG_LEVEL_ERR, "Content-Length %u and %u differ", r->contentLength, length);
        return false;
    }
    r->contentLength = length;
    r->contentLengthSeen = 1;
    return true;
}

// A header line as RFC 9112 has it: a name without blanks (none before the colon, and no obs-fold
// continuation line, which starts with one), then a colon.
bool wellFramed(const HttpRequest *r, std::string_view name) {
    // The header parser sets headerNameEnd at the ':' or, on a line without one, at the CR or LF,
    // so this byte tells the two apart.
    if (!r->headerNameEnd || *r->headerNameEnd != ':') {
        VEL_LOG(LOG_LEVEL_ERR, "header line without a colon");
        return false;
    }
    // The name runs from the line's first byte to the colon, so a folded line, which begins with a
    // blank, carries that blank into the name.
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
        VEL_LOG(LOG_LEVEL_ERR, "header name empty or with a blank (or a folded line)");
        return false;
    }
    return true;
}

// Keeps the four header values the service needs; every other header is skipped.
bool storeHeader(HttpRequest *r) {
    const std::string_view name = span(r->headerNameStart, r->headerNameEnd);
    const std::string_view value = span(r->headerStart, r->headerEnd);
    // Checked before any comparison so a long name is refused even if it would be skipped.
    if (name.size() >= kHttpFieldSize) {
        VEL_LOG(LOG_LEVEL_ERR, "header name of %zu bytes too long", name.size());
        return false;
    }
    if (!wellFramed(r, name)) return false;
    // Any Transfer-Encoding, whatever its value, refuses the request.
    if (sameName(name, "Transfer-Encoding")) {
        VEL_LOG(LOG_LEVEL_ERR, "Transfer-Encoding refused, bodies are read by Content-Length");
        return false;
    }
    if (sameName(name, "Host")) {
        // Two would let the check and whatever sits in front read different ones.
        if (r->hostSeen) {
            VEL_LOG(LOG_LEVEL_ERR, "a second Host header");
            return false;
        }
        r->hostSeen = 1;
    }
    // A Content-Length value too long for the field drops through to the "value too long" refusal
    // below.
    if (sameName(name, "Content-Length")) {
        if (value.size() < kHttpFieldSize) return storeContentLength(r, value);
    } else {
        // Only these three names get a buffer; every other header yields nullptr and is skipped at
        // the next line.
        char *field = sameName(name, "Content-Type") ? r->contentType
                      : sameName(name, "Host")       ? r->host
                      : sameName(name, "Origin")     ? r->origin
                                                     : nullptr;
        if (!field) return true;
        // The field is zeroed first so a shorter later value leaves no bytes of an earlier one.
        if (value.size() < kHttpFieldSize) {
            std::memset(field, 0, kHttpFieldSize);
            std::memcpy(field, value.data(), value.size());
            return true;
        }
    }
    VEL_LOG(LOG_LEVEL_ERR, "header %.*s value too long", static_cast<int>(name.size()), name.data());
    return false;
}

}  // namespace

// Reads [c->pos, c->last) from the state saved in r->state; a refusal leaves c->pos on the
// offending byte and keeps that state.
int32_t httpParseRequestLine(HttpRequest *r, HttpCursor *c) {
    platform::ByteReader in(c->pos, c->pos ? static_cast<size_t>(c->last - c->pos) : 0);
    uint32_t state = r->state;
    uint8_t ch;
    auto fail = [&](const char *p, int32_t code) {
        r->state = state;
        c->pos = p;
        return code;
    };

    // Each case either breaks, consuming the byte with skip(1), or continues, handing the same
    // byte to the new state.
    while (in.peekU8(ch)) {
        const char *p = reinterpret_cast<const char *>(in.data());
        switch (state) {
            case line_start:
                // Blank lines before the method are skipped.
                if (ch == '\r' || ch == '\n') break;
                if (!isUpperOrMark(ch)) return fail(p, HTTP_PARSE_INVALID_METHOD);
                r->requestStart = p;
                state = method_name;
                break;

            case method_name:
                if (ch == ' ') {
                    r->methodEnd = p;
                    r->methodCode = identifyMethod(span(r->requestStart, p));
                    state = before_uri;
                    break;
                }
                if (!isUpperOrMark(ch)) return fail(p, HTTP_PARSE_INVALID_METHOD);
                break;

            case before_uri:
                if (ch == '/') {
                    r->uriStart = p;
                    state = uri_slash;
                } else if (isLetter(ch)) {
                    r->schemaStart = p;
                    state = scheme;
                } else if (ch != ' ') {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            case scheme:
                if (ch == ':') {
                    r->schemaEnd = p;
                    state = scheme_slash1;
                } else if (!(isLetter(ch) || isDigit(ch) || ch == '+' || ch == '-' || ch == '.')) {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            case scheme_slash1:
                if (ch != '/') return fail(p, HTTP_PARSE_INVALID_REQUEST);
                state = scheme_slash2;
                break;

            case scheme_slash2:
                if (ch != '/') return fail(p, HTTP_PARSE_INVALID_REQUEST);
                state = host_begin;
                break;

            // hostStart is recorded in both cases, so a bracketed host includes its '['.
            case host_begin:
                r->hostStart = p;
                if (ch == '[') {
                    state = host_bracket;
                    break;
                }
                state = host_name;
                continue;  // the same byte, in host_name

            case host_name:
                if (isLetter(ch) || isDigit(ch) || ch == '.' || ch == '-') break;
                state = host_done;
                continue;  // the same byte, in host_done

            // Reached on the byte after the host; for a bracketed host that is the byte after ']',
            // so the ']' is part of the host.
            case host_done:
                r->hostEnd = p;
                if (ch == ' ') {
                    uriAfterScheme(r);
                    state = after_host;
                } else if (ch == '/') {
                    r->uriStart = p;
                    state = uri_slash;
                } else if (ch == ':') {
                    state = port_digits;
                } else {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            case host_bracket:
                if (ch == ']') {
                    state = host_done;
                } else if (!isBracketHostByte(ch)) {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            // portEnd marks the end of the authority, which httpParseRequest then copies with its
            // port.
            case port_digits:
                if (isDigit(ch)) break;
                if (ch == ' ') {
                    r->portEnd = p;
                    uriAfterScheme(r);
                    state = after_host;
                } else if (ch == '/') {
                    r->portEnd = p;
                    r->uriStart = p;
                    state = uri_slash;
                } else {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            // After an authority with no path: 'H' starts the version, a line end makes it a 0.9
            // request.
            case after_host:
                if (ch == ' ') break;
                if (ch == '\r') {
                    setVersion09(r);
                    state = line_cr;
                } else if (ch == '\n') {
                    setVersion09(r);
                    return lineDone(r, c, p);
                } else if (ch == 'H') {
                    r->protoStart = p;
                    state = proto_H;
                } else {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            // uri_slash follows a '/', uri_plain is inside an ordinary segment, and uri_any is
            // entered after a '?', '#', '%' or dot segment; from then on no byte is classified.
            case uri_slash:
            case uri_plain:
            case uri_any:
                if (ch == '\0') return fail(p, HTTP_PARSE_INVALID_REQUEST);
                if (ch == '\n' || ch == '\r' || ch == ' ') {
                    r->uriEnd = p;
                    if (ch == ' ') {
                        // uriEnd is only provisional: the space may end the URI or belong to it,
                        // which the byte after the spaces decides.
                        state = state == uri_any ? uri_any_space : uri_plain_space;
                        break;
                    }
                    setVersion09(r);
                    if (ch == '\n') return lineDone(r, c, p);
                    state = line_cr;
                    break;
                }
                if (state == uri_any) break;
                if (isPlainUriByte(ch)) {
                    state = uri_plain;
                } else if (ch == '?') {
                    // queryStart is the byte after '?'.
                    r->queryStart = p + 1;
                    state = uri_any;
                } else if (ch == '+') {
                    // stays
                } else if (state == uri_slash) {  // '.', '%', '/', '#'
                    state = uri_any;
                } else if (ch == '#' || ch == '%') {
                    state = uri_any;
                } else if (ch == '.') {
                    r->extStart = p + 1;
                } else {  // '/' in uri_plain
                    // A '/' straight after a '.' ("a./") goes to uri_any; any other '/' starts a
                    // new segment and forgets the extension.
                    if (r->extStart == p) {
                        state = uri_any;
                    } else {
                        r->extStart = nullptr;
                        state = uri_slash;
                    }
                }
                break;

            // For "GET /a b HTTP/1.1" the first space sets uriEnd after "/a", 'b' is not 'H' so it
            // goes back to uri_plain, the next space moves uriEnd after "b", and 'H' begins the
            // version: the URI is "/a b".
            case uri_plain_space:
            case uri_any_space:
                if (ch == ' ') break;
                if (ch == '\r') {
                    setVersion09(r);
                    state = line_cr;
                } else if (ch == '\n') {
                    setVersion09(r);
                    return lineDone(r, c, p);
                } else if (ch == 'H') {
                    r->protoStart = p;
                    state = proto_H;
                } else {
                    // The spaces belonged to the URI.
                    state = state == uri_any_space ? uri_any : uri_plain;
                    continue;
                }
                break;

            case proto_H:
            case proto_HT:
            case proto_HTT:
            case proto_HTTP: {
                // Indexed by state - proto_H, and state + 1 walks to the next proto state, so
                // these enumerators must stay in this order.
                static constexpr char kExpected[] = {'T', 'T', 'P', '/'};
                if (ch != static_cast<uint8_t>(kExpected[state - proto_H]))
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                state = state == proto_HTTP ? major_first : state + 1;
                break;
            }

            // The major version must be 1: "HTTP/0.9" fails here with HTTP_PARSE_INVALID_REQUEST
            // and "HTTP/2.0" with HTTP_PARSE_INVALID_VERSION.
            case major_first:
                if (ch < '1' || ch > '9') return fail(p, HTTP_PARSE_INVALID_REQUEST);
                r->httpMajor = static_cast<uint16_t>(ch - '0');
                if (r->httpMajor > 1) return fail(p, HTTP_PARSE_INVALID_VERSION);
                state = major_more;
                break;

            case major_more:
                if (ch == '.') {
                    state = minor_first;
                    break;
                }
                if (!isDigit(ch)) return fail(p, HTTP_PARSE_INVALID_REQUEST);
                r->httpMajor = static_cast<uint16_t>(r->httpMajor * 10 + (ch - '0'));
                if (r->httpMajor > 1) return fail(p, HTTP_PARSE_INVALID_VERSION);
                break;

            case minor_first:
                if (!isDigit(ch)) return fail(p, HTTP_PARSE_INVALID_REQUEST);
                r->httpMinor = static_cast<uint16_t>(ch - '0');
                state = minor_more;
                break;

            case minor_more:
                if (ch == '\r') {
                    state = line_cr;
                } else if (ch == '\n') {
                    return lineDone(r, c, p);
                } else if (ch == ' ') {
                    state = after_version;
                } else if (isDigit(ch)) {
                    // The test comes before the multiply, so the minor version holds at most three
                    // digits, 999 at the highest.
                    if (r->httpMinor > 99) return fail(p, HTTP_PARSE_INVALID_REQUEST);
                    r->httpMinor = static_cast<uint16_t>(r->httpMinor * 10 + (ch - '0'));
                } else {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            case after_version:
                if (ch == ' ') break;
                if (ch == '\r') {
                    state = line_cr;
                } else if (ch == '\n') {
                    return lineDone(r, c, p);
                } else {
                    return fail(p, HTTP_PARSE_INVALID_REQUEST);
                }
                break;

            // requestEnd is the '\r'; only '\n' may follow it.
            case line_cr:
                r->requestEnd = p - 1;
                if (ch != '\n') return fail(p, HTTP_PARSE_INVALID_REQUEST);
                return lineDone(r, c, p);

            default:
                return fail(p, HTTP_PARSE_INVALID_REQUEST);
        }
        in.skip(1);
    }
    // All input is used up mid-line: the state is saved and the caller is to call again with more
    // bytes.
    r->state = state;
    c->pos = c->last;
    return HTTP_PARSE_AGAIN;
}

// The same resumable scheme as the request line, one header line per call; finish moves past the
// '\n' and resets the state for the next line.
int32_t ngx_http_parse_header_line(HttpRequest *r, HttpCursor *c) {
    platform::ByteReader in(c->pos, c->pos ? static_cast<size_t>(c->last - c->pos) : 0);
    uint32_t state = r->state;
    uint8_t ch;
    auto finish = [&](const char *p, int32_t code) {
        c->pos = p + 1;
        r->state = hdr_start;
        return code;
    };
    auto fail = [&](const char *p) {
        r->state = state;
        c->pos = p;
        return static_cast<int32_t>(HTTP_PARSE_INVALID_HEADER);
    };
    auto emptyValue = [&](const char *p) { r->headerStart = r->headerEnd = p; };

    while (in.peekU8(ch)) {
        const char *p = reinterpret_cast<const char *>(in.data());
        // Checked before the states, so a NUL fails anywhere in a header line.
        if (ch == '\0') return fail(p);  // no state accepts a NUL
        switch (state) {
            case hdr_start:
                // A line end at the start of a line is the blank line that ends the headers.
                if (ch == '\r') {
                    r->headerEnd = p;
                    state = hdr_end_cr;
                } else if (ch == '\n') {
                    r->headerEnd = p;
                    return finish(p, HTTP_PARSE_HEADER_DONE);
                } else {
                    r->headerNameStart = p;
                    state = hdr_name;
                }
                break;

            // Every byte but ':', CR and LF is taken into the name, blanks included; storeHeader
            // checks the name afterwards, including a line with no colon, which still returns
            // HTTP_PARSE_OK.
            case hdr_name:
                if (ch == ':') {
                    r->headerNameEnd = p;
                    state = hdr_before_value;
                } else if (ch == '\r' || ch == '\n') {
                    r->headerNameEnd = p;
                    emptyValue(p);
                    if (ch == '\n') return finish(p, HTTP_PARSE_OK);
                    state = hdr_cr;
                }
                break;

            // Leading spaces are skipped, but a tab becomes the first byte of the value.
            case hdr_before_value:
                if (ch == ' ') break;
                if (ch == '\r' || ch == '\n') {
                    emptyValue(p);
                    if (ch == '\n') return finish(p, HTTP_PARSE_OK);
                    state = hdr_cr;
                } else {
                    r->headerStart = p;
                    state = hdr_value;
                }
                break;

            // headerEnd is set at each blank or line end, so after the last word it stays there
            // and trailing blanks are left out of the value.
            case hdr_value:
                if (ch == ' ' || ch == '\r' || ch == '\n') {
                    r->headerEnd = p;
                    if (ch == '\n') return finish(p, HTTP_PARSE_OK);
                    state = ch == ' ' ? hdr_value_space : hdr_cr;
                }
                break;

            case hdr_value_space:
                if (ch == ' ') break;
                if (ch == '\r') {
                    state = hdr_cr;
                } else if (ch == '\n') {
                    return finish(p, HTTP_PARSE_OK);
                } else {
                    state = hdr_value;
                }
                break;

            // Further '\r' bytes are allowed before the '\n'; any other byte fails.
            case hdr_cr:
                if (ch == '\n') return finish(p, HTTP_PARSE_OK);
                if (ch != '\r') return fail(p);
                break;

            case hdr_end_cr:
                if (ch != '\n') return fail(p);
                return finish(p, HTTP_PARSE_HEADER_DONE);

            default:
                return fail(p);
        }
        in.skip(1);
    }
    r->state = state;
    c->pos = c->last;
    return HTTP_PARSE_AGAIN;
}

// Returns 0 once the request line is parsed, 1 to refuse the request and 2 when more bytes are
// needed.
int32_t httpParseRequest(HttpRequest *r, HttpCursor *c) {
    if (!r || !c) return 1;
    const int32_t rc = httpParseRequestLine(r, c);
    if (rc == HTTP_PARSE_AGAIN) return 2;
    if (rc != HTTP_PARSE_OK) return 1;
    // An HTTP/0.9 request has no headers, so no Host to check and no body length to trust.
    if (r->httpVersion == 9) {
        VEL_LOG(LOG_LEVEL_ERR, "request line without an HTTP version");
        return 1;
    }
    const std::string_view uri = span(r->uriStart, r->uriEnd);
    // The url must fit r->url with its NUL.
    if (uri.size() >= kHttpFieldSize) {
        VEL_LOG(LOG_LEVEL_ERR, "url of %zu bytes too long", uri.size());
        return 1;
    }
    // Only an absolute-form request has an authority; its host and any port are copied to
    // r->authority.
    if (r->schemaStart) {
        const std::string_view authority = span(r->hostStart, r->portEnd ? r->portEnd : r->hostEnd);
        if (authority.empty() || !copyField(authority, r->authority)) {
            VEL_LOG(LOG_LEVEL_ERR, "authority of %zu bytes empty or too long", authority.size());
            return 1;
        }
    }
    r->method = r->methodCode;
    std::memset(r->url, 0, sizeof r->url);
    std::memcpy(r->url, uri.data(), uri.size());
    // Phase 1 is what httpParseHeaderLine requires before it reads headers.
    r->phase = 1;
    return 0;
}

int32_t httpParseHeaderLine(HttpRequest *r, HttpCursor *c) {
    if (!r || !c) return 1;
    if (r->phase == 0) {
        VEL_LOG(LOG_LEVEL_ERR, "http parse not finish fisrt line");
        return 1;
    }
    // Each complete header line is stored at once; a partial line returns 2 with its state saved,
    // and the loop ends at the blank line.
    while (r->phase == 1) {
        const int32_t rc = ngx_http_parse_header_line(r, c);
        if (rc == HTTP_PARSE_OK) {
            if (!storeHeader(r)) return 1;
        } else if (rc == HTTP_PARSE_HEADER_DONE) {
            r->phase = 2;
        } else if (rc == HTTP_PARSE_AGAIN) {
            return 2;
        } else {
            VEL_LOG(LOG_LEVEL_ERR, "ngx_http_parse_header_line failed %d", rc);
            return 1;
        }
    }
    // The bytes after the blank line that have arrived so far.
    const size_t received = static_cast<size_t>(c->last - c->pos);
    // Phase is already 2, so a later call skips the headers and only checks the body length again.
    if (received < r->contentLength) {
        VEL_LOG(LOG_LEVEL_LOG, "packet len not full %d %d", static_cast<int>(received),
                static_cast<int>(r->contentLength));
        return 2;
    }
    // Bytes beyond Content-Length are cut off, so the body seen downstream is exactly that length.
    c->last = c->pos + r->contentLength;
    return 0;
}
