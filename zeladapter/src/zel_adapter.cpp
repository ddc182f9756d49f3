// The exported adapter functions: argument checks, one exchange with the machine under the
// handle's lock within the caller's time (zel_turn.h), the mapping of ZelApi's numbers, the
// replacement of lost connections and the connection notices.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "platform/hex.h"
#include "zel_adapter_internal.h"
#include "zel_enc_api.h"
#include "zel_log.h"
#include "zel_reason.h"
#include "zel_turn.h"

using namespace zel_enc_api;
using Handle = zel_enc_adapter_handle_t;

namespace zel_adapter {

int32_t mapError(int32_t ret) {
    if (ret == -1 || ret == -2 || ret == -3) return ZEL_ADAPTER_ERR_CONNECTION;
    return ret < 0 ? ZEL_ADAPTER_ERR_LIBRARY : ZEL_ADAPTER_ERR_MACHINE;
}

bool leavesConnectionBroken(int32_t ret) {
    // Lost or timed out (its answer may still come), or an answer that was not this request's
    // (wrong serial number or code): either way the next reply read could belong to another call.
    return ret == -1 || ret == -2 || ret == -3 || ret == -4 || ret == -5;
}

int64_t get_current_time_msec() {
    // Measured from the library's loading, as a process clock would be.
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 0) {
        ZEL_LOG_ERROR("get_current_time_msec failed\n");
        return -1;
    }
    return ms;
}

}  // namespace zel_adapter

namespace {

using zel_adapter::get_current_time_msec;
using zel_adapter::mapError;
using zel_adapter::noteCause;
using zel_adapter::Turn;

constexpr int32_t kArgument = ZEL_ADAPTER_ERR_ARGUMENT;
constexpr int32_t kTimeoutSeconds = 5;
constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kPubKeyCapacity = 4096;
constexpr int32_t kMessageMode = 1;  // the machine hashes the message with Z of the default user ID
constexpr int32_t kSignKey = 0, kEncKey = 1;
constexpr int32_t kConnection = ZEL_ADAPTER_ERR_CONNECTION;
// A dead machine is not dialled more often than this, however many calls come in meanwhile.
constexpr int64_t kReconnectIntervalMs = 1000;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(zel_adapter::Clock::now().time_since_epoch())
        .count();
}

