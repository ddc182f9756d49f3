/* The contract between the key service and a cipher-device adapter plug-in.
 *
 * An adapter is a shared library exporting some of the 19 functions below under exactly these
 * undecorated names; only cb_connect_ is mandatory. The key service binds them by name, in the
 * order of AdapterFunctionNames, and treats a missing name as "the device cannot do that".
 *
 * Ownership: a handle lives from cb_connect_ to cb_disconnect_; a keypair record from its get
 * call to the matching free call; output buffers belong to the caller and come with a capacity
 * count that the adapter replaces with the number of octets (or characters) written.
 */
#ifndef VEL_ADAPTER_ADAPTER_H
#define VEL_ADAPTER_ADAPTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VEL_ADAPTER_EXPORT __declspec(dllexport)
#else
#define VEL_ADAPTER_EXPORT __attribute__((visibility("default")))
#endif

/* What the key service knows about one device when it connects it. */
typedef struct cdev_ctx {
    char ip[16];       /* dotted IPv4 address of a cipher machine, NUL-terminated; empty when unused */
    int32_t port;      /* its TCP port; 0 when unused */
    char config[2048]; /* path of a device configuration file; empty when unused */
} cdev_ctx;

/* A key pair on the device; its layout is private to each adapter. */
typedef struct keypair keypair;

/* Public-key text: hex of the DER BIT STRING 03 42 00 04 || x || y. */
#define VEL_PUBKEY_TEXT_LEN 136

typedef void *(*cb_connect_fn)(cdev_ctx *ctx);
typedef int32_t (*cb_disconnect_fn)(void *handle);
typedef int32_t (*cb_reconnect_fn)(void *handle);
typedef int32_t (*cb_reset_connect_fn)(void *handle);
typedef int32_t (*cb_is_connected_fn)(void *handle);
typedef int32_t (*cb_encrypt_fn)(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                 uint32_t data_len, uint8_t *dst, uint32_t *cap);
typedef int32_t (*cb_decrypt_fn)(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                                 uint32_t data_len, uint8_t *dst, uint32_t *cap);
typedef int32_t (*cb_mac_fn)(void *handle, const char *skey, uint32_t skey_len, const uint8_t *src,
                             uint32_t data_len, uint8_t *mac, uint32_t *mac_len);
typedef int32_t (*cb_hash_fn)(void *handle, const uint8_t *data, uint32_t data_len, uint8_t *hash,
                              uint32_t *hash_cap);
typedef int32_t (*cb_sign_fn)(void *handle, keypair *sign_keypair, const uint8_t *data, uint32_t data_len,
                              uint8_t *signed_data, uint32_t *cap);
typedef int32_t (*cb_verify_sign_fn)(void *handle, const uint8_t *data, uint32_t data_len,
                                     const uint8_t *signed_data, uint32_t signed_data_len,
                                     const char *pub_key, uint32_t pub_key_len);
typedef int32_t (*cb_get_skey_fn)(void *handle, const char *index, const char *cipher_key,
                                  uint32_t cipher_key_len, char *skey, uint32_t *cap);
typedef int32_t (*cb_gen_random_fn)(void *handle, uint32_t len, char *random);
typedef int32_t (*cb_get_enc_keypair_fn)(void *handle, const char *index, keypair **enc_keypair);
typedef int32_t (*cb_free_enc_keypair_fn)(void *handle, keypair *enc_keypair);
typedef int32_t (*cb_get_sign_keypair_fn)(void *handle, const char *index, keypair **sign_keypair);
typedef int32_t (*cb_free_sign_keypair_fn)(void *handle, keypair *sign_keypair);
typedef int32_t (*cb_generate_keypair_fn)(void *handle, const char *index);
typedef int32_t (*cb_get_pubkey_fn)(void *handle, const char *index, char *sign_pubkey,
                                    uint32_t *sign_pubkey_len, char *enc_pubkey, uint32_t *enc_pubkey_len);

/* Every adapter function once, in binding order: X(cb_connect) stands for the export "cb_connect_"
 * of type cb_connect_fn. The member list, the export names and the binder are all made from it, so
 * they cannot drift apart. */
#define VEL_ADAPTER_FUNCTIONS(X) \
    X(cb_connect)                \
    X(cb_disconnect)             \
    X(cb_reconnect)              \
    X(cb_reset_connect)          \
    X(cb_is_connected)           \
    X(cb_encrypt)                \
    X(cb_decrypt)                \
    X(cb_mac)                    \
    X(cb_hash)                   \
    X(cb_sign)                   \
    X(cb_verify_sign)            \
    X(cb_get_skey)               \
    X(cb_gen_random)             \
    X(cb_get_enc_keypair)        \
    X(cb_free_enc_keypair)       \
    X(cb_get_sign_keypair)       \
    X(cb_free_sign_keypair)      \
    X(cb_generate_keypair)       \
    X(cb_get_pubkey)

/* The bound functions of one adapter, in binding order; a null member is an absent export. */
#define VEL_ADAPTER_MEMBER_(base) base##_fn base##_;
typedef struct AdapterFunctions {
    VEL_ADAPTER_FUNCTIONS(VEL_ADAPTER_MEMBER_)
} AdapterFunctions;
#undef VEL_ADAPTER_MEMBER_

#define VEL_ADAPTER_FUNCTION_COUNT 19

/* The export names in binding order, matching the members of AdapterFunctions. */
#define VEL_ADAPTER_NAME_(base) #base "_",
#define VEL_ADAPTER_FUNCTION_NAMES \
    { VEL_ADAPTER_FUNCTIONS(VEL_ADAPTER_NAME_) }

/* Optional, beside the 19: why the calling thread's last failed call of this adapter failed, in a
 * few English words for the key service's client ("data is empty", "signature does not verify").
 * Copies the pending text into text (NUL-terminated, cut to cap - 1 octets), clears it, and returns
 * the length copied; 0 when there is none. A call that fails names its cause this way, one that
 * succeeds may leave an older text pending (the service clears it before each call). The texts
 * never carry key material, plaintexts or random values. An adapter without this export is
 * reported by the service with the failing function and its result alone. */
typedef uint32_t (*cb_take_reason_fn)(char *text, uint32_t cap);
#define VEL_ADAPTER_TAKE_REASON_NAME "cb_take_reason_"

#ifdef __cplusplus
}
#endif

#endif
