/*
 * zlog: our stand-in for the outside logging library libzlog.
 *
 * A log handle owns two files opened for appending: the normal file at the path given to
 * z_log_init, and the warning/fatal file at the same path with ".wf" appended. Each call of a
 * level function writes one line
 *
 *     LEVEL: YYYY-MM-DD hh:mm:ss.mmm [thread] [file:line] message
 *
 * to the normal file when the level is below Z_LOG_WARNING and to the warning/fatal file from
 * Z_LOG_WARNING up, unless the level is below the handle's level. Line breaks inside a message
 * become blanks, so a message can never forge a line of its own; a message longer than
 * Z_LOG_MESSAGE_MAX octets is cut.
 *
 * Which handle a call uses: the handle returned by the callback registered with
 * z_log_set_callback (typically the calling thread's own); when none is registered or it returns
 * null, the process default handle. The default handle is opened at the first call that needs
 * it, at the path in the environment variable ZLOG_PATH (default "zlog.log" in the current
 * directory) with the level in ZLOG_LEVEL (default Z_LOG_NOTICE); it stays open until the
 * process ends. A library that only calls the level functions therefore logs without any set-up.
 *
 * The library is linked statically: each module that links it has its own default handle and
 * callback. All functions may be called from any thread.
 */
#ifndef ZLOG_ZLOG_H
#define ZLOG_ZLOG_H

#include <stdio.h>

#include "platform/printf_format.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    Z_LOG_DEBUG = 0,
    Z_LOG_TRACE = 1,
    Z_LOG_NOTICE = 2,
    Z_LOG_WARNING = 3,
    Z_LOG_ERROR = 4,
    Z_LOG_FATAL = 5,
};

#define Z_LOG_MESSAGE_MAX 2048
#define Z_LOG_PATH_MAX 1024

typedef struct z_log_t z_log_t;
/* Returns the handle the calling thread logs to, or null for the default handle. */
typedef z_log_t *(*z_log_callback_t)(void *context);

#define Z_LOG_PRINTF(f, a) VEL_PRINTF_FORMAT(f, a)

/* Opens path and path".wf" for appending. Null when the path is null, empty or longer than
 * Z_LOG_PATH_MAX, the level is outside Z_LOG_DEBUG..Z_LOG_FATAL, or a file cannot be opened. */
z_log_t *z_log_init(const char *path, int level);
/* The open normal and warning/fatal files of a handle (null for a null handle). They stay owned
 * by the handle: do not close them. */
FILE *z_log_get_fp(z_log_t *log);
FILE *z_log_get_wf_fp(z_log_t *log);
/* Registers (or, with a null fn, removes) the process-wide handle lookup. */
void z_log_set_callback(z_log_callback_t fn, void *context);
/* Closes the files and frees the handle; null is ignored. The handle must no longer be returned
 * by the callback. */
void z_log_free_log(z_log_t *log);

/* One line at the level; 0 when written or filtered out, -1 when no handle could take it. */
int z_log_debug(const char *file, int line, const char *format, ...) Z_LOG_PRINTF(3, 4);
int z_log_notice(const char *file, int line, const char *format, ...) Z_LOG_PRINTF(3, 4);
int z_log_error(const char *file, int line, const char *format, ...) Z_LOG_PRINTF(3, 4);
int z_log_fatal(const char *file, int line, const char *format, ...) Z_LOG_PRINTF(3, 4);

#ifdef __cplusplus
}
#endif

#endif