// The records come zero-filled, as the callers of a C interface expect; a failed allocation is a
// null result, never an exception crossing the boundary.
template <typename T>
std::unique_ptr<T> allocate() {
    try {
        return std::make_unique<T>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool present(const void *pointer, const char *name) {
    if (pointer) return true;
    ZEL_LOG_ERROR("[%s] must not NULL\n", name);
    noteCause("a required argument is missing");
    return false;
}

// ZelApi counts in signed 32 bits; a larger capacity is as good as the largest it understands.
int32_t capacityOf(uint32_t cap) {
    return cap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap);
}

void on_connected(const zel_enc_adapter_t *adapter) {
    if (!adapter) {
        ZEL_LOG_ERROR("input ptr is NULL in on_connected \n");
        return;
    }
    if (!adapter->ctx_) {
        ZEL_LOG_ERROR("ctx is NULL in on_connected \n");
        return;
    }
    ZEL_LOG_NOTICE("CONNECTED TO IP[%s] PORT[%d]\n", adapter->ctx_->ip, adapter->ctx_->port);
}

void on_disconnected(const zel_enc_adapter_t *adapter) {
    if (!adapter) {
        ZEL_LOG_FATAL("input ptr is NULL in on_disconnected \n");
        return;
    }
    if (!adapter->ctx_) {
        ZEL_LOG_FATAL("ctx is NULL in on_disconnected \n");
        return;
    }
    ZEL_LOG_FATAL("DISCONNECTED FROM ENCRYPTOR IP[%s] PORT[%d]\n", adapter->ctx_->ip, adapter->ctx_->port);
}

void touch(Handle *h, const char *clockStep) {
    const int64_t now = get_current_time_msec();
    if (now < 0) {
        ZEL_LOG_ERROR("%s get_current_time_msec failed\n", clockStep);
        return;
    }
    h->last_use = now;
}

// Under the lock, before an exchange: a connection known to be broken, or found closed or holding
// a late answer, is replaced first, so that a machine that is back serves this very call. A dead
// machine is dialled at most once a second, however many calls find it so. 0, or 1588.
int32_t replaceIfBroken(Handle *h, bool &replaced) {
    if (!h->broken.load() && zel_api_connect_stale(h->fd) == 0) return 0;
    h->broken.store(true);
    const int64_t since = steadyMs() - h->last_repair_ms;
    if (h->last_repair_ms >= 0 && since < kReconnectIntervalMs) {
        ZEL_LOG_ERROR("fd = %d not usable, last reconnect %lld ms ago, not tried again yet\n", h->fd,
                      static_cast<long long>(since));
        noteCause("the connection to the cipher machine is lost (it is dialled again at most once a second)");
        return kConnection;
    }
    const zel_enc_adapter_ctx_t *ctx = h->adapter_ ? h->adapter_->ctx_.get() : nullptr;
    if (!ctx) {
        ZEL_LOG_ERROR("ctx == NULL in %s\n", "zel_enc_adapter_reset_connect");
        noteCause("the connection to the cipher machine is lost and its address unknown");
        return kConnection;
    }
    const int32_t ret = zel_api_reset(ctx->ip, ctx->port, ctx->timeout_s, &h->fd);
    h->last_repair_ms = steadyMs();
    if (ret != 0) {
        ZEL_LOG_FATAL("zel_api_reset failed! ip = %s, port = %d, timeout = %d, fd = %d\n", ctx->ip, ctx->port,
                      ctx->timeout_s, h->fd);
        noteCause("the cipher machine at %s port %d cannot be reached", ctx->ip, static_cast<int>(ctx->port));
        return kConnection;
    }
    h->broken.store(false);
    replaced = true;
    return 0;
}

// One exchange with the machine under the handle's lock: the common shape of every operation. The
// lock wait, a reconnect and the exchange all come out of one receive time-out. failedLine, when
// given, replaces the step's failure line and takes fd and the mapped number. The notices come
// after unlocking so that logging never holds up the socket.
template <typename Call>
int32_t exchange(Handle *h, const char *step, const char *clockStep, Call &&call,
                 const char *failedLine = nullptr) {
    int32_t mapped = 0;
    bool replaced = false;
    {
        Turn turn(*h, zel_adapter::requestBudget());
        if (!turn.held()) {
            ZEL_LOG_ERROR("%s failed! machine busy for the whole time-out, ret:%d \n", step, kConnection);
            noteCause("the cipher machine stayed busy for the whole time-out");
            return kConnection;
        }
        mapped = replaceIfBroken(h, replaced);
        if (mapped == 0) {
            const int32_t ret = call(h->fd);
            if (ret == 0)
                touch(h, clockStep);
            else {
                if (zel_adapter::leavesConnectionBroken(ret)) h->broken.store(true);
                mapped = mapError(ret);
                zel_adapter::noteLibraryResult(step, ret);
            }
        }
        if (mapped != 0) {
            if (failedLine)
                ZEL_LOG_ERROR(failedLine, h->fd, mapped);
            else
                ZEL_LOG_ERROR("%s failed! fd = %d ret:%d \n", step, h->fd, mapped);
        }
    }
    if (replaced) on_connected(h->adapter_.get());
    if (mapped == kConnection) on_disconnected(h->adapter_.get());
    return mapped;
}

std::unique_ptr<zel_enc_adapter_ctx_t> zel_enc_adapter_ctx_create(const char *ip, int32_t port,
                                                                  int32_t timeout_s) {
    auto ctx = allocate<zel_enc_adapter_ctx_t>();
    if (!ctx) {
        ZEL_LOG_ERROR("calloc zel_enc_adapter_ctx_t failed\n");
        return nullptr;
    }
    std::memcpy(ctx->ip, ip, strnlen(ip, sizeof ctx->ip - 1));
    ctx->port = port;
    ctx->timeout_s = timeout_s;
    return ctx;
}

// The heartbeat settings are only reported: nothing in the adapter sends heartbeats.
std::unique_ptr<zel_enc_adapter_t> zel_enc_adapter_init(const char *ip, int32_t port, int32_t timeout_s,
                                                        const char *hb_log_name, uint32_t hb_send_interval_ms,
                                                        uint32_t hb_check_interval_ms) {
    if (!present(ip, "ip") || !present(hb_log_name, "hb_log_name")) return nullptr;
    ZEL_LOG_NOTICE(
        "%s ip[%s] port[%d] timeout_s[%u] hb_log_name[%s] hb_send_interval_ms[%u] "
        "hb_check_interval_ms[%u]\n",
        "zel_enc_adapter_init", ip, port, static_cast<unsigned>(timeout_s), hb_log_name, hb_send_interval_ms,
        hb_check_interval_ms);
    if (port < 0) {
        ZEL_LOG_ERROR("zel_enc_adapter_init port[%d] invalid\n", port);
        return nullptr;
    }
    auto adapter = allocate<zel_enc_adapter_t>();
    if (!adapter) {
        ZEL_LOG_ERROR("zel_enc_adapter_init calloc zel_enc_adapter_t failed\n");
        return nullptr;
    }
    adapter->ctx_ = zel_enc_adapter_ctx_create(ip, port, timeout_s);
    if (!adapter->ctx_) {
        ZEL_LOG_ERROR("zel_enc_adapter_init zel_enc_adapter_ctx_create failed\n");
        ZEL_LOG_DEBUG("zel_enc_adapter_pctx_destroy\n");
        return nullptr;
    }
    ZEL_LOG_DEBUG("%s success\n", "zel_enc_adapter_init");
    return adapter;
}

// Reconnect and reset differ only in the library call, what it may answer and their texts. Both
// take the machine for no longer than the probe time-out, so a request never waits long behind
// the monitor.
struct Restore {
    const char *who;         // the adapter function, for its success line
    const char *where;       // the step named in the missing-record messages
    const char *failedLine;  // the fatal line, with ip, port, timeout and fd
    int32_t (*call)(const char *, int32_t, int32_t, int32_t *);
    bool acceptsReplaced;  // a result of 1 (a new connection) counts as success
};

int32_t restore(void *handle, const Restore &how) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle")) return kArgument;
    if (!h->adapter_) {
        ZEL_LOG_ERROR("adapter == NULL in %s\n", how.where);
        return kArgument;
    }
    const zel_enc_adapter_ctx_t *ctx = h->adapter_->ctx_.get();
    if (!ctx) {
        ZEL_LOG_ERROR("ctx == NULL in %s\n", how.where);
        return kArgument;
    }
    int32_t mapped;
    {
        Turn turn(*h, zel_adapter::probeBudget());
        if (!turn.held()) {
            ZEL_LOG_ERROR("%s: machine busy for %d s, not reconnected\n", how.where,
                          zel_adapter::probeTimeoutSeconds());
            return kConnection;
        }
        // A connection known to be lost is not worth a heartbeat: straight to a fresh one.
        const bool lost = h->broken.load() || zel_api_connect_stale(h->fd) != 0;
        const int32_t ret = (lost ? zel_api_reset : how.call)(ctx->ip, ctx->port, ctx->timeout_s, &h->fd);
        if (lost || ret != 0) h->last_repair_ms = steadyMs();  // the machine was dialled
        if (ret == 0 || (ret == 1 && how.acceptsReplaced)) {
            h->broken.store(false);
            mapped = 0;
        } else {
            h->broken.store(true);
            mapped = mapError(ret);
            ZEL_LOG_FATAL(how.failedLine, ctx->ip, ctx->port, ctx->timeout_s, h->fd);
        }
    }
    if (mapped != 0) return mapped;
    on_connected(h->adapter_.get());
    ZEL_LOG_DEBUG("%s success\n", how.who);
    return 0;
}

