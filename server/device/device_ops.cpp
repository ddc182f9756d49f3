#include "device/device_ops.h"

#include <chrono>
#include <string_view>

#include "common/log.h"
#include "config/config_store.h"
#include "core/failure_reason.h"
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
    // Hung machines each hold an attempt for the whole probe time-out: after one of those the
    // request gives up rather than wait for the next.
    const auto began = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        if (qualifies(cdev) && restoreForRequest(config, cdev)) return &cdev;
        if (std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(kRequestRestoreQuickMs))
            break;
    }
    return nullptr;
}

// Runs one adapter call on cdev and marks the machine down when it failed on the receive time-out;
// *hung says so.
template <typename Call>
int32_t timedCall(CdevConfig &config, Cdev &cdev, bool *hung, Call call) {
    const auto began = std::chrono::steady_clock::now();
    const int32_t rv = call();
    if (rv == 0) return 0;
    const auto took = std::chrono::steady_clock::now() - began;
    *hung =
        markDownIfTimedOut(config, cdev, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return rv;
}

int32_t machineHung(const Cdev &cdev) {
    return failure::because(1,
                            "the cipher machine at %s port %d did not answer within %d s; it is out of use "
                            "until it answers again",
                            cdev.ctx.ip, cdev.ctx.port, recvTimeoutSeconds());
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

int32_t noDeviceSet() {
    return failure::because(5, "no device set is open (the last opening failed; velserver.log says why)");
}

int32_t noUsableDevice() {
    return failure::because(7, "no usable cipher device");
}

int32_t missingArgument() {
    return failure::because(5, "a required argument is missing");
}

// Drops a text that an earlier call left pending, so that a failure is never explained by another.
void forgetAdapterReason(const CdevConfig &config) {
    if (!config.takeReason) return;
    char scratch[8];
    config.takeReason(scratch, sizeof scratch);
}

// A failed adapter call: the adapter's own words for the cause when it has them, else which
// operation failed with what result. 1.
int32_t adapterFailed(const CdevConfig &config, const char *what, int32_t rv) {
    char text[failure::kReasonMax + 1] = {};
    if (config.takeReason && config.takeReason(text, sizeof text) > 0) {
        text[sizeof text - 1] = '\0';
        return failure::because(1, "%s", text);
    }
    return failure::because(1, "the device could not %s (adapter result %d)", what, rv);
}

// One adapter function: its export name for the log and what it does for a reason.
struct Operation {
    const char *name;
    const char *what;
};

// Runs one adapter function on the device pick() chooses: 7 without one, 4 when the adapter lacks
// the function, 1 (logged) when the call fails.
template <typename Fn, typename... Args>
int32_t callOn(Cdev *(*pick)(CdevConfig &, bool), CdevConfig &config, Fn AdapterFunctions::*slot,
               const Operation &op, Args... args) {
    const Fn fn = config.fn.*slot;
    Cdev *cdev = pick(config, fn != nullptr);
    if (!cdev) return noUsableDevice();
    if (!fn) return failure::because(4, "the device's adapter cannot %s", op.what);
    forgetAdapterReason(config);
    bool hung = false;
    const int32_t rv = timedCall(config, *cdev, &hung, [&] { return fn(cdev->handle, args...); });
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "%s failed %d", op.name, rv);
        adapterFailed(config, op.what, rv);
        return hung ? machineHung(*cdev) : 1;
    }
    return 0;
}

const uint8_t *octets(const char *text) {
    return reinterpret_cast<const uint8_t *>(text);
}

}  // namespace

int32_t hash(CdevConfig *config, const char *data, uint32_t dataLen, uint8_t *out, uint32_t *outLen) {
    if (!config) return noDeviceSet();
    if (!data || !out) return missingArgument();
    return callOn(pickStarted, *config, &AdapterFunctions::cb_hash_, {"cb_hash_", "hash"}, octets(data),
                  dataLen, out, outLen);
}

int32_t generateRandom(CdevConfig *config, uint32_t len, char *out) {
    if (!config) return noDeviceSet();
    if (!out) return missingArgument();
    return callOn(pickStarted, *config, &AdapterFunctions::cb_gen_random_,
                  {"cb_gen_random_", "draw random numbers"}, len, out);
}

int32_t importSessionKey(CdevConfig *config, const char *index, const char *cipherKey, uint32_t cipherKeyLen,
                         char *key, uint32_t *keyLen) {
    if (!config) return noDeviceSet();
    if (!index || !cipherKey || !key) return missingArgument();
    const int32_t rv =
        callOn(pickStarted, *config, &AdapterFunctions::cb_get_skey_,
               {"cb_get_skey_", "open the session key"}, index, cipherKey, cipherKeyLen, key, keyLen);
    if (rv == 0) VEL_LOG(LOG_LEVEL_LOG, "importSessionKey success");
    return rv;
}

