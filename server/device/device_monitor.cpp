// The monitor thread of a device set, and the step it shares with a request that finds no usable
// device: bringing a down device back. The monitor looks only at the status words: which devices
// the request thread may use is decided there, and alarms belong to opening and closing a set.
#include <chrono>
#include <mutex>

#include "common/log.h"
#include "device/device_set.h"

namespace {

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void markDropped(CdevConfig &config) {
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        if (cdev.status.load() == 0 || !config.fn.cb_is_connected_) continue;
        const int32_t rv = config.fn.cb_is_connected_(cdev.handle);
        if (rv != 1) {
            cdev.status.store(0);
            VEL_LOG(LOG_LEVEL_ERR, "connect is :%d", rv);
        }
    }
}

void markUsable(Cdev &cdev) {
    cdev.status.store(1);
    VEL_LOG(LOG_LEVEL_ERR, "cdev->status = 1");
}

// A device that should have connected when the set opened but was down then has no handle to
// reconnect: it gets a first connection instead, so it is used once it answers. The handle is
// stored before the status word says usable, and other threads read it only after that (or under
// the record's restore lock, which the caller holds).
bool connectFirst(CdevConfig &config, Cdev &cdev) {
    cdev.handle = config.fn.cb_connect_(&cdev.ctx);
    if (!cdev.handle) {
        VEL_LOG(LOG_LEVEL_ERR, "ip(%s) connect failed", cdev.ctx.ip);
        return false;
    }
    markUsable(cdev);
    return true;
}

bool needsFirstConnection(const CdevConfig &config, const Cdev &cdev) {
    return !cdev.handle && cdev.wanted && config.fn.cb_connect_;
}

// A device that never connected and is not meant to be is tried as well; its adapter refuses
// the empty handle.
void restoreByMonitor(CdevConfig &config, Cdev &cdev) {
    if (needsFirstConnection(config, cdev)) {
        connectFirst(config, cdev);
        return;
    }
    int32_t rv = config.fn.cb_reconnect_ ? config.fn.cb_reconnect_(cdev.handle) : -1;
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "reconnect error rv:%d", rv);
        rv = config.fn.cb_reset_connect_ ? config.fn.cb_reset_connect_(cdev.handle) : -1;
        if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "reset_connect error rv:%d", rv);
    }
    if (rv == 0) markUsable(cdev);
}

void reconnectDown(CdevConfig &config) {
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        if (cdev.status.load() != 0) continue;
        std::unique_lock<std::mutex> mine(cdev.restoring, std::try_to_lock);
        // A request is bringing it back right now, or just did.
        if (!mine || cdev.status.load() != 0) continue;
        restoreByMonitor(config, cdev);
        cdev.lastRestoreMs.store(steadyMs());
    }
}

}  // namespace

bool restoreForRequest(CdevConfig &config, Cdev &cdev) {
    if (cdev.status.load() != 0) return true;
    if (!cdev.wanted) return false;
    const int64_t last = cdev.lastRestoreMs.load();
    if (last != kNeverMs && steadyMs() - last < kRequestRestoreIntervalMs) return false;
    std::unique_lock<std::mutex> mine(cdev.restoring, std::try_to_lock);
    if (!mine) return false;  // the monitor is at it
    if (cdev.status.load() != 0) return true;

    VEL_LOG(LOG_LEVEL_LOG, "no usable device, retrying ip(%s) port(%d)", cdev.ctx.ip, cdev.ctx.port);
    bool usable = false;
    if (needsFirstConnection(config, cdev)) {
        usable = connectFirst(config, cdev);
    } else {
        // The device is known to be down: its old connection is not worth a check, a fresh one is
        // the one try this request makes.
        const bool reset = config.fn.cb_reset_connect_ != nullptr;
        const auto fresh = reset ? config.fn.cb_reset_connect_ : config.fn.cb_reconnect_;
        const int32_t rv = fresh ? fresh(cdev.handle) : -1;
        if (rv != 0)
            VEL_LOG(LOG_LEVEL_ERR, reset ? "reset_connect error rv:%d" : "reconnect error rv:%d", rv);
        else
            markUsable(cdev);
        usable = rv == 0;
    }
    cdev.lastRestoreMs.store(steadyMs());
    return usable;
}

void cdevMonitor(CdevConfig *config) {
    if (!config) return;
    int32_t ticks = 0;
    for (;;) {
        if (config->sleepTick()) return;
        if (++ticks < config->monitorRoundTicks) continue;
        ticks = 0;
        markDropped(*config);
        if (config->stopRequested()) return;
        reconnectDown(*config);
    }
}