struct KeyPairQuery {
    const char *recordName;  // the out-argument's name
    const char *allocFailed;
    const char *queryFailed;  // with fd and the mapped number
    const char *clockStep;
    int32_t keyType;
};

int32_t getKeyPair(void *handle, const char *index, keypair **out, const KeyPairQuery &q) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(index, "index") || !present(out, q.recordName)) return kArgument;
    auto record = allocate<keypair>();
    if (!record) {
        ZEL_LOG_ERROR("%s", q.allocFailed);
        return kArgument;
    }
    record->pub_key_len = kPubKeyCapacity;
    record->index = index;
    int32_t len = static_cast<int32_t>(record->pub_key_len);
    const int32_t rc = exchange(
        h, q.clockStep, q.clockStep,
        [&](int32_t fd) { return zel_api_get_pubkey_c(fd, index, q.keyType, record->pub_key, &len); },
        q.queryFailed);
    if (rc != 0) return rc;
    record->pub_key_len = static_cast<uint32_t>(len);
    *out = record.release();
    return 0;
}

int32_t freeKeyPair(keypair *record, const char *name) {
    if (!present(record, name)) return kArgument;
    // Only the record: its index string belongs to the caller.
    std::unique_ptr<keypair> owned(record);
    return 0;
}

// Encrypt and decrypt differ only in the library call and the texts that name them.
struct Sm4Crypt {
    const char *step;      // the exchange, in its failure and clock lines
    const char *tooSmall;  // the line for an output buffer smaller than the input
    int32_t (*call)(int32_t, const char *, const uint8_t *, int32_t, uint8_t *, int32_t *);
};