int32_t encrypt(CdevConfig *config, const char *key, uint32_t keyLen, const uint8_t *in, uint32_t inLen,
                uint8_t *out, uint32_t *outLen) {
    if (!config) return noDeviceSet();
    if (!key || !in || !out) return missingArgument();
    return callOn(pickStarted, *config, &AdapterFunctions::cb_encrypt_, {"cb_encrypt_", "encrypt"}, key,
                  keyLen, in, inLen, out, outLen);
}

int32_t decrypt(CdevConfig *config, const char *key, uint32_t keyLen, const uint8_t *in, uint32_t inLen,
                uint8_t *out, uint32_t *outLen) {
    if (!config) return noDeviceSet();
    if (!key || !in || !out) return missingArgument();
    return callOn(pickStarted, *config, &AdapterFunctions::cb_decrypt_, {"cb_decrypt_", "decrypt"}, key,
                  keyLen, in, inLen, out, outLen);
}

int32_t sign(CdevConfig *config, const char *index, const char *data, uint32_t dataLen, uint8_t *sig,
             uint32_t *sigLen) {
    if (!config) return noDeviceSet();
    if (!index || !data || !sig) return missingArgument();
    const AdapterFunctions &fn = config->fn;
    const bool canSign = fn.cb_get_sign_keypair_ && fn.cb_sign_ && fn.cb_free_sign_keypair_;
    Cdev *cdev = pickStarted(*config, canSign);
    if (!cdev) return noUsableDevice();
    if (!canSign) return failure::because(4, "the device's adapter cannot sign");

    forgetAdapterReason(*config);
    keypair *pair = nullptr;
    bool hung = false;
    int32_t rv =
        timedCall(*config, *cdev, &hung, [&] { return fn.cb_get_sign_keypair_(cdev->handle, index, &pair); });
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "cb_get_sign_keypair_ failed %d", rv);
        adapterFailed(*config, "find the signing key", rv);
        return hung ? machineHung(*cdev) : 1;
    }
    const int32_t signRv = timedCall(*config, *cdev, &hung, [&] {
        return fn.cb_sign_(cdev->handle, pair, octets(data), dataLen, sig, sigLen);
    });
    if (signRv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "cb_sign_ failed %d", signRv);
        adapterFailed(*config, "sign", signRv);
        if (hung) machineHung(*cdev);
    }
    // The pair is the adapter's to free, signature or not.
    rv = fn.cb_free_sign_keypair_(cdev->handle, pair);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "cb_free_sign_keypair_ failed %d", rv);
        if (signRv == 0) adapterFailed(*config, "release the signing key", rv);
    }
    return signRv != 0 || rv != 0 ? 1 : 0;
}

int32_t verify(CdevConfig *config, const char *data, uint32_t dataLen, const uint8_t *sig, uint32_t sigLen,
               const char *pubkey, uint32_t pubkeyLen) {
    if (!config) return noDeviceSet();
    if (!data || !sig || !pubkey) return missingArgument();
    return callOn(pickStarted, *config, &AdapterFunctions::cb_verify_sign_, {"cb_verify_sign_", "verify"},
                  octets(data), dataLen, sig, sigLen, pubkey, pubkeyLen);
}

int32_t createKeyPair(CdevConfig *config, const char *id) {
    if (!config || !id) {
        VEL_LOG(LOG_LEVEL_ERR, "handle or idx is NULL");
        return config ? missingArgument() : noDeviceSet();
    }
    return callOn(pickUsable, *config, &AdapterFunctions::cb_generate_keypair_,
                  {"cb_generate_keypair_", "generate a key pair"}, id);
}

int32_t getPubkey(CdevConfig *config, const char *id, char *signKey, uint32_t *signKeyLen, char *encKey,
                  uint32_t *encKeyLen) {
    if (!config) return noDeviceSet();
    if (!id || !signKey || !encKey) return missingArgument();
    return callOn(pickUsable, *config, &AdapterFunctions::cb_get_pubkey_,
                  {"cb_get_pubkey_", "read the public keys"}, id, signKey, signKeyLen, encKey, encKeyLen);
}

int32_t getNormalCdevCount(CdevConfig *config, int32_t *count) {
    if (!config) return noDeviceSet();
    if (!count) return missingArgument();
    int32_t n = 0;
    for (int32_t i = 0; i < config->count; ++i)
        if (config->cdev[i].status.load() != 0) ++n;
    *count = n;
    return 0;
}

int32_t getCdevStatus(CdevConfig *config, const char *ip, int32_t port, uint32_t *status) {
    if (!config || !status) {
        VEL_LOG(LOG_LEVEL_LOG, "handle is NULL");
        return config ? missingArgument() : noDeviceSet();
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
    return failure::because(1, "no cipher machine of the open device set is at %s port %d", ip, port);
}

}  // namespace device
