#include "device/device_ops.h"

#include <string_view>

#include "common/log.h"
#include "config/config_store.h"
#include "device/device_set.h"

namespace device {
namespace {

// The first usable device that qualifies. When there is none, a request does not wait for the
// monitor's next round: it tries the down devices that qualify itself (each at most once a
// second) and takes the first that comes back. mayRestore is false when the adapter could not do
// the operation anyway.
template <typename Qualifies>
Cdev *pickWith(CdevConfig &config, Qualifies qualifies, bool mayRestore) {
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        if (cdev.status.load() != 0 && qualifies(cdev)) return &cdev;
    }
    if (!mayRestore) return nullptr;
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        if (qualifies(cdev) && restoreForRequest(config, cdev)) return &cdev;
    }
    return nullptr;
}

// The device a crypto operation runs on: usable, and started unless the mode connects its device
// whatever the flag.
Cdev *pickStarted(CdevConfig &config, bool mayRestore) {
    const int32_t mode = readDeviceMode();
    const bool anyFlag = mode == kModeCustomAdapter || mode == kModeSoft;
    return pickWith(
        config, [anyFlag](const Cdev &cdev) { return cdev.flag == 1 || anyFlag; }, mayRestore);
}

Cdev *pickUsable(CdevConfig &config, bool mayRestore) {
    return pickWith(
        config, [](const Cdev &) { return true; }, mayRestore);
}

// Runs one adapter function on the device pick() chooses: 7 without one, 4 when the adapter lacks
// the function, 1 (logged) when the call fails.
template <typename Fn, typename... Args>
int32_t callOn(Cdev *(*pick)(CdevConfig &, bool), CdevConfig &config, Fn AdapterFunctions::*slot,
               const char *name, Args... args) {
    const Fn fn = config.fn.*slot;
    Cdev *cdev = pick(config, fn != nullptr);
    if (!cdev) return 7;
    if (!fn) return 4;
    const int32_t rv = fn(cdev->handle, args...);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "%s failed %d", name, rv);
        return 1;
    }
    return 0;
}

const uint8_t *octets(const char *text) {
    return reinterpret_cast<const uint8_t *>(text);
}

}  // namespace

int32_t hash(CdevConfig *config, const char *data, uint32_t dataLen, uint8_t *out, uint32_t *outLen) {
    if (!config || !data || !out) return 5;
    return callOn(pickStarted, *config, &AdapterFunctions::cb_hash_, "cb_hash_", octets(data), dataLen, out,
                  outLen);
}

int32_t generateRandom(CdevConfig *config, uint32_t len, char *out) {
    if (!config || !out) return 5;
    return callOn(pickStarted, *config, &AdapterFunctions::cb_gen_random_, "cb_gen_random_", len, out);
}

int32_t importSessionKey(CdevConfig *config, const char *index, const char *cipherKey, uint32_t cipherKeyLen,
                         char *key, uint32_t *keyLen) {
    if (!config || !index || !cipherKey || !key) return 5;
    const int32_t rv = callOn(pickStarted, *config, &AdapterFunctions::cb_get_skey_, "cb_get_skey_", index,
                              cipherKey, cipherKeyLen, key, keyLen);
    if (rv == 0) VEL_LOG(LOG_LEVEL_LOG, "importSessionKey success");
    return rv;
}

int32_t encrypt(CdevConfig *config, const char *key, uint32_t keyLen, const uint8_t *in, uint32_t inLen,
                uint8_t *out, uint32_t *outLen) {
    if (!config || !key || !in || !out) return 5;
    return callOn(pickStarted, *config, &AdapterFunctions::cb_encrypt_, "cb_encrypt_", key, keyLen, in, inLen,
                  out, outLen);
}

int32_t decrypt(CdevConfig *config, const char *key, uint32_t keyLen, const uint8_t *in, uint32_t inLen,
                uint8_t *out, uint32_t *outLen) {
    if (!config || !key || !in || !out) return 5;
    return callOn(pickStarted, *config, &AdapterFunctions::cb_decrypt_, "cb_decrypt_", key, keyLen, in, inLen,
                  out, outLen);
}