int32_t sm4Crypt(void *handle, const char *skey, const uint8_t *src, uint32_t data_len, uint8_t *dst,
                 uint32_t *cap, const Sm4Crypt &how) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(skey, "skey") || !present(src, "src") || !present(dst, "dst") ||
        !present(cap, "cap"))
        return kArgument;
    if (*cap < data_len) {
        ZEL_LOG_ERROR("%s", how.tooSmall);
        noteCause("the output buffer is smaller than the data");
        return kArgument;
    }
    int32_t len = capacityOf(*cap);
    const int32_t rc = exchange(h, how.step, how.step, [&](int32_t fd) {
        return how.call(fd, skey, src, static_cast<int32_t>(data_len), dst, &len);
    });
    if (rc == 0) *cap = static_cast<uint32_t>(len);
    return rc;
}

}  // namespace

extern "C" {

VEL_ADAPTER_EXPORT void *cb_connect_(cdev_ctx *ctx) {
    if (!present(ctx, "ptr")) return nullptr;
    // The address is copied as text: one that does not end within its field is not an address.
    if (!std::memchr(ctx->ip, '\0', sizeof ctx->ip)) {
        ZEL_LOG_ERROR("cb_connect_ ip not NUL-terminated within %zu octets\n", sizeof ctx->ip);
        return nullptr;
    }
    auto adapter = zel_enc_adapter_init(ctx->ip, ctx->port, kTimeoutSeconds, "test", 1000, 60);
    if (!adapter || !adapter->ctx_) {
        ZEL_LOG_ERROR("get adapter->ctx_ failed\n");
        return nullptr;
    }
    auto h = allocate<Handle>();
    if (!h) {
        ZEL_LOG_ERROR("zel_enc_adapter_connect calloc zel_enc_adapter_handle_t failed\n");
        return nullptr;
    }
    const zel_enc_adapter_ctx_t &c = *adapter->ctx_;
    int32_t fd = -1;
    const int32_t ret = zel_api_connect(c.ip, c.port, c.timeout_s, &fd);
    h->fd = ret == 0 ? fd : ret;
    if (h->fd < 0) {
        ZEL_LOG_FATAL("zel_api_connect failed! ip = %s, port = %d, fd = %d\n", c.ip, c.port, h->fd);
        return nullptr;
    }
    h->adapter_ = std::move(adapter);
    on_connected(h->adapter_.get());
    return h.release();
}

VEL_ADAPTER_EXPORT int32_t cb_disconnect_(void *handle) {
    if (!handle) return 0;
    std::unique_ptr<Handle> h(static_cast<Handle *>(handle));
    if (!h->adapter_) ZEL_LOG_ERROR("zel_enc_adapter_disconnect handle->adapter_ is NULL\n");
    h->last_use = -1;
    if (const int32_t ret = zel_api_disconnect(h->fd); ret != 0)
        ZEL_LOG_ERROR("zel_enc_adapter_disconnect: call zel_api_disconnect failed, fd = %d, ret = %d\n",
                      h->fd, ret);
    on_disconnected(h->adapter_.get());
    // The adapter and its context were made for this handle alone and go with it.
    h->adapter_.reset();
    h.reset();
    ZEL_LOG_DEBUG("zel_enc_adapter_disconnect\n");
    return 0;
}

// The monitor's probe: a heartbeat within the probe time-out, lock wait included.
VEL_ADAPTER_EXPORT int32_t cb_is_connected_(void *handle) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle")) return kArgument;
    int32_t ret = 0;
    bool timedOut = false;
    {
        Turn turn(*h, zel_adapter::probeBudget());
        if (!turn.held()) {
            // A call has had the machine for longer than a probe may wait; what its last exchange
            // left behind is the freshest news there is.
            const int32_t known = h->broken.load() ? 0 : 1;
            ZEL_LOG_DEBUG("%s busy, not probed, reporting %d\n", "cb_is_connected_", known);
            return known;
        }
        // A connection known to be lost needs no heartbeat to say so.
        if (!h->broken.load() && zel_api_connect_stale(h->fd) == 0)
            ret = zel_api_connect_status(h->fd, &timedOut);
        if (ret != 1) {
            h->broken.store(true);
            ret = ret == 0 ? 0 : mapError(ret);
            ZEL_LOG_ERROR("zel_api_connect_status fd = %d not connected, ret:%d \n", h->fd, ret);
        }
    }
    if (ret != 1) {
        // A machine that kept the connection but did not answer has lost it as surely as one that
        // hung up on an exchange; a plain closed connection is no news to anyone.
        if (timedOut) on_disconnected(h->adapter_.get());
        return ret;
    }
    ZEL_LOG_DEBUG("%s success\n", "cb_is_connected_");
    return 1;
}

