// The framework's per-thread loggers: three thread-local slots, one line per kivo_log call.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <thread>

#include "linkfw/kivo_logger.h"
#include "platform/clock.h"

// ownsFile is true only for loggers made by kivo_logger_init_thread, so freeing one made by
// kivo_logger_init leaves the caller's FILE open. level is the lowest level number the logger
// writes.
struct kivo_logger {
    FILE *file = nullptr;
    bool ownsFile = false;
    int32_t level = KIVO_LOG_DEBUG;
};

namespace {

// Each thread has its own three slots. The thread slot owns its logger; the other two only borrow
// pointers set through the set_tls functions, which neither free nor close anything.
thread_local kivo_logger_t *tThreadLogger = nullptr;
thread_local kivo_logger_t *tNormalLogger = nullptr;
thread_local kivo_logger_t *tWarnFatalLogger = nullptr;

void freeLogger(kivo_logger_t *logger) {
    if (!logger) return;
    if (logger->ownsFile && logger->file) std::fclose(logger->file);
    delete logger;
}

// Keeps the text after the last '/' or '\', so "src/net\conn.cpp" gives "conn.cpp"; a null name
// gives "?".
const char *baseName(const char *file) {
    if (!file) return "?";
    const char *base = file;
    for (const char *p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

bool takes(const kivo_logger_t *logger, int32_t level) {
    return logger && logger->file && level >= logger->level;
}

}  // namespace

extern "C" {

int32_t kivo_log_level_valid(int32_t level) {
    switch (level) {
        case KIVO_LOG_DEBUG:
        case KIVO_LOG_TRACE:
        case KIVO_LOG_NOTICE:
        case KIVO_LOG_WARNING:
        case KIVO_LOG_ERROR:
        case KIVO_LOG_FATAL:
            return 1;
        default:
            return 0;
    }
}

int32_t kivo_logger_init_thread(const char *path, int32_t level) {
    if (!path || !*path || !kivo_log_level_valid(level)) return -1;
    // Binary, so that a line ends in one LF on Windows too, as the other logs of the system do.
    FILE *file = std::fopen(path, "ab");
    if (!file) return -1;
    auto *logger = new (std::nothrow) kivo_logger_t;
    if (!logger) {
        std::fclose(file);
        return -1;
    }
    logger->file = file;
    logger->ownsFile = true;
    logger->level = level;
    // The previous thread logger is freed only once the new one exists, so a failed open or
    // allocation leaves it in place.
    freeLogger(tThreadLogger);
    tThreadLogger = logger;
    return 0;
}

void kivo_logger_destory_thread(void) {
    freeLogger(tThreadLogger);
    tThreadLogger = nullptr;
}

kivo_logger_t *kivo_logger_init(FILE *file, int32_t level) {
    if (!file || !kivo_log_level_valid(level)) return nullptr;
    auto *logger = new (std::nothrow) kivo_logger_t;
    if (!logger) return nullptr;
    logger->file = file;
    logger->level = level;
    return logger;
}

void kivo_logger_free(kivo_logger_t *logger) {
    freeLogger(logger);
}
void kivo_logger_set_tls_logger(kivo_logger_t *logger) {
    tNormalLogger = logger;
}
void kivo_logger_set_tls_logger_wf(kivo_logger_t *logger) {
    tWarnFatalLogger = logger;
}
kivo_logger_t *kivo_logger_get_tls_logger(void) {
    return tNormalLogger;
}
kivo_logger_t *kivo_logger_get_tls_logger_wf(void) {
    return tWarnFatalLogger;
}

void kivo_log(int32_t level, const char *level_name, const char *file, int32_t line, const char *format,
              ...) {
    // Records at WARNING and above go to the warn/fatal slot instead of the normal one; the thread
    // logger is tried for every record, so one record can be written to two files.
    kivo_logger_t *const split = level >= KIVO_LOG_WARNING ? tWarnFatalLogger : tNormalLogger;
    kivo_logger_t *targets[2] = {takes(tThreadLogger, level) ? tThreadLogger : nullptr,
                                 takes(split, level) ? split : nullptr};
    if (!targets[0] && !targets[1]) return;  // nothing to pay for when nobody listens

    char message[KIVO_LOG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    // Longer output is cut at KIVO_LOG_MESSAGE_MAX characters; an encoding error leaves an empty
    // message.
    if (std::vsnprintf(message, sizeof message, format ? format : "", args) < 0) message[0] = '\0';
    va_end(args);
    // A message never forges a line of its own.
    size_t n = std::strlen(message);
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = '\0';
    // Trailing CR and LF are dropped first, then inner ones become spaces: "a\nb\r\n" ends as "a
    // b".
    for (size_t i = 0; i < n; ++i) {
        if (message[i] == '\n' || message[i] == '\r') message[i] = ' ';
    }
    char stamp[40];
    platform::localTimeStampMilliseconds(stamp, sizeof stamp);
    // Only the hash's last five decimal digits are printed, so the tag stays short and two threads
    // can share one.
    const unsigned long thread =
        static_cast<unsigned long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    for (kivo_logger_t *logger : targets) {
        if (!logger) continue;
        std::fprintf(logger->file, "%s: %s [%lu] [%s:%d] %s\n", level_name ? level_name : "?", stamp,
                     thread % 100000, baseName(file), static_cast<int>(line), message);
        // Flushed after each line so nothing waits in the stdio buffer if the process ends
        // abruptly.
        std::fflush(logger->file);
    }
}

}  // extern "C"
