/*
 * The link framework's per-thread loggers and its log call.
 *
 * Each thread has three logger slots: the thread logger (kivo_logger_init_thread, a logger that
 * owns the file it opened), the normal logger and the warning/fatal logger (loggers over files
 * that somebody else owns, set with kivo_logger_set_tls_logger and _wf). kivo_log writes one line
 *
 *     LEVELNAME: YYYY-MM-DD hh:mm:ss.mmm [thread] [file:line] message
 *
 * to the thread logger, and to the normal logger below KIVO_LOG_WARNING or the warning/fatal
 * logger from KIVO_LOG_WARNING up, each time only when the level is at least the logger's own.
 * A thread without loggers logs nothing. Line breaks in a message become blanks; a message is cut
 * at KIVO_LOG_MESSAGE_MAX octets.
 */
#ifndef LINKFW_KIVO_LOGGER_H
#define LINKFW_KIVO_LOGGER_H

#include <stdint.h>
#include <stdio.h>

#include "platform/printf_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The six valid levels. */
enum {
    KIVO_LOG_DEBUG = 1,
    KIVO_LOG_TRACE = 2,
    KIVO_LOG_NOTICE = 3,
    KIVO_LOG_WARNING = 64,
    KIVO_LOG_ERROR = 65,
    KIVO_LOG_FATAL = 66,
};

#define KIVO_LOG_MESSAGE_MAX 2048

typedef struct kivo_logger kivo_logger_t;

/* 1 for the six valid levels, else 0. */
int32_t kivo_log_level_valid(int32_t level);

/* Opens path for appending as the calling thread's thread logger (replacing one it had).
 * 0, or -1 for a null or empty path, an invalid level or a file that cannot be opened. */
int32_t kivo_logger_init_thread(const char *path, int32_t level);
/* Closes the calling thread's thread logger, if it has one. */
void kivo_logger_destory_thread(void);

/* A logger writing to an open file that stays the caller's; null for a null file, an invalid
 * level or no memory. */
kivo_logger_t *kivo_logger_init(FILE *file, int32_t level);
/* Frees a logger made by kivo_logger_init; it must be unset from every slot first. */
void kivo_logger_free(kivo_logger_t *logger);
void kivo_logger_set_tls_logger(kivo_logger_t *logger);
void kivo_logger_set_tls_logger_wf(kivo_logger_t *logger);
kivo_logger_t *kivo_logger_get_tls_logger(void);
kivo_logger_t *kivo_logger_get_tls_logger_wf(void);

#define KIVO_LOG_PRINTF(f, a) VEL_PRINTF_FORMAT(f, a)

void kivo_log(int32_t level, const char *level_name, const char *file, int32_t line, const char *format, ...)
    KIVO_LOG_PRINTF(5, 6);

#ifdef __cplusplus
}
#endif

#endif
