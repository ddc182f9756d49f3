// The monitor thread of a device set. It looks only at the status words: which devices the
// request thread may use is decided there, and alarms belong to opening and closing a set.
#include "config/log.h"
#include "device/device_set.h"

namespace {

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

// A device that should have connected when the set opened but was down then has no handle to
// reconnect: it gets a first connection instead, so it is used once it answers. The handle is
// stored before the status word says usable, and the request thread reads it only after that.
bool connectLate(CdevConfig &config, Cdev &cdev) {
    if (cdev.handle || !cdev.wanted || !config.fn.cb_connect_) return false;
    cdev.handle = config.fn.cb_connect_(&cdev.ctx);
    if (!cdev.handle) {
        VEL_LOG(LOG_LEVEL_ERR, "ip(%s) connect failed", cdev.ctx.ip);
        return true;
    }
    cdev.status.store(1);
    VEL_LOG(LOG_LEVEL_ERR, "cdev->status = 1");
    return true;
}

// A device that never connected and is not meant to be is tried as well; its adapter refuses
// the empty handle.
void reconnectDown(CdevConfig &config) {
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        if (cdev.status.load() != 0) continue;
        if (connectLate(config, cdev)) continue;
        int32_t rv = config.fn.cb_reconnect_ ? config.fn.cb_reconnect_(cdev.handle) : -1;
        if (rv != 0) {
            VEL_LOG(LOG_LEVEL_ERR, "reconnect error rv:%d", rv);
            rv = config.fn.cb_reset_connect_ ? config.fn.cb_reset_connect_(cdev.handle) : -1;
            if (rv != 0) VEL_LOG(LOG_LEVEL_ERR, "reset_connect error rv:%d", rv);
        }
        if (rv == 0) {
            cdev.status.store(1);
            VEL_LOG(LOG_LEVEL_ERR, "cdev->status = 1");
        }
    }
}

}  // namespace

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
