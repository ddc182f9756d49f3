/*
 * Builds log file paths and drives two per-thread logging set-ups. Logger gives its path and level
 * to the framework's thread logger; on a level change it tears that logger down and starts it
 * again. SafeLogger opens a libzlog log and points the libzlog callback at a thread-local copy of
 * the handle. It then builds framework loggers on the log's normal and warning/fatal files and
 * installs them in the thread's slots. release undoes these steps in reverse order, and setLevel
 * runs release followed by the whole initialisation again.
 */
#include "logger.h"

#include <cstdio>

#include "log.h"

namespace vellink {

namespace {
// The libzlog handle of the SafeLogger created on this thread.
thread_local z_log_t *tSafeLog = nullptr;

// Registered with z_log_set_callback: returns the calling thread's handle, or null on a thread
// without a SafeLogger.
z_log_t *threadSafeLog(void *) {
    return tSafeLog;
}
}  // namespace

// Example: dir "logs" with name "a.log" gives dir "logs/" and path "logs/a.log". A null or empty
// dir gives "./a.log". An empty name leaves every string empty and valid false.
LogPath buildLogPath(const char *dir, const char *name) {
    LogPath p;
    if (!name || !*name) {
        std::printf("NOTICE:log fileName can't be empty\n");
        return p;
    }
    p.dir = dir && *dir ? dir : "./";
    if (p.dir.back() != '/') p.dir += '/';
    p.name = name;
    p.path = p.dir + p.name;
    p.valid = true;
    return p;
}

// Any other value, including an unknown one, yields -1, which makes the SafeLogger initialisation
// fail.
int safeLoggerLevelConvert(int32_t level) {
    switch (level) {
        case KIVO_LOG_DEBUG:
            return Z_LOG_DEBUG;
        case KIVO_LOG_TRACE:
            return Z_LOG_TRACE;
        case KIVO_LOG_NOTICE:
            return Z_LOG_NOTICE;
        case KIVO_LOG_WARNING:
            return Z_LOG_WARNING;
        case KIVO_LOG_ERROR:
            return Z_LOG_ERROR;
        case KIVO_LOG_FATAL:
            return Z_LOG_FATAL;
        default:
            std::printf("SafeLogger::safeLoggerLevelConvert level invalid\n");
            return -1;
    }
}

// --- Logger -----------------------------------------------------------------------------------

Logger::Logger(const char *dir, const char *name, int32_t level)
    : path_(buildLogPath(dir, name)), level_(level) {
    // With an empty name the thread logger is never started; a start failure is only printed, and
    // the object is still built.
    if (!path_.valid) return;
    if (kivo_logger_init_thread(path_.path.c_str(), level) != 0)
        std::printf("ERROR:kivo_logger_init_thread failed\n");
}

Logger::~Logger() {
    kivo_logger_destory_thread();
}

int32_t Logger::setLevel(int32_t level) {
    if (!kivo_log_level_valid(level)) {
        LOG_ERROR("Logger::setLevel input level[%d] invalid", level);
        return -1;
    }
    // Tear-down comes before restart, so if the restart fails the thread has no logger and level_
    // keeps its old value.
    kivo_logger_destory_thread();
    const int32_t rc = kivo_logger_init_thread(path_.path.c_str(), level);
    if (rc != 0) {
        LOG_ERROR("Logger::setLevel failed ");
        return rc;
    }
    level_ = level;
    return 0;
}

// --- SafeLogger -------------------------------------------------------------------------------

SafeLogger::SafeLogger(const char *dir, const char *name, int32_t level)
    : path_(buildLogPath(dir, name)), level_(level) {
    // Runs even when the path is invalid; safeLoggerInit then gets null and fails.
    if (kivoWithSafeLogInit(level) != 0)
        std::printf("ERROR:SafeLogger::SafeLogger kivoWithSafeLogInit failed\n");
}

SafeLogger::~SafeLogger() {
    release();
}

// The order is required because both framework loggers write to files obtained from zlog_. A
// failure after zlog_ exists calls release to undo the earlier steps; a failure before that has
// nothing to undo.
int SafeLogger::kivoWithSafeLogInit(int32_t level) {
    const int zlevel = safeLoggerLevelConvert(level);
    if (zlevel < 0) {
        std::printf("SafeLogger::kivoWithSafeLogInit safeLoggerLevelConvert failed, level[%d]\n", level);
        return -1;
    }
    if (safeLoggerInit(path_.valid ? path_.path.c_str() : nullptr, zlevel) != 0) {
        std::printf("SafeLogger::kivoWithSafeLogInit safeLoggerInit failed, logName[%s] level[%d]\n",
                    path_.path.c_str(), level);
        return -1;
    }
    if (kivoLoggerInit(level) != 0) {
        std::printf("SafeLogger::kivoWithSafeLogInit kivoLoggerInit failed\n");
        release();
        return -1;
    }
    if (kivoLoggerWfInit(level) != 0) {
        std::printf("SafeLogger::kivoWithSafeLogInit kivoLoggerWfInit failed\n");
        release();
        return -1;
    }
    return 0;
}

int SafeLogger::safeLoggerInit(const char *path, int zlevel) {
    if (!path) {
        std::printf("SafeLogger::safeLoggerInit failed, logName is NULL\n");
        return -1;
    }
    zlog_ = z_log_init(path, zlevel);
    if (!zlog_) {
        std::printf("SafeLogger::safeLoggerInit z_log_init failed\n");
        return -1;
    }
    // This thread-local copy is what threadSafeLog returns to libzlog.
    tSafeLog = zlog_;
    z_log_set_callback(&threadSafeLog, nullptr);
    return 0;
}

int SafeLogger::kivoLoggerInit(int32_t level) {
    if (!zlog_) {
        std::printf("SafeLogger::kivoLoggerInit failed, safeLogger is NULL\n");
        return -1;
    }
    FILE *file = z_log_get_fp(zlog_);
    if (!file) {
        std::printf("SafeLogger::kivoLoggerInit z_log_get_fp failed\n");
        return -1;
    }
    normal_ = kivo_logger_init(file, level);
    if (!normal_) {
        std::printf("SafeLogger::kivoLoggerInit kivo_logger_init failed\n");
        return -1;
    }
    kivo_logger_set_tls_logger(normal_);
    return 0;
}

int SafeLogger::kivoLoggerWfInit(int32_t level) {
    if (!zlog_) {
        std::printf("SafeLogger::kivoLoggerWfInit failed, safeLogger is NULL\n");
        return -1;
    }
    FILE *file = z_log_get_wf_fp(zlog_);
    if (!file) {
        std::printf("SafeLogger::kivoLoggerWfInit z_log_get_wf_fp failed\n");
        return -1;
    }
    warnFatal_ = kivo_logger_init(file, level);
    if (!warnFatal_) {
        std::printf("SafeLogger::kivoLoggerWfInit kivo_logger_init failed\n");
        return -1;
    }
    kivo_logger_set_tls_logger_wf(warnFatal_);
    return 0;
}

// Frees in reverse order of creation: both framework loggers go before the zlog log whose files
// they write to. Each thread slot is cleared only while it still holds this object's logger.
void SafeLogger::release() {
    if (warnFatal_) {
        if (kivo_logger_get_tls_logger_wf() == warnFatal_) kivo_logger_set_tls_logger_wf(nullptr);
        kivo_logger_free(warnFatal_);
        warnFatal_ = nullptr;
    }
    if (normal_) {
        if (kivo_logger_get_tls_logger() == normal_) kivo_logger_set_tls_logger(nullptr);
        kivo_logger_free(normal_);
        normal_ = nullptr;
    }
    if (zlog_) {
        if (tSafeLog == zlog_) tSafeLog = nullptr;
        z_log_free_log(zlog_);
        zlog_ = nullptr;
    }
}

// The level is checked before release, so an invalid level leaves current logging untouched. A
// failed re-initialisation leaves everything released and level_ unchanged.
int32_t SafeLogger::setLevel(int32_t level) {
    LOG_NOTICE("SafeLogger::setLevel");
    if (!kivo_log_level_valid(level)) {
        LOG_ERROR("SafeLogger::setLevel input level[%d] invalid", level);
        return -1;
    }
    release();
    if (kivoWithSafeLogInit(level) != 0) {
        std::printf("SafeLogger::setLevel failed\n");
        return -1;
    }
    level_ = level;
    return 0;
}

}  // namespace vellink
