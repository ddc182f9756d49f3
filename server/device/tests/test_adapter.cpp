// A scripted adapter plug-in for the device-layer tests (see test_adapter.h). Built in variants:
// TEST_ADAPTER_WITHOUT_CONNECT leaves out cb_connect_, TEST_ADAPTER_WITHOUT_HASH leaves out cb_hash_.
#include "test_adapter.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapter/adapter.h"

// Completes the pair type the adapter interface passes by pointer; only the index the pair was
// fetched under is kept, so that sign and free calls can name it in the call log.
struct keypair {
    std::string index;
};

namespace {

// A handle returned by cb_connect_ is the address of one of these, and name is what every later
// call logs for it.
struct Device {
    std::string name;
};

// All the plug-in's shared state, behind one lock, because the monitor thread and the test thread
// call in at the same time.
struct State {
    std::mutex lock;  // the monitor thread calls in beside the test thread
    // Results keyed by "function:device", by plain "function", or by "connect:device" for
    // cb_connect_.
    std::map<std::string, int32_t> script;
    // One line per call, "function device [detail]", read back through testAdapterCalls.
    std::string calls;
    // Owns each connected device, keyed by its handle. A handle not in this map is logged as
    // "(null)".
    std::map<void *, std::unique_ptr<Device>> handles;
    // Owns the pairs handed out by getPair until freePair erases them.
    std::map<keypair *, std::unique_ptr<keypair>> pairs;
};

// A function-local static, built on first use and shared by every caller in the loaded library.
State &state() {
    static State s;
    return s;
}

[[maybe_unused]] std::string deviceName(const cdev_ctx &ctx) {
    if (ctx.ip[0]) return std::string(ctx.ip) + ":" + std::to_string(ctx.port);
    if (ctx.config[0]) return ctx.config;
    return "soft";
}

int32_t lookup(State &s, const std::string &key, int32_t fallback) {
    const auto it = s.script.find(key);
    return it == s.script.end() ? fallback : it->second;
}

// Records the call and answers the scripted result; an unknown handle is refused like a null one.
int32_t enter(const char *function, void *handle, const std::string &detail = "", int32_t fallback = 0) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        s.calls += std::string(function) + " (null)\n";
        return -1;
    }
    const std::string &device = it->second->name;
    // Appends the detail only when it is given, so most lines read just "function device".
    s.calls += std::string(function) + " " + device + (detail.empty() ? "" : " " + detail) + "\n";
    return lookup(s, std::string(function) + ":" + device, lookup(s, function, fallback));
}

// Writes only when the capacity holds length bytes. Otherwise the buffer and *cap stay untouched,
// while the caller still returns its scripted result.
void fill(uint8_t *out, uint32_t *cap, uint32_t length, uint8_t value) {
    if (!out || !cap || *cap < length) return;
    std::memset(out, value, length);
    *cap = length;
}

}  // namespace

extern "C" {

// Clears only the script and the log. Open handles and pairs survive, so devices that are still
// connected keep working.
VEL_ADAPTER_EXPORT void testAdapterReset() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.script.clear();
    s.calls.clear();
}

VEL_ADAPTER_EXPORT void testAdapterSet(const char *key, int32_t value) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.script[key] = value;
}

// Copies at most size-1 bytes plus a terminator. It returns the full log length, which is larger
// than size-1 whenever the copy was cut.
VEL_ADAPTER_EXPORT size_t testAdapterCalls(char *out, size_t size) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (out && size > 0) {
        const size_t n = s.calls.size() < size - 1 ? s.calls.size() : size - 1;
        std::memcpy(out, s.calls.data(), n);
        out[n] = '\0';
    }
    return s.calls.size();
}

#ifndef TEST_ADAPTER_WITHOUT_CONNECT
// Logs directly rather than through enter, since no handle exists yet. A scripted 0 for
// "connect:name" refuses with null, and the default of 1 succeeds. Each success creates a new
// Device, so a machine that connects again gets a new handle.
VEL_ADAPTER_EXPORT void *cb_connect_(cdev_ctx *ctx) {
    if (!ctx) return nullptr;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string name = deviceName(*ctx);
    s.calls += "cb_connect_ " + name + "\n";
    if (lookup(s, "connect:" + name, 1) == 0) return nullptr;
    auto device = std::make_unique<Device>(Device{name});
    void *handle = device.get();
    s.handles.emplace(handle, std::move(device));
    return handle;
}
#endif

VEL_ADAPTER_EXPORT int32_t cb_disconnect_(void *handle) {
    // The result is taken first and the handle dropped afterwards, whatever the result. Later
    // calls with this handle log "(null)" and return -1.
    const int32_t rv = enter("cb_disconnect_", handle);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.handles.erase(handle);
    return rv;
}

VEL_ADAPTER_EXPORT int32_t cb_reconnect_(void *handle) {
    return enter("cb_reconnect_", handle);
}

VEL_ADAPTER_EXPORT int32_t cb_reset_connect_(void *handle) {
    return enter("cb_reset_connect_", handle);
}

VEL_ADAPTER_EXPORT int32_t cb_is_connected_(void *handle) {
    // The fallback of 1 reports every device as connected unless the script says otherwise.
    return enter("cb_is_connected_", handle, "", 1);
}

VEL_ADAPTER_EXPORT int32_t cb_encrypt_(void *handle, const char *, uint32_t, const uint8_t *,
                                       uint32_t data_len, uint8_t *dst, uint32_t *cap) {
    const int32_t rv = enter("cb_encrypt_", handle);
    // The output is one byte longer than the input. Decrypt gives one byte shorter, and 0 bytes
    // for empty input.
    if (rv == 0) fill(dst, cap, data_len + 1, 'E');
    return rv;
}

