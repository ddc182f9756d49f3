// One function per ZelApi call. Nothing here holds state or locks: the adapter serialises the
// calls on one descriptor.
#include "zel_enc_api.h"

#include "zel_log.h"
#include "zelapi/zel_api.h"

namespace zel_enc_api {

namespace {

// Every wrapper returns this without calling ZelApi when a required pointer is null. Because the
// checks are chained with ||, only the first missing pointer is logged.
constexpr int32_t kNullArgument = -1;

// Logs "[name] must not NULL" for a null pointer; true when all were present.
bool present(const void *pointer, const char *name) {
    // Returns true for a non-null pointer without logging. Only a null pointer produces the error
    // line.
    if (pointer) return true;
    ZEL_LOG_ERROR("[%s] must not NULL\n", name);
    return false;
}

// Passes ret back unchanged and logs only a non-zero result. A positive machine status is
// therefore logged at error level just like a negative library code.
int32_t reportFailure(const char *call, int32_t fd, int32_t ret) {
    if (ret != 0) ZEL_LOG_ERROR("%s failed, fd = %d, ret = %d\n", call, fd, ret);
    return ret;
}

}  // namespace

// On success *fd holds the descriptor ZEL_Connect wrote, and it is logged at notice level. On
// failure the library's code is returned as it stands, and *fd keeps whatever the library left in
// it.
int32_t zel_api_connect(const char *ip, int32_t port, int32_t timeout, int32_t *fd) {
    if (!present(ip, "ip") || !present(fd, "fd")) return kNullArgument;
    ZEL_LOG_DEBUG("ip: %s, port: %d, timeout: %d\n", ip, port, timeout);
    const int32_t ret = ZEL_Connect(ip, port, 0, timeout, fd);
    if (ret != 0) {
        ZEL_LOG_ERROR("ZEL_Connect failed, ret = %d\n", ret);
        return ret;
    }
    ZEL_LOG_NOTICE("After ZEL_Connect, fd: %d\n", *fd);
    return 0;
}

int32_t zel_api_disconnect(int32_t fd) {
    ZEL_LOG_DEBUG("zel_api_disconnect: fd = %d\n", fd);
    const int32_t ret = ZEL_Disconnect(fd);
    if (ret != 0) ZEL_LOG_ERROR("ZEL_Disconnect is failed ret =[%d], fd=[%d]\n", ret, fd);
    return ret;
}

// Turns the heartbeat into three outcomes: 0 gives 1, ZEL_ERR_NETWORK, ZEL_ERR_CLOSED or
// ZEL_ERR_TIMEOUT give 0, and any other non-zero gives -1. For example, ZEL_ERR_TIMEOUT yields 0
// with *timedOut true and one error line.
int32_t zel_api_connect_status(int32_t fd, bool *timedOut) {
    ZEL_LOG_DEBUG("zel_api_connect_status: fd = %d\n", fd);
    // ZEL_Connect_Status is a heartbeat that folds its failures together; the time-out is told apart
    // here from the heartbeat itself.
    const int32_t beat = ZEL_Heart_Beat(fd);
    // timedOut is written before the outcome is folded. This lets a caller tell a time-out apart
    // from the other causes that also give 0.
    if (timedOut) *timedOut = beat == ZEL_ERR_TIMEOUT;
    const bool network = beat == ZEL_ERR_NETWORK || beat == ZEL_ERR_CLOSED || beat == ZEL_ERR_TIMEOUT;
    const int32_t ret = beat == 0 ? 1 : (network ? 0 : -1);
    if (ret != 1) ZEL_LOG_ERROR("ZEL_Connect_Status fd not connect ret =[%d], fd=[%d]\n", ret, fd);
    return ret;
}

// Both 0 and 1 are successes here, and ret is returned unchanged so the caller can see whether *fd
// was replaced. Only other values take the failure path.
int32_t zel_api_reconnect(const char *ip, int32_t port, int32_t timeout, int32_t *fd) {
    if (!present(ip, "ip") || !present(fd, "fd")) return kNullArgument;
    ZEL_LOG_DEBUG("ip: %s, port: %d, timeout: %d, fd:%d\n", ip, port, timeout, *fd);
    const int32_t ret = ZEL_ReConnect(ip, port, timeout, fd);
    if (ret != 0 && ret != 1) {
        ZEL_LOG_ERROR("ZEL_ReConnect failed, ret = %d\n", ret);
        return ret;
    }
    ZEL_LOG_NOTICE("ret:%d After ZEL_ReConnect, fd: %d\n", ret, *fd);
    return ret;
}

// Unlike reconnect, only 0 counts as success. The new *fd is logged only then.
int32_t zel_api_reset(const char *ip, int32_t port, int32_t timeout, int32_t *fd) {
    if (!present(ip, "ip") || !present(fd, "fd")) return kNullArgument;
    ZEL_LOG_DEBUG("ip: %s, port: %d, timeout: %d, fd:%d\n", ip, port, timeout, *fd);
    const int32_t ret = ZEL_Reset(ip, port, timeout, fd);
    if (ret != 0) {
        ZEL_LOG_ERROR("ZEL_Reset failed, ret = %d\n", ret);
        return ret;
    }
    ZEL_LOG_NOTICE("After ZEL_Reset, fd: %d\n", *fd);
    return 0;
}

int32_t zel_api_get_recv_timeout() {
    return ZEL_Get_RecvTimeout();
}

// Turn passes 0 here to lift the bound when it releases a handle.
int32_t zel_api_set_deadline(int32_t milliseconds) {
    return ZEL_Set_Deadline(milliseconds);
}

int32_t zel_api_connect_stale(int32_t fd) {
    return ZEL_Connect_Stale(fd);
}

// The value in *encrypted_data_len on entry is logged as the capacity ("cap"), so the caller sets
// it before the call.
int32_t zel_api_sm4_encrypt(int32_t fd, const char *session_key, const uint8_t *data, int32_t data_len,
                            uint8_t *encrypted_data, int32_t *encrypted_data_len) {
    if (!present(session_key, "session_key") || !present(data, "data") ||
        !present(encrypted_data, "encrypted_data") || !present(encrypted_data_len, "encrypted_data_len"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_sm4_encrypt: fd = %d, data_len = %d, cap = %d\n", fd, data_len,
                  *encrypted_data_len);
    return reportFailure(
        "ZEL_SM4_Encrypt_Data", fd,
        ZEL_SM4_Encrypt_Data(fd, session_key, data, data_len, encrypted_data, encrypted_data_len));
}

// *data_len is read on entry as the output capacity, as for encryption. Neither the session-key
// token nor the data is logged.
int32_t zel_api_sm4_decrypt(int32_t fd, const char *session_key, const uint8_t *encrypted_data,
                            int32_t encrypted_data_len, uint8_t *data, int32_t *data_len) {
    if (!present(session_key, "session_key") || !present(encrypted_data, "encrypted_data") ||
        !present(data, "data") || !present(data_len, "data_len"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_sm4_decrypt: fd = %d, encrypted_data_len = %d, cap = %d\n", fd, encrypted_data_len,
                  *data_len);
    return reportFailure(
        "ZEL_SM4_Decrypt_Data", fd,
        ZEL_SM4_Decrypt_Data(fd, session_key, encrypted_data, encrypted_data_len, data, data_len));
}

// Only the input length is logged here. *mac_len is passed through without being read.
int32_t zel_api_sm4_mac(int32_t fd, const char *session_key, const uint8_t *data, int32_t data_len,
                        uint8_t *mac, int32_t *mac_len) {
    if (!present(session_key, "session_key") || !present(data, "data") || !present(mac, "mac") ||
        !present(mac_len, "mac_len"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_sm4_mac: fd = %d, data_len = %d\n", fd, data_len);
    return reportFailure("ZEL_SM4_Data_MAC", fd,
                         ZEL_SM4_Data_MAC(fd, session_key, data, data_len, mac, mac_len));
}

// No output length is passed, so hash must have room for the whole digest.
int32_t zel_api_sm3_hash(int32_t fd, const uint8_t *data, int32_t data_len, uint8_t *hash) {
    if (!present(data, "data") || !present(hash, "hash")) return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_sm3_hash: fd = %d, data_len = %d\n", fd, data_len);
    return reportFailure("ZEL_SM3_Hash_Nopuk", fd, ZEL_SM3_Hash_Nopuk(fd, data, data_len, hash));
}

// The user_id appears in the debug line, but the public key and the data do not.
int32_t zel_api_sign_c(int32_t fd, const char *user_id, int32_t data_type, const char *pub_key,
                       int32_t pub_key_len, const uint8_t *data, int32_t data_len, uint8_t *signed_data,
                       int32_t *signed_data_len) {
    if (!present(user_id, "user_id") || !present(pub_key, "pub_key") || !present(data, "data") ||
        !present(signed_data, "signed_data") || !present(signed_data_len, "signed_data_len"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_sign_c: fd = %d, user_id = %s, data_type = %d, data_len = %d\n", fd, user_id,
                  data_type, data_len);
    return reportFailure("ZEL_SM2_Sign_C", fd,
                         ZEL_SM2_Sign_C(fd, user_id, data_type, pub_key, pub_key_len, data, data_len,
                                        signed_data, signed_data_len));
}

// All lengths go in by value, and nothing is written back. A signature that fails to verify comes
// back as a non-zero result and is logged like any other failure.
int32_t zel_api_verify(int32_t fd, const char *pub_key, int32_t pub_key_len, int32_t data_type,
                       const uint8_t *data, int32_t data_len, const uint8_t *signed_data,
                       int32_t signed_data_len) {
    if (!present(pub_key, "pub_key") || !present(data, "data") || !present(signed_data, "signed_data"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_verify: fd = %d, data_type = %d, data_len = %d, signed_data_len = %d\n", fd,
                  data_type, data_len, signed_data_len);
    return reportFailure(
        "ZEL_SM2_Verify", fd,
        ZEL_SM2_Verify(fd, pub_key, pub_key_len, data_type, data, data_len, signed_data, signed_data_len));
}

// All five pointers are required, KCV included. Only the cipher key's length is logged, never the
// key or the session key.
int32_t zel_api_confirm_session_key_c(int32_t fd, const char *user_id, const char *cipher_key,
                                      int32_t cipher_key_len, char *session_key, int32_t *session_key_len,
                                      uint8_t *KCV) {
    if (!present(user_id, "user_id") || !present(cipher_key, "cipher_key") ||
        !present(session_key, "session_key") || !present(session_key_len, "session_key_len") ||
        !present(KCV, "KCV"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_confirm_session_key_c: fd = %d, user_id = %s, cipher_key_len = %d\n", fd, user_id,
                  cipher_key_len);
    return reportFailure("ZEL_SM2_ConfirmSessionKey_C", fd,
                         ZEL_SM2_ConfirmSessionKey_C(fd, user_id, cipher_key, cipher_key_len, session_key,
                                                     session_key_len, KCV));
}

// len is not range-checked here. A length ZelApi refuses comes back as its own result.
int32_t zel_api_gen_random(int32_t fd, int32_t len, char *random) {
    if (!present(random, "random")) return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_gen_random: fd = %d, len = %d\n", fd, len);
    return reportFailure("ZEL_GenerateRandom", fd, ZEL_GenerateRandom(fd, len, random));
}

// *pub_key_len is passed through unread. The caller sets it to the buffer's capacity.
int32_t zel_api_get_pubkey_c(int32_t fd, const char *user_id, int32_t key_type, char *pub_key,
                             int32_t *pub_key_len) {
    if (!present(user_id, "user_id") || !present(pub_key, "pub_key") || !present(pub_key_len, "pub_key_len"))
        return kNullArgument;
    ZEL_LOG_DEBUG("zel_api_get_pubkey_c: fd = %d, user_id = %s, key_type = %d\n", fd, user_id, key_type);
    return reportFailure("ZEL_SM2_Get_PublicKey_C", fd,
                         ZEL_SM2_Get_PublicKey_C(fd, user_id, key_type, pub_key, pub_key_len));
}

}  // namespace zel_enc_api
