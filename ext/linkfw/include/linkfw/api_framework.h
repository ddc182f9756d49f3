/*
 * linkfw: our implementation of the link framework api_framework that the trading-link library
 * libvel_api is built on. The frame on the wire, the error types and the threading rules are
 * described in ext/linkfw/README.md.
 *
 * A framework handle owns one event loop. kivo_api_framework_run runs it on the calling thread
 * until kivo_api_framework_stop; every round starts with the routine handler, then waits for
 * socket events, timers (heartbeats, receive intervals) or a wake-up, and then delivers received
 * messages and disconnections to the functions given at connect time. Everything except
 * kivo_api_framework_is_running, kivo_api_framework_stop and kivo_api_framework_wakeup belongs to
 * the thread that runs the loop (before run, to any single thread).
 */
#ifndef LINKFW_API_FRAMEWORK_H
#define LINKFW_API_FRAMEWORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one protocol this framework speaks (the "constant 3" of connect and of protocol objects). */
#define KIVO_PROTOCOL_PMX 3

/* Size of the frame header that starts every message; the message type is at offset 10. */
#define KIVO_PMX_HEADER_SIZE 16
#define KIVO_PMX_TYPE_OFFSET 10
#define KIVO_PMX_EXTRA_OFFSET 12
#define KIVO_PMX_EXTRA_SIZE 4
/* Largest body a message may carry, on either side of the wire. */
#define KIVO_PMX_BODY_MAX (16u * 1024u * 1024u)
/* Size argument of create that makes a heartbeat frame (no body, control bytes in the extra
 * header) instead of a data message. */
#define KIVO_PMX_SIZE_HEARTBEAT 0x8000000u

/* Error types handed to the disconnected function. */
enum {
    KIVO_DISCONNECT_LOCAL = 0,          /* closed by kivo_api_framework_disconnect */
    KIVO_DISCONNECT_PEER_CLOSED = 1,    /* the peer closed the connection */
    KIVO_DISCONNECT_CONNECT_FAILED = 2, /* never sent by the framework: connect fails synchronously */
    KIVO_DISCONNECT_RECV_TIMEOUT = 3,   /* nothing received for the receive interval */
    KIVO_DISCONNECT_READ_ERROR = 4,
    KIVO_DISCONNECT_WRITE_ERROR = 5,
    KIVO_DISCONNECT_PROTOCOL_ERROR = 6, /* a malformed frame or a body over KIVO_PMX_BODY_MAX */
    KIVO_DISCONNECT_STOPPED = 7,        /* the loop stopped while the connection was open */
    KIVO_DISCONNECT_OVERFLOW = 8,       /* more unsent output than the connection may hold */
};

typedef struct kivo_api_framework kivo_api_framework_t;
/* A message: the frame header followed by its body, exactly as on the wire. */
typedef struct kivo_pmx_msg kivo_pmx_msg_t;
typedef struct kivo_protocol_dao kivo_protocol_dao_t;

typedef void (*kivo_routine_fn)(void *context);
typedef void (*kivo_read_fn)(void *context, int32_t session_id, kivo_pmx_msg_t *msg);
typedef void (*kivo_disconnected_fn)(void *context, int32_t session_id, int32_t error_type);

/* A protocol object: makes messages of its protocol and reads them. Messages made by create are
 * one malloc block that the caller releases with free. */
struct kivo_protocol_dao {
    int32_t type;
    /* A message of the type (0..255) with room for size body octets, all zero; with
     * KIVO_PMX_SIZE_HEARTBEAT a heartbeat frame. Null for a type above 255, a size over
     * KIVO_PMX_BODY_MAX (other than the heartbeat size), non-zero flags, or no memory. */
    kivo_pmx_msg_t *(*create)(kivo_protocol_dao_t *dao, uint32_t type, uint32_t size, uint32_t flags);
    /* The body of a message (null for a null message). */
    uint8_t *(*body)(kivo_protocol_dao_t *dao, kivo_pmx_msg_t *msg);
    uint32_t (*body_len)(kivo_protocol_dao_t *dao, kivo_pmx_msg_t *msg);
};

/* Null for any type but KIVO_PROTOCOL_PMX, or without memory. */
kivo_protocol_dao_t *kivo_protocol_dao_init_by_type(int32_t type);
void kivo_protocol_dao_free(kivo_protocol_dao_t *dao);
/* The KIVO_PMX_EXTRA_SIZE extra header octets of a message. */
uint8_t *kivo_protocol_dao_pmx_get_extra(kivo_protocol_dao_t *dao, kivo_pmx_msg_t *msg);

kivo_api_framework_t *kivo_api_framework_init(void);
/* Must not be called while the loop runs. */
void kivo_api_framework_free(kivo_api_framework_t *fw);
int32_t kivo_api_framework_set_routine_handler(kivo_api_framework_t *fw, kivo_routine_fn fn, void *context);
/* Runs the loop on the calling thread until stopped; before returning, closes every connection
 * (flushing what was sent to it) and reports each disconnection. 0, or -1 when already running. */
int32_t kivo_api_framework_run(kivo_api_framework_t *fw);
/* From any thread: makes run return. */
int32_t kivo_api_framework_stop(kivo_api_framework_t *fw);
/* From any thread: 1 while the loop runs, else 0. */
int32_t kivo_api_framework_is_running(kivo_api_framework_t *fw);
/* From any thread: the loop starts a new round at once instead of waiting for events. */
void kivo_api_framework_wakeup(kivo_api_framework_t *fw);

/* Builds a TCP connection to a dotted IPv4 address, waiting at most connect_timeout ms.
 * heartbeat_timeout is the first receive interval and heartbeat_send_interval the period of the
 * heartbeat frames (both ms, 0 for none). Returns the session id (>= 0) of the built connection,
 * or a negative value: no connection exists then and neither function is ever called for it. */
int32_t kivo_api_framework_connect(kivo_api_framework_t *fw, const char *ip, int32_t port,
                                   uint64_t connect_timeout, uint64_t heartbeat_timeout,
                                   uint64_t heartbeat_send_interval, int32_t protocol, kivo_read_fn on_read,
                                   kivo_disconnected_fn on_disconnected, void *context);
/* Closes the connection after what was already sent to it has gone out; the disconnected function
 * follows in a later phase of the loop, never from inside this call. 0, or -1 for an unknown id. */
int32_t kivo_api_framework_disconnect(kivo_api_framework_t *fw, int32_t session_id);
/* Copies the message into the connection's output; it is written at the end of the round. The
 * caller keeps the message. 0, or -1 (unknown or closing id, malformed message, output bound
 * exceeded: the connection then closes with KIVO_DISCONNECT_OVERFLOW). */
int32_t kivo_api_framework_send_msg(kivo_api_framework_t *fw, int32_t session_id, kivo_pmx_msg_t *msg);
/* Sets the receive interval (ms, 0 for none) after which a silent peer counts as gone. */
int32_t kivo_api_framework_set_recv_inteval(kivo_api_framework_t *fw, int32_t session_id, uint64_t interval);

#ifdef __cplusplus
}
#endif

#endif
