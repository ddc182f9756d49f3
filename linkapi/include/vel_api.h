/*
 * libvel_api: the trading-link client library.
 *
 * A service runs one network event loop on a thread of its own (vel_service_run); sessions are
 * connections to a front server that live inside a service. Every call on a service or a session
 * only queues a command: the service thread carries it out and calls the callbacks
 * (on_before_run, on_after_stop, on_connected, on_disconnected, on_read), so callbacks must not
 * block for long. Results: 0 success, -1 a general failure, -2 an argument or state the call
 * cannot use. Every function refuses a null handle.
 *
 * Lifetimes: destroy sessions before their service. A session can be destroyed once it is
 * disconnected (vel_session_destroy asks it to disconnect and waits up to three seconds); after
 * vel_session_destroy returns 0 no callback of that session runs any more. A running service is
 * stopped by vel_service_destroy (again up to three seconds).
 *
 * Logging: the library writes to loggers of the calling thread. Create one with
 * vel_mthread_log_create (a normal file and a ".wf" file for warnings and errors) or
 * vel_mthread_link_log_create (one file) on each thread whose messages you want, typically in
 * on_before_run for the service thread, and destroy it on the same thread.
 */
#ifndef VEL_API_H
#define VEL_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(VEL_API_BUILD)
#define VEL_API_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define VEL_API_EXPORT __declspec(dllimport)
#else
#define VEL_API_EXPORT __attribute__((visibility("default")))
#endif

typedef struct vel_service vel_service_t;
typedef struct vel_session vel_session_t;
typedef struct vel_log vel_log_t;

/* Log levels: the library writes at DEBUG, TRACE, NOTICE and ERROR. */
enum {
    VEL_LOG_DEBUG = 1,
    VEL_LOG_TRACE = 2,
    VEL_LOG_NOTICE = 3,
    VEL_LOG_WARNING = 64,
    VEL_LOG_ERROR = 65,
    VEL_LOG_FATAL = 66,
};

/* Error types of on_disconnected. */
enum {
    VEL_DISCONNECT_LOCAL = 0,          /* vel_session_disconnect */
    VEL_DISCONNECT_PEER_CLOSED = 1,    /* the front server closed the connection */
    VEL_DISCONNECT_CONNECT_FAILED = 2, /* the connection could not be built */
    VEL_DISCONNECT_RECV_TIMEOUT = 3,   /* nothing received for the heartbeat timeout */
    VEL_DISCONNECT_READ_ERROR = 4,
    VEL_DISCONNECT_WRITE_ERROR = 5,
    VEL_DISCONNECT_PROTOCOL_ERROR = 6, /* the server sent something that is not a frame */
    VEL_DISCONNECT_STOPPED = 7,        /* the service stopped */
    VEL_DISCONNECT_OVERFLOW = 8,       /* the server did not take what was written */
};

/* Largest message body vel_session_write accepts. */
#define VEL_MSG_BODY_MAX (16u * 1024u * 1024u)

typedef struct ServiceCallbacks {
    void (*on_before_run)(void *user_data);
    void (*on_after_stop)(void *user_data);
} ServiceCallbacks;

typedef struct SessionCallbacks {
    /* type: the message type (0..255); body: valid only during the call. */
    void (*on_read)(int type, const char *body, uint32_t len, void *user_data);
    void (*on_connected)(void *user_data);
    void (*on_disconnected)(int32_t error_type, void *user_data);
} SessionCallbacks;

/* "2.0.3" */
VEL_API_EXPORT const char *vel_get_version(void);

VEL_API_EXPORT vel_service_t *vel_service_create(const ServiceCallbacks *callbacks, void *user_data);
/* 0, or -1 (null, still running after three one-second attempts, or called on the service
 * thread itself); after -1 the handle stays usable. */