VEL_ADAPTER_EXPORT int32_t cb_reconnect_(void *handle) {
    static const Restore how{"cb_reconnect_", "zel_enc_adapter_reconnect",
                             "zel_api_reconnect failed! ip = %s, port = %d, timeout = %d, fd = %d\n",
                             zel_api_reconnect, true};
    return restore(handle, how);
}

VEL_ADAPTER_EXPORT int32_t cb_reset_connect_(void *handle) {
    static const Restore how{"cb_reset_connect_", "zel_enc_adapter_reset_connect",
                             "zel_api_reset failed! ip = %s, port = %d, timeout = %d, fd = %d\n",
                             zel_api_reset, false};
    return restore(handle, how);
}

VEL_ADAPTER_EXPORT int32_t cb_encrypt_(void *handle, const char *skey, uint32_t /*skey_len*/,
                                       const uint8_t *src, uint32_t data_len, uint8_t *dst, uint32_t *cap) {
    static const Sm4Crypt how{"zel_enc_adapter_encrypt", "memory not enough for encrypted data\n",
                              zel_api_sm4_encrypt};
    return sm4Crypt(handle, skey, src, data_len, dst, cap, how);
}

VEL_ADAPTER_EXPORT int32_t cb_decrypt_(void *handle, const char *skey, uint32_t /*skey_len*/,
                                       const uint8_t *src, uint32_t data_len, uint8_t *dst, uint32_t *cap) {
    static const Sm4Crypt how{"zel_enc_adapter_decrypt", "memory not enough for decrypted data\n",
                              zel_api_sm4_decrypt};
    return sm4Crypt(handle, skey, src, data_len, dst, cap, how);
}

