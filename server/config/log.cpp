/*
 * Writes the process log. One process-wide LogFacility holds a level threshold and a file path set
 * by init, and logInit, logWrite and logHex forward to it. Each write or hex dump returns early
 * unless passes accepts the level. Otherwise, under the facility's mutex, it rotates the file to
 * "<path>.bak" once its size reaches kRotateSize. It then opens the file in append mode for that
 * one entry and closes it on return. Message formatting and the local-time lookup happen before
 * the lock is taken.
 */
#include "config/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace {

// The deleter lets every fopen result close itself on each return path; unique_ptr never calls it
// for a null file.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// constinit forces static initialization, so code run during other dynamic initializers finds the
// facility already built.
constinit LogFacility gProcessLog;

const char *levelTag(uint32_t level) {
    static const char *const kTags[] = {"ALL", "LOG", "WAR", "ERR", "FAT"};
    // Callers only use 0-4; anything else must not index past the table.
    return level < std::size(kTags) ? kTags[level] : "???";
}

// The caller's source path without its directory, whichever separator the compiler used.
const char *baseName(const char *path) {
    if (!path) return "";
    // base moves past every separator, so the last one wins: "a/b\c.cpp" gives "c.cpp".
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

bool fileExists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

}  // namespace

LogFacility &processLog() {
    return gProcessLog;
}

void LogFacility::init(uint32_t level, const char *path) {
    std::lock_guard<std::mutex> guard(lock_);
    threshold_.store(level, std::memory_order_relaxed);
    // A cut path would name some other file: a path that does not fit turns the log off instead.
    const size_t length = path ? std::strlen(path) : 0;
    // The copy needs length + 1 bytes for the NUL. An empty path_ makes every later fopen fail, so
    // entries are dropped.
    if (length >= sizeof path_) {
        path_[0] = '\0';
        return;
    }
    // A null path stores the empty string.
    std::memcpy(path_, path ? path : "", length + 1);
}

void LogFacility::rotateIfFull() {
    // getFileSize gives -1 for a missing file, so a log that does not exist yet is never rotated.
    if (getFileSize(path_) >= kRotateSize) backupLogFile(path_);
}

void LogFacility::write(uint32_t level, const char *file, int line, const char *format, va_list args) {
    if (!passes(level)) return;
    char szBuf[kMessageSize];
    // vsnprintf cuts an over-long message to the buffer and always terminates it.
    if (std::vsnprintf(szBuf, sizeof szBuf, format ? format : "", args) < 0) szBuf[0] = '\0';
    std::tm tm{};
    // Without a local time the entry is dropped rather than written with a wrong date.
    if (!platform::localTime(std::time(nullptr), &tm)) return;

    // Rotation and the append share one lock, so two threads never interleave lines or rotate the
    // same file twice.
    std::lock_guard<std::mutex> guard(lock_);
    rotateIfFull();
    FilePtr f(std::fopen(path_, "a"));
    if (!f) return;
    std::fprintf(f.get(), "%s|DATE:[%04d-%02d-%02d]|TIME:[%02d:%02d:%02d]|FILE:[%s]|LINE:%05d|%s\n",
                 levelTag(level), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                 tm.tm_sec, baseName(file), line, szBuf);
}

void LogFacility::hex(uint32_t level, const void *bytes, size_t count) {
    if (!passes(level)) return;
    std::lock_guard<std::mutex> guard(lock_);
    rotateIfFull();
    FilePtr f(std::fopen(path_, "a"));
    if (!f) return;
    const auto *b = static_cast<const uint8_t *>(bytes);
    // Rows of 16 bytes, indented ten spaces: 20 bytes print one full row and one row of 4. A null
    // buffer prints nothing.
    for (size_t i = 0; b && i < count; i += 16) {
        std::fputs("          ", f.get());
        for (size_t j = i; j < count && j < i + 16; ++j) std::fprintf(f.get(), "%02x ", b[j]);
        std::fputc('\n', f.get());
    }
}

void logInit(uint32_t level, const char *path) {
    gProcessLog.init(level, path);
}

void logWrite(uint32_t level, const char *file, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    gProcessLog.write(level, file, line, format, args);
    va_end(args);
}

void logHex(uint32_t level, const void *bytes, size_t count) {
    gProcessLog.hex(level, bytes, count);
}

void backupLogFile(const char *path) {
    if (!path || !*path) return;
    char backup[LogFacility::kPathSize];
    // A cut backup name would delete or overwrite some other file: do not rotate then.
    const int n = std::snprintf(backup, sizeof backup, "%s.bak", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof backup) return;
    // Each step stops the rotation when it fails, so the live log is only replaced after it has
    // been moved aside.
    if (fileExists(backup) && std::remove(backup) != 0) return;
    if (fileExists(path) && std::rename(path, backup) != 0) return;
    // Opening with "w" leaves a fresh empty log, closed at once by FilePtr.
    FilePtr fresh(std::fopen(path, "w"));
}

int32_t getFileSize(const char *path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return -1;
    // Sizes beyond INT32_MAX clamp to it rather than wrapping to a negative size.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}