int32_t sign(CdevConfig *config, const char *index, const char *data, uint32_t dataLen, uint8_t *sig,
             uint32_t *sigLen) {
    if (!config || !index || !data || !sig) return 5;
    const AdapterFunctions &fn = config->fn;
    const bool canSign = fn.cb_get_sign_keypair_ && fn.cb_sign_ && fn.cb_free_sign_keypair_;
    Cdev *cdev = pickStarted(*config, canSign);
    if (!cdev) return 7;
    if (!canSign) return 4;

    keypair *pair = nullptr;
    int32_t rv = fn.cb_get_sign_keypair_(cdev->handle, index, &pair);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "cb_get_sign_keypair_ failed %d", rv);
        return 1;
    }
    const int32_t signRv = fn.cb_sign_(cdev->handle, pair, octets(data), dataLen, sig, sigLen);
    if (signRv != 0) VEL_LOG(LOG_LEVEL_ERR, "cb_sign_ failed %d", signRv);
    // The pair is the adapter's to free, signature or not.
    rv = fn.cb_free_sign_keypair_(cdev->handle, pair);
    if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "cb_free_sign_keypair_ failed %d", rv);
    return signRv != 0 || rv != 0 ? 1 : 0;
}

int32_t verify(CdevConfig *config, const char *data, uint32_t dataLen, const uint8_t *sig, uint32_t sigLen,
               const char *pubkey, uint32_t pubkeyLen) {
    if (!config || !data || !sig || !pubkey) return 5;
    return callOn(pickStarted, *config, &AdapterFunctions::cb_verify_sign_, "cb_verify_sign_", octets(data),
                  dataLen, sig, sigLen, pubkey, pubkeyLen);
}

int32_t createKeyPair(CdevConfig *config, const char *id) {
    if (!config || !id) {
        VEL_LOG(LOG_LEVEL_ERR, "handle or idx is NULL");
        return 5;
    }
    return callOn(pickUsable, *config, &AdapterFunctions::cb_generate_keypair_, "cb_generate_keypair_", id);
}

int32_t getPubkey(CdevConfig *config, const char *id, char *signKey, uint32_t *signKeyLen, char *encKey,
                  uint32_t *encKeyLen) {
    if (!config || !id || !signKey || !encKey) return 5;
    return callOn(pickUsable, *config, &AdapterFunctions::cb_get_pubkey_, "cb_get_pubkey_", id, signKey,
                  signKeyLen, encKey, encKeyLen);
}

int32_t getNormalCdevCount(CdevConfig *config, int32_t *count) {
    if (!config || !count) return 5;
    int32_t n = 0;
    for (int32_t i = 0; i < config->count; ++i)
        if (config->cdev[i].status.load() != 0) ++n;
    *count = n;
    return 0;
}

int32_t getCdevStatus(CdevConfig *config, const char *ip, int32_t port, uint32_t *status) {
    if (!config || !status) {
        VEL_LOG(LOG_LEVEL_LOG, "handle is NULL");
        return 5;
    }
    if (!ip) {
        VEL_LOG(LOG_LEVEL_LOG, "ip is NULL");
        *status = config->cdev[0].status.load();
        return 0;
    }
    VEL_LOG(LOG_LEVEL_LOG, "Received ip: %s, port: %d", ip, port);
    for (int32_t i = 0; i < config->count; ++i) {
        const Cdev &cdev = config->cdev[i];
        VEL_LOG(LOG_LEVEL_LOG, "Checking cdev[%d]:  cdev->ctx.port = %d , cdev->ctx.ip = %s", i,
                cdev.ctx.port, cdev.ctx.ip);
        if (cdev.ctx.port != port || std::string_view(cdev.ctx.ip) != ip) continue;
        const uint32_t value = cdev.status.load();
        VEL_LOG(LOG_LEVEL_LOG, "Match found for cdev[%d]: cdev->status = %u", i, value);
        *status = value;
        VEL_LOG(LOG_LEVEL_LOG, " status = %u", *status);
        return 0;
    }
    VEL_LOG(LOG_LEVEL_LOG, "No matching device found for ip: %s, port: %d", ip, port);
    return 1;
}

}  // namespace device