VEL_API_EXPORT int32_t vel_service_destroy(vel_service_t *service);
/* 0 for a valid handle; whether the thread started shows in vel_service_is_running and the log. */
VEL_API_EXPORT int32_t vel_service_run(vel_service_t *service);
VEL_API_EXPORT int32_t vel_service_stop(vel_service_t *service);
/* 1 from vel_service_run until the service thread has ended (after on_after_stop), else 0; -1 for null. */
VEL_API_EXPORT int32_t vel_service_is_running(vel_service_t *service);

/* Heartbeat interval and timeout in seconds; a timeout of 0 never gives up on a silent server,
 * an interval of 0 sends no heartbeats. Connect timeout 20000 ms. Null for a null service or IP. */
VEL_API_EXPORT vel_session_t *vel_session_create(vel_service_t *service, const char *ip, int32_t port,
                                                 const SessionCallbacks *callbacks,
                                                 uint32_t heartbeat_send_interval, uint32_t heartbeat_timeout,
                                                 void *user_data);
VEL_API_EXPORT vel_session_t *vel_session_create_with_connect_timeout(
    vel_service_t *service, const char *ip, int32_t port, uint64_t connect_timeout_ms,
    const SessionCallbacks *callbacks, uint32_t heartbeat_send_interval, uint32_t heartbeat_timeout,
    void *user_data);
VEL_API_EXPORT int32_t vel_session_destroy(vel_session_t *session);
/* 0 queued (a failure to connect arrives as on_disconnected with error type 2); -1 wrong state. */
VEL_API_EXPORT int32_t vel_session_connect(vel_session_t *session);
VEL_API_EXPORT int32_t vel_session_disconnect(vel_session_t *session);
VEL_API_EXPORT int32_t vel_session_is_connected(vel_session_t *session);
/* 0 queued: the message is sent, or on_disconnected reports that the connection ended first.
 * -1 not connected, null session or body, length 0, type above 255 or length above VEL_MSG_BODY_MAX. */
VEL_API_EXPORT int32_t vel_session_write(vel_session_t *session, uint32_t type, const char *body,
                                         uint32_t len);
VEL_API_EXPORT const char *vel_session_get_ip(vel_session_t *session);
VEL_API_EXPORT int32_t vel_session_get_port(vel_session_t *session);
VEL_API_EXPORT int32_t vel_session_get_heartbeat_timeout(vel_session_t *session);
/* 0; -1 not connected; -2 smaller than the current timeout. */
VEL_API_EXPORT int32_t vel_session_set_heartbeat_timeout(vel_session_t *session, uint16_t seconds);

/* A normal log file dir/name and a warning/error file dir/name".wf" for the calling thread. A
 * null dir means "./". Null for a null name. */
VEL_API_EXPORT vel_log_t *vel_mthread_log_create(const char *dir, const char *name, int32_t level);
VEL_API_EXPORT int32_t vel_mthread_log_destroy(vel_log_t *log);
VEL_API_EXPORT int32_t vel_mthread_log_set_level(vel_log_t *log, int32_t level);
VEL_API_EXPORT const char *vel_mthread_log_get_dir(vel_log_t *log);
VEL_API_EXPORT const char *vel_mthread_log_get_name(vel_log_t *log);
VEL_API_EXPORT const char *vel_mthread_log_get_path(vel_log_t *log);

/* One log file dir/name for the calling thread. */
VEL_API_EXPORT vel_log_t *vel_mthread_link_log_create(const char *dir, const char *name, int32_t level);
VEL_API_EXPORT int32_t vel_mthread_link_log_destroy(vel_log_t *log);
VEL_API_EXPORT int32_t vel_mthread_link_log_set_level(vel_log_t *log, int32_t level);
VEL_API_EXPORT const char *vel_mthread_link_log_get_dir(vel_log_t *log);
VEL_API_EXPORT const char *vel_mthread_link_log_get_name(vel_log_t *log);
VEL_API_EXPORT const char *vel_mthread_link_log_get_path(vel_log_t *log);

#ifdef __cplusplus
}
#endif

#endif
