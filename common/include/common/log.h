// The plain-text log of the key service and the software adapter: one file per process, one
// threshold, one line per message stamped with level tag, local date and time, and the source
// file and line of the call. The file stays open between lines, but every line first checks that
// the path still names the open file, so an operator may move or delete it while the process runs
// and the next line starts it anew; it is rotated into a single ".bak" file at 100 MiB.
//
// This is a static library: every program or plug-in that links it gets its own instance (its
// symbols are hidden), which is what lets the software adapter keep its own "api.log" settings
// inside the key service's process.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/append_file.h"
#include "platform/printf_format.h"

enum LogLevel : uint32_t {
    LOG_LEVEL_ALL = 0,  // start-up settings
    LOG_LEVEL_LOG = 1,  // steps, inputs and outputs
    LOG_LEVEL_WAR = 2,
    LOG_LEVEL_ERR = 3,  // failures
    LOG_LEVEL_FAT = 4,  // lines that must always appear
};

// Every log call goes through this macro so the line points at the statement that logged it.
#define VEL_LOG(level, ...) logWrite((level), __FILE__, __LINE__, __VA_ARGS__)

// One log destination. The process-wide instance below is what the free functions use; tests and
// tools may keep instances of their own.
class LogFacility {
  public:
    static constexpr uint32_t kDefaultThreshold = LOG_LEVEL_ERR;
    static constexpr size_t kPathSize = 512;
    static constexpr size_t kMessageSize = 1024;
    static constexpr int64_t kRotateSize = 104857600;  // 100 MiB

    LogFacility() = default;
    LogFacility(const LogFacility &) = delete;
    LogFacility &operator=(const LogFacility &) = delete;

    void init(uint32_t level, const char *path);
    void write(uint32_t level, const char *file, int line, const char *format, va_list args);
    void hex(uint32_t level, const void *bytes, size_t count);
    uint32_t threshold() const { return threshold_.load(std::memory_order_relaxed); }

  private:
    bool passes(uint32_t level) const { return level >= threshold(); }
    // With the lock held: rotates a full file and makes file_ hold the file the path names now.
    bool prepareFile();
    void append(const char *text, size_t size);

    std::atomic<uint32_t> threshold_{kDefaultThreshold};
    std::mutex lock_;
    char path_[kPathSize] = {};
    platform::AppendFile file_;
};

// The process-wide instance.
LogFacility &processLog();

// Sets the threshold and the file path (at most 511 characters; a longer path turns the log off).
void logInit(uint32_t level, const char *path);
void logWrite(uint32_t level, const char *file, int line, const char *format, ...) VEL_PRINTF_FORMAT(4, 5);
void logHex(uint32_t level, const void *bytes, size_t count);
// Whether a line of this level would be written: for callers that must build an expensive text
// (a printed or redacted JSON body) before they can log it.
inline bool logEnabled(uint32_t level) {
    return level >= processLog().threshold();
}
// Moves the file to "<path>.bak" (replacing an older backup) and starts it anew, empty.
void backupLogFile(const char *path);
// The file's size in bytes (saturated at INT32_MAX), or -1 when it cannot be examined.
int32_t getFileSize(const char *path);
