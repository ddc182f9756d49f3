// The monitor thread of a device set, and the step it shares with a request that finds no usable
// device: bringing a down device back. The monitor looks only at the status words: which devices
// the request thread may use is decided there. Alarms belong to opening and closing a set, and to a
// machine that a request found hung (marked down here) and that answers again.
#include <chrono>
#include <cstdlib>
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

// The request thread and the monitor may both raise one; alarms.conf takes one writer at a time.
void raiseAlarm(const CdevConfig &config, const Cdev &cdev, int32_t status) {
    static std::mutex writing;
    if (!config.notify) return;
    std::lock_guard<std::mutex> one(writing);
    config.notify(cdev.ctx.ip, status);
}

// A machine marked down after a time-out has a connection again, but a hung machine accepts
// connections too: only an answer within the probe time-out counts.
bool answersProbe(const CdevConfig &config, Cdev &cdev) {
    if (!cdev.timedOut.load() || !config.fn.cb_is_connected_) return true;
    const int32_t rv = config.fn.cb_is_connected_(cdev.handle);
    if (rv == 1) return true;
    VEL_LOG(LOG_LEVEL_ERR, "ip(%s) port(%d) connected but not answering, rv:%d", cdev.ctx.ip, cdev.ctx.port,
            rv);
    return false;
}

void markUsable(const CdevConfig &config, Cdev &cdev) {
    cdev.status.store(1);
    VEL_LOG(LOG_LEVEL_ERR, "cdev->status = 1");
    if (cdev.timedOut.exchange(false)) raiseAlarm(config, cdev, 1);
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
    markUsable(config, cdev);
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
    if (rv == 0 && answersProbe(config, cdev)) markUsable(config, cdev);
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

int32_t recvTimeoutSeconds() {
    const char *env = std::getenv("ZEL_RECV_TIMEOUT");
    if (!env) return kDefaultRecvTimeoutSeconds;
    char *end = nullptr;
    const long seconds = std::strtol(env, &end, 10);
    if (end == env || *end != '\0' || seconds < 0 || seconds > 86400) return kDefaultRecvTimeoutSeconds;
    return static_cast<int32_t>(seconds);
}

bool markDownIfTimedOut(CdevConfig &config, Cdev &cdev, int64_t callMs) {
    // The adapter bounds a call, lock wait and reconnect included, by the receive time-out from
    // its start: a failure that took that long is one. The slack covers rounding to milliseconds.
    constexpr int64_t kSlackMs = 100;
    const int32_t limit = recvTimeoutSeconds();
    if (config.type != kOpenTypeList || limit == 0 || callMs + kSlackMs < int64_t{limit} * 1000) return false;
    VEL_LOG(LOG_LEVEL_ERR, "ip(%s) port(%d) did not answer within %d s, marked down", cdev.ctx.ip,
            cdev.ctx.port, limit);
    // Flagged before its status says down, so that whoever brings it back probes it first. One
    // alarm per time-out spell, also when the monitor's probe marked it down just before.
    const bool first = !cdev.timedOut.exchange(true);
    cdev.status.store(0);
    if (first) raiseAlarm(config, cdev, 0);
    return true;
}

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
        usable = rv == 0 && answersProbe(config, cdev);
        if (usable) markUsable(config, cdev);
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
