// Feeds arbitrary bytes to the request reader the way the event loop does, cut into segments
// anywhere (the request line included), and checks that the parsers never leave the received
// bytes, always terminate the stored fields, and reach the same outcome however the bytes were
// cut. The Host and Origin policy then judges whatever was parsed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/access_policy.h"
#include "core/dispatch.h"
#include "core/request_reader.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool terminated(const char (&field)[kHttpFieldSize]) {
    return std::memchr(field, '\0', kHttpFieldSize) != nullptr;
}

struct Outcome {
    RequestReader::State state = RequestReader::State::more;
    HttpRequest r{};
    std::string body;
};

// Segment lengths cycle through `lengths` (each 1 to 256 bytes).
Outcome run(const uint8_t *data, size_t size, size_t bufferSize, const std::vector<size_t> &lengths) {
    RequestReader reader(bufferSize);
    size_t offset = 0;
    for (size_t i = 0; offset < size && reader.state() == RequestReader::State::more; ++i) {
        const size_t want = std::min({lengths[i % lengths.size()], size - offset, reader.room()});
        check(want > 0);
        std::memcpy(reader.space(), data + offset, want);
        reader.received(want);
        offset += want;
        const HttpCursor &c = reader.cursor();
        check(c.pos >= reader.buffer() && c.pos <= c.last && c.last <= reader.space());
    }
    Outcome out;
    out.state = reader.state();
    out.r = reader.request();
    check(terminated(out.r.url) && terminated(out.r.contentType) && terminated(out.r.host) &&
          terminated(out.r.origin));
    if (out.state == RequestReader::State::complete) {
        const HttpCursor &c = reader.cursor();
        check(*c.last == '\0' && static_cast<size_t>(c.last - c.pos) == out.r.contentLength);
        out.body.assign(c.pos, c.last);
    }
    return out;
}

bool sameRequest(const HttpRequest &a, const HttpRequest &b) {
    return a.method == b.method && a.contentLength == b.contentLength && std::strcmp(a.url, b.url) == 0 &&
           std::strcmp(a.host, b.host) == 0 && std::strcmp(a.contentType, b.contentType) == 0 &&
           std::strcmp(a.origin, b.origin) == 0;
}

}  // namespace

// The input: four segment lengths, the receive buffer's size (small ones reach the limits with
// short inputs; 255 is the service's own size), then the bytes of the connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kCutBytes = 4;
    if (size < kCutBytes + 1) return 0;
    std::vector<size_t> lengths;
    for (size_t i = 0; i < kCutBytes; ++i) lengths.push_back(static_cast<size_t>(data[i]) + 1);
    const size_t bufferSize =
        data[kCutBytes] == 255 ? kRequestBufferSize : 16 + 16 * static_cast<size_t>(data[kCutBytes]);
    data += kCutBytes + 1;
    size -= kCutBytes + 1;
    // Exactly the input's bytes, so any read past them is caught by the sanitizer.
    const std::vector<uint8_t> bytes(data, data + size);

    const Outcome whole = run(bytes.data(), size, bufferSize, {bufferSize});
    const Outcome pieces = run(bytes.data(), size, bufferSize, lengths);
    check(whole.state == pieces.state);
    if (whole.state != RequestReader::State::complete) return 0;
    check(sameRequest(whole.r, pieces.r) && whole.body == pieces.body);

    static const AccessPolicy loopback;
    static const AccessPolicy open{false, {"terminal.example", "192.0.2.1"}, {"https://terminal.example"}};
    check(checkAccess(loopback, whole.r) == checkAccess(loopback, pieces.r));
    const Access verdict = checkAccess(open, whole.r);
    if (whole.r.origin[0] != '\0' && std::strncmp(whole.r.url, "/mgr/", 5) == 0)
        check(verdict != Access::allowed);
    return 0;
}
