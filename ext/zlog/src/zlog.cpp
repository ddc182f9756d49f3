// The zlog stand-in: two append-mode files per handle, a level filter, one line per call.
#include "zlog/zlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/deleters.h"
#include "platform/clock.h"

struct z_log_t {
    common::FilePtr normal;
    common::FilePtr warnFatal;
    int level = Z_LOG_NOTICE;
    std::mutex lock;  // keeps the lines of concurrent callers whole and in one order
};

namespace {

constexpr const char *kLevelNames[] = {"DEBUG", "TRACE", "NOTICE", "WARNING", "ERROR", "FATAL"};

bool validLevel(int level) {
    return level >= Z_LOG_DEBUG && level <= Z_LOG_FATAL;
}

std::unique_ptr<z_log_t> openLog(const char *path, int level) {
    if (!path || !*path || std::strlen(path) > Z_LOG_PATH_MAX || !validLevel(level)) return nullptr;
    auto log = std::make_unique<z_log_t>();
    log->normal.reset(std::fopen(path, "a"));
    log->warnFatal.reset(std::fopen((std::string(path) + ".wf").c_str(), "a"));
    if (!log->normal || !log->warnFatal) return nullptr;
    log->level = level;
    return log;
}

int levelFromEnvironment() {
    const char *text = std::getenv("ZLOG_LEVEL");
    if (!text || !*text) return Z_LOG_NOTICE;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return (*end == '\0' && validLevel(static_cast<int>(v))) ? static_cast<int>(v) : Z_LOG_NOTICE;
}

// The default handle lives until the process ends: other threads may still log while static
// objects are being destroyed at exit, so it is deliberately never freed.
z_log_t *defaultLog() {
    static z_log_t *const log = [] {
        const char *path = std::getenv("ZLOG_PATH");
        return openLog(path && *path ? path : "zlog.log", levelFromEnvironment()).release();
    }();
    return log;
}

struct Callback {
    std::mutex lock;
    z_log_callback_t fn = nullptr;
    void *context = nullptr;
};

Callback &callback() {
    static Callback c;
    return c;
}

z_log_t *currentLog() {
    z_log_callback_t fn;
    void *context;
    {
        Callback &c = callback();
        std::lock_guard<std::mutex> guard(c.lock);
        fn = c.fn;
        context = c.context;
    }
    if (fn) {
        if (z_log_t *log = fn(context)) return log;
    }
    return defaultLog();
}

const char *baseName(const char *file) {
    if (!file) return "?";
    const char *base = file;
    for (const char *p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// Drops the trailing line break the callers habitually end their formats with, and turns any
// other line break into a blank.
void flattenLine(char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
    }
}

int writeLine(int level, const char *file, int line, const char *format, va_list args) {
    z_log_t *log = currentLog();
    if (!log) return -1;
    if (level < log->level) return 0;
    char message[Z_LOG_MESSAGE_MAX + 1];
    if (std::vsnprintf(message, sizeof message, format ? format : "", args) < 0) message[0] = '\0';
    flattenLine(message);
    char stamp[40];
    platform::localTimeStampMilliseconds(stamp, sizeof stamp);
    const unsigned long thread =
        static_cast<unsigned long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));

    std::lock_guard<std::mutex> guard(log->lock);
    FILE *out = level >= Z_LOG_WARNING ? log->warnFatal.get() : log->normal.get();
    const int written = std::fprintf(out, "%s: %s [%lu] [%s:%d] %s\n", kLevelNames[level], stamp,
                                     thread % 100000, baseName(file), line, message);
    std::fflush(out);
    return written < 0 ? -1 : 0;
}

}  // namespace

extern "C" {

z_log_t *z_log_init(const char *path, int level) {
    return openLog(path, level).release();
}

FILE *z_log_get_fp(z_log_t *log) {
    return log ? log->normal.get() : nullptr;
}

FILE *z_log_get_wf_fp(z_log_t *log) {
    return log ? log->warnFatal.get() : nullptr;
}

void z_log_set_callback(z_log_callback_t fn, void *context) {
    Callback &c = callback();
    std::lock_guard<std::mutex> guard(c.lock);
    c.fn = fn;
    c.context = fn ? context : nullptr;
}

void z_log_free_log(z_log_t *log) {
    std::unique_ptr<z_log_t> owned(log);
}

#define Z_LOG_LEVEL_FUNCTION(name, level)                           \
    int name(const char *file, int line, const char *format, ...) { \
        va_list args;                                               \
        va_start(args, format);                                     \
        const int rc = writeLine(level, file, line, format, args);  \
        va_end(args);                                               \
        return rc;                                                  \
    }

Z_LOG_LEVEL_FUNCTION(z_log_debug, Z_LOG_DEBUG)
Z_LOG_LEVEL_FUNCTION(z_log_notice, Z_LOG_NOTICE)
Z_LOG_LEVEL_FUNCTION(z_log_error, Z_LOG_ERROR)
Z_LOG_LEVEL_FUNCTION(z_log_fatal, Z_LOG_FATAL)

}  // extern "C"
