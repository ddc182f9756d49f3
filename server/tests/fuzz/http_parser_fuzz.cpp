// Feeds arbitrary bytes to the request parsers the way the receive loop does, in pieces, and
// checks that they never leave the received bytes, always terminate the stored fields, and reach
// the same result whatever the pieces are.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/http_parser.h"

namespace {

struct Outcome {
    int32_t lineRc = -1;
    int32_t headerRc = -1;
    HttpRequest r{};
    size_t bodyOffset = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

bool terminated(const char (&field)[kHttpFieldSize]) {
    return std::memchr(field, '\0', kHttpFieldSize) != nullptr;
}

// The first piece holds everything up to the first LF; the rest arrives `step` bytes at a time.
Outcome run(const char *buf, size_t size, size_t step) {
    Outcome out;
    const char *lf = static_cast<const char *>(std::memchr(buf, '\n', size));
    size_t received = lf ? static_cast<size_t>(lf - buf) + 1 : size;
    HttpCursor c{buf, buf};
    for (;;) {
        c.last = buf + received;
        if (out.r.phase == 0) {
            out.lineRc = httpParseRequest(&out.r, &c);
            if (out.lineRc != 0) break;
        }
        out.headerRc = httpParseHeaderLine(&out.r, &c);
        check(c.pos >= buf && c.pos <= c.last);
        if (out.headerRc != 2 || received == size) break;
        received = received + step < size ? received + step : size;
    }
    check(terminated(out.r.url) && terminated(out.r.contentType) && terminated(out.r.host));
    out.bodyOffset = static_cast<size_t>(c.pos - buf);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t step = (data[0] & 0x3f) + 1;
    ++data;
    --size;
    if (size > 24575) size = 24575;
    // Exactly the input's bytes, so any read past them is caught by the sanitizer.
    std::vector<char> buf(data, data + size);

    const Outcome whole = run(buf.data(), size, size ? size : 1);
    const Outcome pieces = run(buf.data(), size, step);
    check(whole.lineRc == pieces.lineRc);
    if (whole.lineRc == 0) {
        check(std::strcmp(whole.r.url, pieces.r.url) == 0 && whole.r.method == pieces.r.method);
        // Errors may be found at different points of a stream, but a complete request is the same.
        if (whole.headerRc == 0 && pieces.headerRc == 0) {
            check(std::strcmp(whole.r.host, pieces.r.host) == 0);
            check(std::strcmp(whole.r.contentType, pieces.r.contentType) == 0);
            check(whole.r.contentLength == pieces.r.contentLength && whole.bodyOffset == pieces.bodyOffset);
        }
        check(whole.headerRc != 0 || pieces.headerRc != 1);
    }
    return 0;
}
