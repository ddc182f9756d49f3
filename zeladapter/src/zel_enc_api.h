// The call layer beneath the adapter: one thin function per ZelApi call, under the library's own
// argument names. Each logs its entry at debug level and a failure of the library at error level,
// and refuses a null pointer with -1 without calling the library (the adapter then maps that -1
// like any library result).
#pragma once

#include <cstdint>

namespace zel_enc_api {

int32_t zel_api_connect(const char *ip, int32_t port, int32_t timeout, int32_t *fd);
int32_t zel_api_disconnect(int32_t fd);
// 1 connected; otherwise ZelApi's status (0 network failure, -1 any other failure). timedOut, when
// given, says whether the machine kept the connection but did not answer in time.
int32_t zel_api_connect_status(int32_t fd, bool *timedOut = nullptr);
// 0 the connection was alive, 1 it was replaced; anything else is a failure.
int32_t zel_api_reconnect(const char *ip, int32_t port, int32_t timeout, int32_t *fd);
int32_t zel_api_reset(const char *ip, int32_t port, int32_t timeout, int32_t *fd);

// Bookkeeping around the exchanges, called on every one, so without log lines of their own.
int32_t zel_api_get_recv_timeout();
int32_t zel_api_set_deadline(int32_t milliseconds);
// 1 when fd cannot carry a new exchange (closed, failed, or a late answer waiting); nothing is sent.
int32_t zel_api_connect_stale(int32_t fd);

int32_t zel_api_sm4_encrypt(int32_t fd, const char *session_key, const uint8_t *data, int32_t data_len,
                            uint8_t *encrypted_data, int32_t *encrypted_data_len);
int32_t zel_api_sm4_decrypt(int32_t fd, const char *session_key, const uint8_t *encrypted_data,
                            int32_t encrypted_data_len, uint8_t *data, int32_t *data_len);
int32_t zel_api_sm4_mac(int32_t fd, const char *session_key, const uint8_t *data, int32_t data_len,
                        uint8_t *mac, int32_t *mac_len);
int32_t zel_api_sm3_hash(int32_t fd, const uint8_t *data, int32_t data_len, uint8_t *hash);
int32_t zel_api_sign_c(int32_t fd, const char *user_id, int32_t data_type, const char *pub_key,
                       int32_t pub_key_len, const uint8_t *data, int32_t data_len, uint8_t *signed_data,
                       int32_t *signed_data_len);
int32_t zel_api_verify(int32_t fd, const char *pub_key, int32_t pub_key_len, int32_t data_type,
                       const uint8_t *data, int32_t data_len, const uint8_t *signed_data,
                       int32_t signed_data_len);
int32_t zel_api_confirm_session_key_c(int32_t fd, const char *user_id, const char *cipher_key,
                                      int32_t cipher_key_len, char *session_key, int32_t *session_key_len,
                                      uint8_t *KCV);
// Writes 2 * len hexadecimal characters, without a NUL.
int32_t zel_api_gen_random(int32_t fd, int32_t len, char *random);
int32_t zel_api_get_pubkey_c(int32_t fd, const char *user_id, int32_t key_type, char *pub_key,
                             int32_t *pub_key_len);

}  // namespace zel_enc_api
