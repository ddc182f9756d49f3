/*
 * Accumulates one HTTP request in a fixed buffer. received() takes each receive's byte count,
 * moves the cursor's end to the new total and reruns parse(), which resumes the request-line and
 * header parsers from the cursor. Once complete or failed, later receives change nothing.
 */
#include "core/request_reader.h"

#include "common/log.h"

RequestReader::RequestReader(size_t bufferSize)
    : size_(bufferSize < 2 ? 2 : bufferSize), buffer_(std::make_unique<char[]>(size_)) {
    cursor_.pos = cursor_.last = buffer_.get();
}

RequestReader::State RequestReader::fail() {
    state_ = State::failed;
    return state_;
}

RequestReader::State RequestReader::received(size_t count) {
    if (state_ != State::more) return state_;
    if (count > room()) return fail();
    total_ += count;
    cursor_.last = buffer_.get() + total_;
    state_ = parse();
    return state_;
}

RequestReader::State RequestReader::parse() {
    HttpRequest &r = request_;
    if (r.phase == 0) {
        const int32_t rc = httpParseRequest(&r, &cursor_);
        if (rc == 1) {
            VEL_LOG(LOG_LEVEL_ERR, "httpParseRequest errno:%d", rc);
            return State::failed;
        }
        if (rc == 0) VEL_LOG(LOG_LEVEL_LOG, "method %d url %s", static_cast<int>(r.method), r.url);
    }
    // This is not an else branch, so headers that arrived with the request line are parsed in the
    // same call.
    if (r.phase != 0) {
        const int32_t rc = httpParseHeaderLine(&r, &cursor_);
        if (rc == 0) {
            // The body is exactly Content-Length octets: whatever came after them is cut off.
            buffer_[static_cast<size_t>(cursor_.last - buffer_.get())] = '\0';
            return State::complete;
        }
        if (rc != 2) {
            VEL_LOG(LOG_LEVEL_ERR, "httpParseHeaderLine errno:%d", rc);
            return State::failed;
        }
        // A body announced larger than the buffer can ever hold will not complete: drop it now.
        const size_t headerBytes = static_cast<size_t>(cursor_.pos - buffer_.get());
        // headerBytes never exceeds total_, so the subtraction cannot wrap. For example, size_
        // 4096 with 200 header bytes allows a body of at most 3895 octets.
        if (r.phase == 2 && r.contentLength > size_ - 1 - headerBytes) {
            VEL_LOG(LOG_LEVEL_ERR, "request does not fit %zu bytes", size_ - 1);
            return State::failed;
        }
    }
    // A full buffer that still wants bytes fails here, so room() is never 0 while the state is
    // more.
    if (room() == 0) {
        VEL_LOG(LOG_LEVEL_ERR, "request does not fit %zu bytes", size_ - 1);
        return State::failed;
    }
    return State::more;
}
