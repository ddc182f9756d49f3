/*
 * libzel_adapter: the adapter through which the key service uses a network cipher machine.
 *
 * It exports 17 of the adapter functions (all but cb_generate_keypair_ and cb_get_pubkey_: keys
 * are made and kept on the machine) and carries each out with one exchange with the machine
 * through ZelApi. A trader's key index is the machine's key label. Each cb_connect_ makes a
 * handle of its own: its own connection and its own lock, held for every exchange, so the key
 * service's request thread and monitor thread may share a handle.
 *
 * Time: an operation (lock wait, reconnect and exchange together) takes no longer than ZelApi's
 * receive time-out; cb_is_connected_, cb_reconnect_ and cb_reset_connect_ hold the machine for no
 * longer than the probe time-out, ZEL_PROBE_TIMEOUT seconds (default 3). A connection that was
 * lost, timed out or found closed is replaced by the next operation itself, at most once a second.
 *
 * Results besides 0 (and 1 from cb_is_connected_): -1 an argument or capacity the adapter itself
 * refuses; 1588 the connection failed; 1589 ZelApi refused the call; 1599 the machine answered
 * with an error status. cb_take_reason_ then says which, in words: the length a cipher machine
 * refuses for that operation, or the machine's status as ZelApi names it.
 *
 * Messages go to zlog (see ext/zlog): by default "zlog.log" (debug and notice) and "zlog.log.wf"
 * (errors and fatal lines) in the current directory.
 */
#ifndef ZELADAPTER_ZEL_ADAPTER_H
#define ZELADAPTER_ZEL_ADAPTER_H

#include <stdint.h>

#include "adapter/adapter.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_ADAPTER_ERR_ARGUMENT (-1)
#define ZEL_ADAPTER_ERR_CONNECTION 1588
#define ZEL_ADAPTER_ERR_LIBRARY 1589
#define ZEL_ADAPTER_ERR_MACHINE 1599

VEL_ADAPTER_EXPORT void *cb_connect_(cdev_ctx *ctx);
VEL_ADAPTER_EXPORT int32_t cb_disconnect_(void *handle);
VEL_ADAPTER_EXPORT int32_t cb_reconnect_(void *handle);
VEL_ADAPTER_EXPORT int32_t cb_reset_connect_(void *handle);
VEL_ADAPTER_EXPORT int32_t cb_is_connected_(void *handle);
VEL_ADAPTER_EXPORT int32_t cb_encrypt_(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                       uint32_t data_len, uint8_t *dst, uint32_t *cap);
VEL_ADAPTER_EXPORT int32_t cb_decrypt_(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                       uint32_t data_len, uint8_t *dst, uint32_t *cap);
VEL_ADAPTER_EXPORT int32_t cb_mac_(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                   uint32_t data_len, uint8_t *mac, uint32_t *mac_len);
VEL_ADAPTER_EXPORT int32_t cb_hash_(void *handle, const uint8_t *data, uint32_t data_len, uint8_t *hash,
                                    uint32_t *hash_cap);
VEL_ADAPTER_EXPORT int32_t cb_sign_(void *handle, keypair *sign_keypair, const uint8_t *data,
                                    uint32_t data_len, uint8_t *signed_data, uint32_t *cap);
VEL_ADAPTER_EXPORT int32_t cb_verify_sign_(void *handle, const uint8_t *data, uint32_t data_len,
                                           const uint8_t *signed_data, uint32_t signed_data_len,
                                           const char *pub_key, uint32_t pub_key_len);
VEL_ADAPTER_EXPORT int32_t cb_get_skey_(void *handle, const char *index, const char *cipher_key,
                                        uint32_t cipher_key_len, char *skey, uint32_t *cap);
VEL_ADAPTER_EXPORT int32_t cb_gen_random_(void *handle, uint32_t len, char *random);
VEL_ADAPTER_EXPORT int32_t cb_get_enc_keypair_(void *handle, const char *index, keypair **enc_keypair);
VEL_ADAPTER_EXPORT int32_t cb_free_enc_keypair_(void *handle, keypair *enc_keypair);
VEL_ADAPTER_EXPORT int32_t cb_get_sign_keypair_(void *handle, const char *index, keypair **sign_keypair);
VEL_ADAPTER_EXPORT int32_t cb_free_sign_keypair_(void *handle, keypair *sign_keypair);
VEL_ADAPTER_EXPORT uint32_t cb_take_reason_(char *text, uint32_t cap);

#ifdef __cplusplus
}
#endif

#endif