VEL_ADAPTER_EXPORT int32_t cb_mac_(void *handle, const char *skey, uint32_t /*skey_len*/, const uint8_t *src,
                                   uint32_t data_len, uint8_t *mac, uint32_t *mac_len) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(skey, "skey") || !present(src, "src") || !present(mac, "dst") ||
        !present(mac_len, "mac_len"))
        return kArgument;
    int32_t len = capacityOf(*mac_len);
    const int32_t rc = exchange(h, "zel_enc_adapter_mac", "zel_enc_adapter_mac", [&](int32_t fd) {
        return zel_api_sm4_mac(fd, skey, src, static_cast<int32_t>(data_len), mac, &len);
    });
    if (rc == 0) *mac_len = static_cast<uint32_t>(len);
    return rc;
}

VEL_ADAPTER_EXPORT int32_t cb_hash_(void *handle, const uint8_t *data, uint32_t data_len, uint8_t *hash,
                                    uint32_t *hash_cap) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(data, "data") || !present(hash, "hash") ||
        !present(hash_cap, "hash_cap"))
        return kArgument;
    if (*hash_cap < kDigestSize) {
        ZEL_LOG_ERROR("hash cap can't be less than %d", static_cast<int>(kDigestSize));
        noteCause("the digest buffer is smaller than %u octets", kDigestSize);
        return kArgument;
    }
    const int32_t rc = exchange(h, "zel_enc_adapter_hash", "zel_enc_adapter_hash", [&](int32_t fd) {
        return zel_api_sm3_hash(fd, data, static_cast<int32_t>(data_len), hash);
    });
    if (rc == 0) *hash_cap = kDigestSize;
    return rc;
}

VEL_ADAPTER_EXPORT int32_t cb_sign_(void *handle, keypair *sign_keypair, const uint8_t *data,
                                    uint32_t data_len, uint8_t *signed_data, uint32_t *cap) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(sign_keypair, "sign_keypair") || !present(data, "data") ||
        !present(signed_data, "signed_data") || !present(cap, "cap"))
        return kArgument;
    int32_t len = capacityOf(*cap);
    const int32_t rc =
        exchange(h, "zel_enc_adapter_sign_client", "zel_enc_adapter_sign_client", [&](int32_t fd) {
            return zel_api_sign_c(fd, sign_keypair->index, kMessageMode, sign_keypair->pub_key,
                                  static_cast<int32_t>(sign_keypair->pub_key_len), data,
                                  static_cast<int32_t>(data_len), signed_data, &len);
        });
    if (rc == 0) *cap = static_cast<uint32_t>(len);
    return rc;
}

VEL_ADAPTER_EXPORT int32_t cb_verify_sign_(void *handle, const uint8_t *data, uint32_t data_len,
                                           const uint8_t *signed_data, uint32_t signed_data_len,
                                           const char *pub_key, uint32_t pub_key_len) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(data, "data") || !present(signed_data, "signed_data") ||
        !present(pub_key, "pub_key"))
        return kArgument;
    return exchange(h, "zel_enc_adapter_verify", "zel_enc_adapter_verify", [&](int32_t fd) {
        return zel_api_verify(fd, pub_key, static_cast<int32_t>(pub_key_len), kMessageMode, data,
                              static_cast<int32_t>(data_len), signed_data,
                              static_cast<int32_t>(signed_data_len));
    });
}

