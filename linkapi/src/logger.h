// The per-thread loggers behind the vel_mthread_* exports: Logger over the framework's own thread
// logger (one file), SafeLogger over libzlog (a normal and a warning/fatal file) with framework
// loggers on its files. Each applies to the thread that creates it and must be destroyed there.
#pragma once

#include <cstdint>
#include <string>

#include "linkfw/kivo_logger.h"
#include "zlog/zlog.h"

namespace vellink {

// The directory ("./" when empty, with a "/" added when missing) and directory + name.
struct LogPath {
    std::string dir;
    std::string name;
    std::string path;
    bool valid = false;  // false for an empty name
};
LogPath buildLogPath(const char *dir, const char *name);

class Logger {
  public:
    Logger(const char *dir, const char *name, int32_t level);
    virtual ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // 0, -1 for an invalid level, or the framework's failure code.
    int32_t setLevel(int32_t level);
    const std::string &dir() const { return path_.dir; }
    const std::string &name() const { return path_.name; }
    const std::string &path() const { return path_.path; }
    int32_t level() const { return level_; }

  private:
    LogPath path_;
    int32_t level_;
};

class SafeLogger {
  public:
    SafeLogger(const char *dir, const char *name, int32_t level);
    virtual ~SafeLogger();
    SafeLogger(const SafeLogger &) = delete;
    SafeLogger &operator=(const SafeLogger &) = delete;

    // 0, or -1 for an invalid level or a failed re-initialisation.
    int32_t setLevel(int32_t level);
    const std::string &dir() const { return path_.dir; }
    const std::string &name() const { return path_.name; }
    const std::string &path() const { return path_.path; }
    int32_t level() const { return level_; }

  private:
    int kivoWithSafeLogInit(int32_t level);
    int safeLoggerInit(const char *path, int zlevel);
    int kivoLoggerInit(int32_t level);
    int kivoLoggerWfInit(int32_t level);
    void release();

    LogPath path_;
    int32_t level_;
    z_log_t *zlog_ = nullptr;
    // The framework loggers this object made; the thread's slots are cleared only while they
    // still hold these, so a second logger on the same thread is never freed by the first.
    kivo_logger_t *normal_ = nullptr;
    kivo_logger_t *warnFatal_ = nullptr;
};

// The libzlog level of one of the six valid levels, or -1.
int safeLoggerLevelConvert(int32_t level);

}  // namespace vellink