VEL_ADAPTER_EXPORT int32_t cb_decrypt_(void *handle, const char *, uint32_t, const uint8_t *,
                                       uint32_t data_len, uint8_t *dst, uint32_t *cap) {
    const int32_t rv = enter("cb_decrypt_", handle);
    if (rv == 0) fill(dst, cap, data_len > 0 ? data_len - 1 : 0, 'D');
    return rv;
}

VEL_ADAPTER_EXPORT int32_t cb_mac_(void *handle, const char *, uint32_t, const uint8_t *, uint32_t,
                                   uint8_t *mac, uint32_t *mac_len) {
    const int32_t rv = enter("cb_mac_", handle);
    if (rv == 0) fill(mac, mac_len, 16, 'M');
    return rv;
}

#ifndef TEST_ADAPTER_WITHOUT_HASH
VEL_ADAPTER_EXPORT int32_t cb_hash_(void *handle, const uint8_t *, uint32_t, uint8_t *hash,
                                    uint32_t *hash_cap) {
    const int32_t rv = enter("cb_hash_", handle);
    if (rv == 0) fill(hash, hash_cap, 32, 'H');
    return rv;
}
#endif

VEL_ADAPTER_EXPORT int32_t cb_sign_(void *handle, keypair *sign_keypair, const uint8_t *, uint32_t,
                                    uint8_t *signed_data, uint32_t *cap) {
    const int32_t rv = enter("cb_sign_", handle, sign_keypair ? sign_keypair->index : "(no pair)");
    if (rv == 0) fill(signed_data, cap, 70, 'S');
    return rv;
}

VEL_ADAPTER_EXPORT int32_t cb_verify_sign_(void *handle, const uint8_t *, uint32_t, const uint8_t *, uint32_t,
                                           const char *, uint32_t) {
    return enter("cb_verify_sign_", handle);
}

VEL_ADAPTER_EXPORT int32_t cb_get_skey_(void *handle, const char *index, const char *, uint32_t, char *skey,
                                        uint32_t *cap) {
    const int32_t rv = enter("cb_get_skey_", handle, index ? index : "");
    // It needs more than 32 bytes of capacity, so that the terminator fits after the 32 key
    // characters. It reports 32.
    if (rv == 0 && skey && cap && *cap > 32) {
        std::memset(skey, 'K', 32);
        skey[32] = '\0';
        *cap = 32;
    }
    return rv;
}

VEL_ADAPTER_EXPORT int32_t cb_gen_random_(void *handle, uint32_t len, char *random) {
    const int32_t rv = enter("cb_gen_random_", handle, std::to_string(len));
    // Writes len bytes plus a terminator, so the caller's buffer must hold len+1 bytes.
    if (rv == 0 && random) {
        std::memset(random, 'a', len);
        random[len] = '\0';
    }
    return rv;
}

namespace {

int32_t getPair(const char *function, void *handle, const char *index, keypair **out) {
    const int32_t rv = enter(function, handle, index ? index : "");
    // A pair is created only on success with a place to store it. The plug-in keeps ownership, and
    // the caller only borrows the pointer.
    if (rv != 0 || !out) return rv;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto pair = std::make_unique<keypair>(keypair{index ? index : ""});
    *out = pair.get();
    s.pairs.emplace(pair.get(), std::move(pair));
    return 0;
}

int32_t freePair(const char *function, void *handle, keypair *pair) {
    // A null pair is logged as "(no pair)", and erasing it from the map changes nothing.
    const int32_t rv = enter(function, handle, pair ? pair->index : "(no pair)");
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pairs.erase(pair);  // released even when the script makes the call fail
    return rv;
}

}  // namespace

VEL_ADAPTER_EXPORT int32_t cb_get_enc_keypair_(void *handle, const char *index, keypair **enc_keypair) {
    return getPair("cb_get_enc_keypair_", handle, index, enc_keypair);
}

VEL_ADAPTER_EXPORT int32_t cb_free_enc_keypair_(void *handle, keypair *enc_keypair) {
    return freePair("cb_free_enc_keypair_", handle, enc_keypair);
}

VEL_ADAPTER_EXPORT int32_t cb_get_sign_keypair_(void *handle, const char *index, keypair **sign_keypair) {
    return getPair("cb_get_sign_keypair_", handle, index, sign_keypair);
}

VEL_ADAPTER_EXPORT int32_t cb_free_sign_keypair_(void *handle, keypair *sign_keypair) {
    return freePair("cb_free_sign_keypair_", handle, sign_keypair);
}

VEL_ADAPTER_EXPORT int32_t cb_generate_keypair_(void *handle, const char *index) {
    return enter("cb_generate_keypair_", handle, index ? index : "");
}

VEL_ADAPTER_EXPORT int32_t cb_get_pubkey_(void *handle, const char *index, char *sign_pubkey,
                                          uint32_t *sign_pubkey_len, char *enc_pubkey,
                                          uint32_t *enc_pubkey_len) {
    const int32_t rv = enter("cb_get_pubkey_", handle, index ? index : "");
    if (rv != 0) return rv;
    // Each buffer with room for VEL_PUBKEY_TEXT_LEN gets a fixed eight-character prefix padded
    // with 'A'. Smaller or missing buffers are skipped without error, and the call still returns
    // 0.
    for (auto [out, len] : {std::pair{sign_pubkey, sign_pubkey_len}, std::pair{enc_pubkey, enc_pubkey_len}}) {
        if (!out || !len || *len < VEL_PUBKEY_TEXT_LEN) continue;
        std::memcpy(out, "03420004", 8);
        std::memset(out + 8, 'A', VEL_PUBKEY_TEXT_LEN - 8);
        *len = VEL_PUBKEY_TEXT_LEN;
    }
    return 0;
}

}  // extern "C"
