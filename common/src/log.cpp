#include "common/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "common/deleters.h"
#include "platform/clock.h"

namespace {

const char *levelTag(uint32_t level) {
    static const char *const kTags[] = {"ALL", "LOG", "WAR", "ERR", "FAT"};
    // Callers only use 0-4; anything else must not index past the table.
    return level < std::size(kTags) ? kTags[level] : "???";
}

// The caller's source path without its directory, whichever separator the compiler used.
const char *baseName(const char *path) {
    if (!path) return "";
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

// A line may carry text from outside (bodies, header values, names): its control characters are
// written as escapes, so that a CR or LF in it cannot start a line of its own. The result keeps to
// the message buffer, never cutting an escape in two.
void escapeControls(const char *message, char (&out)[LogFacility::kMessageSize]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    size_t n = 0;
    for (const char *p = message; *p; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        char escape[5] = {static_cast<char>(ch), '\0'};
        if (ch == '\r' || ch == '\n' || ch == '\t') {
            escape[0] = '\\';
            escape[1] = ch == '\r' ? 'r' : ch == '\n' ? 'n' : 't';
            escape[2] = '\0';
        } else if (ch < 0x20 || ch == 0x7F) {
            escape[0] = '\\';
            escape[1] = 'x';
            escape[2] = kDigits[ch >> 4];
            escape[3] = kDigits[ch & 15];
        }
        const size_t length = std::strlen(escape);
        if (n + length >= sizeof out) break;
        std::memcpy(out + n, escape, length);
        n += length;
    }
    out[n] = '\0';
}

bool fileExists(const char *path) {
    platform::FileStatus status;
    return platform::statusOfPath(path, status);
}

}  // namespace

LogFacility &processLog() {
    // Made on first use, so a static object's constructor elsewhere may already log, and never
    // destroyed: threads still running at exit may log until the process is gone. (std::mutex is
    // not constant-initialised on every platform, so a constinit object is not an option.)
    static LogFacility *const log = new LogFacility();
    return *log;
}

void LogFacility::init(uint32_t level, const char *path) {
    std::lock_guard<std::mutex> guard(lock_);
    threshold_.store(level, std::memory_order_relaxed);
    file_.close();
    // A cut path would name some other file: a path that does not fit turns the log off instead.
    const size_t length = path ? std::strlen(path) : 0;
    if (length >= sizeof path_) {
        path_[0] = '\0';
        return;
    }
    std::memcpy(path_, path ? path : "", length + 1);
}

bool LogFacility::prepareFile() {
    if (path_[0] == '\0') return false;
    platform::FileStatus now;
    bool exists = platform::statusOfPath(path_, now);
    if (exists && now.size >= kRotateSize) {
        file_.close();
        backupLogFile(path_);
        exists = false;
    }
    // Deleted, moved away or replaced since the last line: the path's file is the one to write.
    if (file_.isOpen() && (!exists || !now.sameFileAs(file_.status()))) file_.close();
    return file_.isOpen() || file_.open(path_);
}

void LogFacility::append(const char *text, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!prepareFile()) return;
    // A write that failed part way leaves the handle in doubt: the next line opens the path anew.
    if (!file_.write(text, size) || !platform::kKeepAppendFilesOpen) file_.close();
}

void LogFacility::write(uint32_t level, const char *file, int line, const char *format, va_list args) {
    if (!passes(level)) return;
    char raw[kMessageSize];
    // vsnprintf cuts an over-long message to the buffer and always terminates it.
    if (std::vsnprintf(raw, sizeof raw, format ? format : "", args) < 0) raw[0] = '\0';
    char szBuf[kMessageSize];
    escapeControls(raw, szBuf);
    std::tm tm{};
    if (!platform::localTime(std::time(nullptr), &tm)) return;

    // The whole line, line end included, goes out in one write.
    char text[kMessageSize + 256];
    const auto format_line = [&](char *out, size_t size) {
        return std::snprintf(out, size,
                             "%s|DATE:[%04d-%02d-%02d]|TIME:[%02d:%02d:%02d]|FILE:[%s]|LINE:%05d|%s",
                             levelTag(level), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min, tm.tm_sec, baseName(file), line, szBuf);
    };
    const int n = format_line(text, sizeof text);
    if (n < 0) return;
    const std::string_view eol = platform::kTextLineEnd;
    if (static_cast<size_t>(n) + eol.size() < sizeof text) {
        std::memcpy(text + n, eol.data(), eol.size());
        append(text, static_cast<size_t>(n) + eol.size());
        return;
    }
    // Only a source file name of hundreds of characters gets here.
    std::string longer(static_cast<size_t>(n) + 1, '\0');
    format_line(longer.data(), longer.size());
    longer.resize(static_cast<size_t>(n));
    longer += eol;
    append(longer.data(), longer.size());
}

void LogFacility::hex(uint32_t level, const void *bytes, size_t count) {
    if (!passes(level)) return;
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::string_view eol = platform::kTextLineEnd;
    std::string text;
    const auto *b = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; b && i < count; i += 16) {
        text += "          ";
        for (size_t j = i; j < count && j < i + 16; ++j) {
            const char value[3] = {kDigits[b[j] >> 4], kDigits[b[j] & 15], ' '};
            text.append(value, sizeof value);
        }
        text += eol;
    }
    if (text.empty()) {
        // Nothing to dump still starts the file, as every passing call does.
        std::lock_guard<std::mutex> guard(lock_);
        if (prepareFile() && !platform::kKeepAppendFilesOpen) file_.close();
        return;
    }
    append(text.data(), text.size());
}

void logInit(uint32_t level, const char *path) {
    processLog().init(level, path);
}

void logWrite(uint32_t level, const char *file, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    processLog().write(level, file, line, format, args);
    va_end(args);
}

void logHex(uint32_t level, const void *bytes, size_t count) {
    processLog().hex(level, bytes, count);
}

void backupLogFile(const char *path) {
    if (!path || !*path) return;
    char backup[LogFacility::kPathSize];
    // A cut backup name would delete or overwrite some other file: do not rotate then.
    const int n = std::snprintf(backup, sizeof backup, "%s.bak", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof backup) return;
    if (fileExists(backup) && std::remove(backup) != 0) return;
    if (fileExists(path) && std::rename(path, backup) != 0) return;
    platform::AppendFile fresh;
    fresh.open(path);
}

int32_t getFileSize(const char *path) {
    platform::FileStatus status;
    if (!platform::statusOfPath(path, status)) return -1;
    return status.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(status.size);
}
