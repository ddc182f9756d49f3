#include "core/failure_reason.h"

#include <cstdarg>
#include <cstdio>

namespace failure {
namespace {

thread_local char tReason[kReasonMax + 1] = {};

// The length a lead octet announces, 0 for an octet that starts no sequence.
size_t announcedLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// The length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
size_t utf8SequenceAt(const unsigned char *text, size_t i, size_t end) {
    const unsigned char c = text[i];
    const size_t n = announcedLength(c);
    if (n == 1) return 1;
    if (n == 0 || i + n > end) return 0;
    // The second octet's range rules out overlong forms, surrogates and code points above U+10FFFF.
    const unsigned lowest = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned highest = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (text[i + 1] < lowest || text[i + 1] > highest) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((text[i + k] & 0xC0) != 0x80) return 0;
    return n;
}

// A character that the bound cut in two is dropped whole.
size_t withoutCutCharacter(const unsigned char *text, size_t length) {
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char c = text[length - back];
        if ((c & 0xC0) == 0x80) continue;
        return announcedLength(c) > back ? length - back : length;
    }
    return length;
}

// Client text quoted in a reason may hold anything: invalid UTF-8 becomes '?', so the envelope
// stays valid JSON for strict readers.
void keepValidUtf8(char *text, size_t length) {
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    for (size_t i = 0; i < length;) {
        const size_t n = utf8SequenceAt(bytes, i, length);
        if (n > 0) {
            i += n;
        } else {
            text[i++] = '?';
        }
    }
}

void noteV(const char *format, va_list args) {
    tReason[0] = '\0';
    if (!format) return;
    const int n = std::vsnprintf(tReason, sizeof tReason, format, args);
    if (n < 0) {
        tReason[0] = '\0';
        return;
    }
    size_t length = static_cast<size_t>(n);
    if (length > kReasonMax) {
        length = withoutCutCharacter(reinterpret_cast<const unsigned char *>(tReason), kReasonMax);
        tReason[length] = '\0';
    }
    keepValidUtf8(tReason, length);
}

}  // namespace

void clear() {
    tReason[0] = '\0';
}

void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    noteV(format, args);
    va_end(args);
}

int32_t because(int32_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    noteV(format, args);
    va_end(args);
    return code;
}

const char *reason() {
    return tReason;
}

}  // namespace failure