VEL_ADAPTER_EXPORT int32_t cb_get_skey_(void *handle, const char *index, const char *cipher_key,
                                        uint32_t cipher_key_len, char *skey, uint32_t *cap) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(index, "index") || !present(cipher_key, "cipher_key") ||
        !present(skey, "skey") || !present(cap, "cap"))
        return kArgument;
    uint8_t kcv[32] = {};
    int32_t len = capacityOf(*cap);
    const int32_t rc =
        exchange(h, "zel_enc_adapter_skey_get_c", "zel_enc_adapter_skey_get_client", [&](int32_t fd) {
            return zel_api_confirm_session_key_c(fd, index, cipher_key, static_cast<int32_t>(cipher_key_len),
                                                 skey, &len, kcv);
        });
    if (rc != 0) return rc;
    *cap = static_cast<uint32_t>(len);
    // The token opens the session key on the machine, so the log shows only its size.
    char token[32];
    std::snprintf(token, sizeof token, "<%d chars>", len);
    char check[2 * 16 + 1] = {};
    platform::ByteWriter checkText(check, 2 * 16);
    platform::hexEncode(std::span<const uint8_t>(kcv, 16), checkText);
    ZEL_LOG_DEBUG("zel_api_confirm_session_key_c, index: %s, skey: %s, cipher_key: %s, kcv: %s\n", index,
                  token, cipher_key, check);
    return 0;
}

VEL_ADAPTER_EXPORT int32_t cb_gen_random_(void *handle, uint32_t len, char *random) {
    auto *h = static_cast<Handle *>(handle);
    if (!present(h, "handle") || !present(random, "random")) return kArgument;
    if (len % 2 != 0) {
        ZEL_LOG_ERROR("%s len[%u] not even\n", "cb_gen_random_", len);
        noteCause("len %u is odd: a cipher machine draws whole octets, 2 characters each", len);
        return kArgument;
    }
    const int32_t rc =
        exchange(h, "zel_enc_adapter_random_gen", "zel_enc_adapter_random_gen",
                 [&](int32_t fd) { return zel_api_gen_random(fd, static_cast<int32_t>(len / 2), random); });
    // The machine's text has no terminator; callers use the result as text.
    if (rc == 0) random[len] = '\0';
    return rc;
}

VEL_ADAPTER_EXPORT int32_t cb_get_sign_keypair_(void *handle, const char *index, keypair **sign_keypair) {
    static const KeyPairQuery q{"sign_keypair",
                                "sign_keypair calloc failed in zel_enc_adapter_sign_keypair_get_client\n",
                                "get sign pubkey: zel_api_get_pubkey_c failed, fd = %d, ret = %d\n",
                                "zel_enc_adapter_sign_keypair_get_client", kSignKey};
    return getKeyPair(handle, index, sign_keypair, q);
}

VEL_ADAPTER_EXPORT int32_t cb_get_enc_keypair_(void *handle, const char *index, keypair **enc_keypair) {
    static const KeyPairQuery q{"enc_keypair",
                                "enc_keypair calloc failed in zel_enc_adapter_enc_keypair_get_client\n",
                                "get_enc_pubkey: zel_api_get_pubkey_c failed, fd = %d, ret = %d\n",
                                "zel_enc_adapter_enc_keypair_get_client", kEncKey};
    return getKeyPair(handle, index, enc_keypair, q);
}

VEL_ADAPTER_EXPORT int32_t cb_free_sign_keypair_(void * /*handle*/, keypair *sign_keypair) {
    return freeKeyPair(sign_keypair, "sign_keypair");
}

VEL_ADAPTER_EXPORT int32_t cb_free_enc_keypair_(void * /*handle*/, keypair *enc_keypair) {
    return freeKeyPair(enc_keypair, "enc_keypair");
}

}  // extern "C"
