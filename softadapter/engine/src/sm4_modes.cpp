// The exported SM4 modes, PKCS #5 padding and the CBC-MAC.
#include <openssl/crypto.h>

#include <cstring>

#include "sm4_core.h"
#include "smengine/sm4.h"

using namespace smengine;

namespace {

// Callers pass the key with every call, and most of them use a handful of keys over and over (a
// session key for a run of 16-octet requests), so each thread keeps the expanded schedules of its
// last few keys. The slots are round-robin; an evicted slot and the whole cache at thread exit are
// wiped, as any round keys are.
constexpr int kCachedKeys = 4;

struct CachedKey {
    uint8_t key[16];
    Sm4RoundKeys enc, dec;
    bool used, haveDec;
};

struct KeyCache {
    CachedKey slots[kCachedKeys] = {};
    int next = 0;
    KeyCache() = default;
    KeyCache(const KeyCache &) = delete;
    KeyCache &operator=(const KeyCache &) = delete;
#if !defined(_WIN32)
    ~KeyCache() {
        wipe();
    }
#endif
    void wipe() {
        OPENSSL_cleanse(slots, sizeof slots);
        next = 0;
    }

    CachedKey &lookup(const uint8_t key[16]) {
        for (CachedKey &slot : slots)
            if (slot.used && CRYPTO_memcmp(slot.key, key, sizeof slot.key) == 0) return slot;
        CachedKey &slot = slots[next];
        next = (next + 1) % kCachedKeys;
        OPENSSL_cleanse(&slot, sizeof slot);
        std::memcpy(slot.key, key, sizeof slot.key);
        sm4ExpandKey(key, slot.enc);
        slot.used = true;
        return slot;
    }
};

thread_local KeyCache keyCache;

// mingw-w64 frees a thread's TLS block before it runs that thread's thread_local destructors, so
// there no destructor can wipe the cache at thread exit (it would write into freed memory): Windows
// builds wipe it when each call ends instead, and expand the key on every call as before.
struct CallScope {
    CallScope() = default;
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
#if defined(_WIN32)
    ~CallScope() {
        keyCache.wipe();
    }
#endif
};

const Sm4RoundKeys &encryptKeys(const uint8_t key[16]) {
    return keyCache.lookup(key).enc;
}

const Sm4RoundKeys &decryptKeys(const uint8_t key[16]) {
    CachedKey &slot = keyCache.lookup(key);
    if (!slot.haveDec) {
        sm4ReverseKeys(slot.enc, slot.dec);
        slot.haveDec = true;
    }
    return slot.dec;
}

}  // namespace

extern "C" int32_t SM4_ECB(const uint8_t *key, const uint8_t *in, int32_t len, uint8_t *out, int32_t enc) {
    [[maybe_unused]] CallScope scope;
    if (len < 0) return -1;
    size_t blocks = static_cast<size_t>(len) / SM4_BLOCK_SIZE;
    if (blocks == 0) return 0;
    if (key == nullptr || in == nullptr || out == nullptr) return -1;
    sm4Blocks(enc == 0 ? decryptKeys(key) : encryptKeys(key), in, out, blocks);
    return 0;
}

extern "C" int32_t SM4_CBC(int32_t mode, const uint8_t *key, uint8_t *iv, const uint8_t *in, uint32_t len,
                           uint8_t *out) {
    [[maybe_unused]] CallScope scope;
    size_t blocks = len / SM4_BLOCK_SIZE;
    if (blocks == 0) return 0;
    if (key == nullptr || iv == nullptr || in == nullptr || out == nullptr) return -1;
    if (mode == 1)
        sm4CbcEncrypt(encryptKeys(key), iv, in, out, blocks);
    else
        sm4CbcDecrypt(decryptKeys(key), iv, in, out, blocks);
    return 0;
}

extern "C" int32_t pkcs5_pad(uint8_t *buf, uint32_t len, uint32_t cap, uint32_t *padded_len) {
    if (buf == nullptr || padded_len == nullptr) return -1;
    uint32_t n = SM4_BLOCK_SIZE - len % SM4_BLOCK_SIZE;
    if (len > cap || cap - len < n) return -1;
    std::memset(buf + len, static_cast<int>(n), n);
    *padded_len = len + n;
    return 0;
}

extern "C" int32_t pkcs5_unpad(const uint8_t *buf, uint32_t len, uint32_t *plain_len) {
    if (buf == nullptr || plain_len == nullptr || len == 0) return -1;
    const uint32_t n = buf[len - 1];
    if (n == 0 || n > SM4_BLOCK_SIZE || n > len) return -1;
    // Every pad octet must be the count: a wrong key or a damaged ciphertext decrypts to padding
    // that is valid by its last octet alone about one time in sixteen, and must not pass as text.
    // All n octets are looked at whatever the first difference, so the time says nothing more.
    uint32_t diff = 0;
    for (uint32_t i = 1; i <= n; ++i) diff |= buf[len - i] ^ n;
    if (diff != 0) return -1;
    *plain_len = len - n;
    return 0;
}

extern "C" int32_t sm4_cbc_mac(const uint8_t *key, const uint8_t *in, uint32_t len, uint8_t mac[16]) {
    [[maybe_unused]] CallScope scope;
    if (key == nullptr || mac == nullptr || (in == nullptr && len > 0)) return -1;
    const Sm4RoundKeys &keys = encryptKeys(key);
    uint8_t chain[SM4_BLOCK_SIZE] = {};
    size_t whole = len / SM4_BLOCK_SIZE;
    // Whole blocks go through in place of a padded copy; only the last block is built here.
    for (size_t b = 0; b < whole; ++b) {
        for (int i = 0; i < SM4_BLOCK_SIZE; ++i) chain[i] ^= in[SM4_BLOCK_SIZE * b + i];
        sm4Block(keys, chain, chain);
    }
    uint8_t last[SM4_BLOCK_SIZE];
    uint32_t rest = len % SM4_BLOCK_SIZE;
    if (rest > 0) std::memcpy(last, in + SM4_BLOCK_SIZE * whole, rest);
    uint32_t padded = 0;
    pkcs5_pad(last, rest, sizeof last, &padded);
    for (int i = 0; i < SM4_BLOCK_SIZE; ++i) chain[i] ^= last[i];
    sm4Block(keys, chain, chain);
    std::memcpy(mac, chain, SM4_BLOCK_SIZE);
    OPENSSL_cleanse(last, sizeof last);
    return 0;
}
