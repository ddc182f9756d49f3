/*
 * Builds and tears down a device set. openDevice allocates the records, GetFunList loads the
 * adapter library and binds its functions by name, and the list or single-device data fills the
 * records. connectAll then connects the devices that the flag and the mode allow, and the monitor
 * thread is started last. Records are filled and connected before the monitor exists, so no lock
 * is taken there, and closeDevice stops and joins the monitor before it disconnects anything. The
 * start flag, the mode read from properties.conf and each record's status word decide which
 * devices are connected, disconnected and reported to notify.
 */
#include "device/device_set.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "common/decimal.h"
#include "common/log.h"
#include "common/tokens.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "platform/dynlib.h"

namespace {

// Casts the looked-up symbol to the slot's own function-pointer type; a symbol the library lacks
// leaves the slot null, which callers such as openDevice and closeDevice test before calling.
template <typename Fn>
void bindOne(void *library, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(platform::findSymbol(library, name));
}

// The table must hold exactly one pointer per listed adapter function, so a member added to the
// struct but not to the list fails the build instead of staying unbound.
static_assert(sizeof(AdapterFunctions) == VEL_ADAPTER_FUNCTION_COUNT * sizeof(void *));

// In binding order; a name the library lacks leaves its slot empty.
void bindAll(void *library, AdapterFunctions &fn) {
// Each listed base name binds the exported symbol spelled with a trailing underscore into the
// member of the same spelling.
#define VEL_BIND_ONE_(base) bindOne(library, #base "_", fn.base##_);
    VEL_ADAPTER_FUNCTIONS(VEL_BIND_ONE_)
#undef VEL_BIND_ONE_
}

// Modes whose single device is connected whatever its start flag, and which raise no alarms.
bool modeConnectsAll(int32_t mode) {
    return mode == kModeCustomAdapter || mode == kModeSoft;
}

// The monitor round in one-second ticks: SERVER/monitorSeconds when positive (a testing aid), else
// a minute.
int32_t readMonitorRound() {
    static_assert(kMonitorTickMs == 1000, "a tick is one second");
    // A read failure, zero or a negative value falls back to the default round; since a tick is
    // one second, monitorSeconds=5 gives a round of 5 ticks.
    int32_t seconds = 0;
    if (getProfileInt(kPropertiesFile, kSectionServer, "monitorSeconds", &seconds) != 0 || seconds <= 0)
        return kMonitorRoundTicks;
    return seconds;
}

// Runs before the monitor thread starts, so records are written without locks. A device that fails
// to connect keeps status 0 and a null handle but stays wanted, which lets the monitor or a
// request bring it back later.
void connectAll(CdevConfig &config, int32_t mode) {
    for (int32_t i = 0; i < config.count; ++i) {
        Cdev &cdev = config.cdev[i];
        VEL_LOG(LOG_LEVEL_LOG, "cdev->flag : %u , i: %d", cdev.flag, i);
        // In modes 1 and 2 every record is connected even with flag 0; in any other mode only flag
        // 1 records are.
        if (cdev.flag != 1 && !modeConnectsAll(mode)) continue;
        cdev.wanted = true;
        VEL_LOG(LOG_LEVEL_LOG, "config path: %s", cdev.ctx.config);
        cdev.handle = config.fn.cb_connect_(&cdev.ctx);
        if (!cdev.handle) {
            VEL_LOG(LOG_LEVEL_ERR, "ip(%s) connect failed", cdev.ctx.ip);
            continue;
        }
        // Only a device that actually connected is marked usable and, outside modes 1 and 2,
        // reported Up.
        cdev.status.store(1);
        if (!modeConnectsAll(mode) && config.notify) config.notify(cdev.ctx.ip, 1);
        VEL_LOG(LOG_LEVEL_LOG, "set cdev status is 1");
    }
}

}  // namespace

CdevConfig::~CdevConfig() {
    stopMonitor();
}

// stop is set under stopLock before notifying, so a monitor waiting in sleepTick cannot miss it;
// join runs only on a started, unjoined thread, so closeDevice followed by the destructor calls
// this twice harmlessly.
void CdevConfig::stopMonitor() {
    {
        std::lock_guard<std::mutex> guard(stopLock);
        stop = true;
    }
    stopSignal.notify_all();
    if (monitor.joinable()) monitor.join();
}

// Returns true as soon as stop is set; a wait that runs out the whole tick returns false.
bool CdevConfig::sleepTick() {
    std::unique_lock<std::mutex> guard(stopLock);
    // Closing wakes the monitor at once rather than after the rest of its tick.
    return stopSignal.wait_for(guard, std::chrono::milliseconds(kMonitorTickMs), [this] { return stop; });
}

bool CdevConfig::stopRequested() {
    std::lock_guard<std::mutex> guard(stopLock);
    return stop;
}

int32_t readDeviceMode() {
    int32_t mode = -1;
    // -1 matches no mode, so callers treat an unreadable mode like one that connects only flagged
    // devices.
    if (getProfileInt(kPropertiesFile, kSectionServer, "mode", &mode) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionServer, "mode");
        return -1;
    }
    return mode;
}

// Returns 1 only when the library cannot be opened; a library lacking functions still gives 0, and
// openDevice checks cb_connect_ afterwards. The reason-text function is bound apart from the
// table.
int32_t GetFunList(CdevConfig *config, const char *path) {
    if (!config || !path) return 1;
    VEL_LOG(LOG_LEVEL_LOG, "GetFunList, load library file name:%s", path);
    std::string error;
    unsigned long errorCode = 0;  // GetLastError's number on Windows; the loader here has none
    void *library = platform::openLibrary(path, &error, &errorCode);
    if (!library) {
        VEL_LOG(LOG_LEVEL_ERR, "LoadLibrary %s failed with error code %lu: %s", path, errorCode,
                error.c_str());
        VEL_LOG(LOG_LEVEL_ERR, "LoadLibrary %s is error", path);
        return failure::because(1, "the adapter library %s cannot be loaded", path);
    }
    bindAll(library, config->fn);
    bindOne(library, VEL_ADAPTER_TAKE_REASON_NAME, config->takeReason);
    if (config->fn.cb_connect_)
        VEL_LOG(LOG_LEVEL_LOG, "LoadLibrary success!");
    else
        VEL_LOG(LOG_LEVEL_ERR, "config->cb_connect_ == NULL");
    return 0;
}

// Records fill from index 0 and count becomes the number accepted, so "a;b" with b malformed gives
// count 1. A trailing ';' is dropped before splitting.
int32_t parseCdevList(CdevConfig *config, const char *data) {
    if (!config || !data) return 5;
    std::string_view list(data);
    if (!list.empty() && list.back() == ';') list.remove_suffix(1);
    const std::string shown(list);
    VEL_LOG(LOG_LEVEL_LOG, "Processing data: %s", shown.c_str());

    int32_t k = 0;
    for (std::string_view part : splitTokens(list, ';')) {
        const std::string token(part);
        VEL_LOG(LOG_LEVEL_LOG, "Processing token: %s", token.c_str());
        const auto fields = splitTokens(part);
        // An address that does not fit the record would be cut into some other address.
        if (fields.size() < 3 || fields[0].size() >= sizeof(cdev_ctx::ip)) {
            VEL_LOG(LOG_LEVEL_ERR, "Invalid data format: %s", token.c_str());
            continue;
        }
        // Entries past kCdevMax are still parsed and logged, but none overwrites a record.
        if (k == kCdevMax) {
            VEL_LOG(LOG_LEVEL_ERR, "more than %d devices listed, ignored: %s", kCdevMax, token.c_str());
            continue;
        }
        Cdev &cdev = config->cdev[k];
        // The size check above leaves room for the terminating NUL written next.
        std::memcpy(cdev.ctx.ip, fields[0].data(), fields[0].size());
        cdev.ctx.ip[fields[0].size()] = '\0';
        // A non-numeric field becomes whatever decimalToInt32 yields; "x8" reads as 0.
        cdev.ctx.port = decimalToInt32(fields[1]);
        cdev.flag = static_cast<uint32_t>(decimalToInt32(fields[2]));
        VEL_LOG(LOG_LEVEL_LOG, "IP: %s, Port: %d, Flag: %u, K:%d", cdev.ctx.ip, cdev.ctx.port, cdev.flag, k);
        ++k;
    }
    config->count = k;
    return 0;
}

int32_t loadConfPath(CdevConfig *config) {
    if (!config) return 5;
    // Only record 0 is filled, as a single-device set has count 1. A failed read clears the
    // buffer, so both a failed read and an empty setting return 1.
    char *out = config->cdev[0].ctx.config;
    if (getProfileString(kPropertiesFile, kSectionCdev, "confPath", out, sizeof config->cdev[0].ctx.config) !=
        0)
        out[0] = '\0';
    if (out[0] == '\0') {
        VEL_LOG(LOG_LEVEL_ERR, "Config path is empty or NULL");
        return failure::because(1, "CDEV/confPath is empty");
    }
    return 0;
}

int32_t openDevice(int32_t type, const char *data, const char *path, CdevNotify notify,
                   std::unique_ptr<CdevConfig> *out) {
    // On every failure path below, the partly built set is destroyed when this function returns
    // and *out is left untouched.
    if (!out) return 5;
    std::unique_ptr<CdevConfig> config;
    try {
        config = std::make_unique<CdevConfig>();
    } catch (const std::bad_alloc &) {
        VEL_LOG(LOG_LEVEL_ERR, "malloc failed");
        return failure::because(9, "the service ran out of memory");
    }
    config->notify = notify;
    int32_t rv = GetFunList(config.get(), path);
    if (rv != 0) return rv;

    VEL_LOG(LOG_LEVEL_LOG, " data:%s", data ? data : "");
    config->type = type;
    if (type == kOpenTypeList) {
        rv = parseCdevList(config.get(), data);
    } else if (type == kOpenTypeSingle) {
        config->count = 1;
        // Without data the record keeps an empty config path and this step succeeds; any data,
        // whatever its text, loads the path from CDEV/confPath.
        rv = data ? loadConfPath(config.get()) : 0;
    } else {
        VEL_LOG(LOG_LEVEL_ERR, "open type %d error", type);
        return 5;
    }
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "open data %s error", data ? data : "");
        return rv;
    }
    // Checked after parsing, so a bad list is reported before a missing connect function.
    if (!config->fn.cb_connect_) {
        VEL_LOG(LOG_LEVEL_ERR, "cb_connect_ load failed");
        return failure::because(1, "the adapter library %s has no cb_connect_", path);
    }

    const int32_t mode = readDeviceMode();
    config->monitorRoundTicks = readMonitorRound();
    VEL_LOG(LOG_LEVEL_LOG, "config->count:%d", config->count);
    connectAll(*config, mode);

    try {
        // Started last, so every record write above happens before the monitor can read the set.
        config->monitor = std::thread(cdevMonitor, config.get());
    } catch (const std::system_error &e) {
        // The set still serves; its devices are just not watched.
        VEL_LOG(LOG_LEVEL_ERR, "monitor thread failed: %s", e.what());
    }
    *out = std::move(config);
    return 0;
}

int32_t closeDevice(std::unique_ptr<CdevConfig> set) {
    if (!set) return 5;
    // From here on the records are ours alone.
    set->stopMonitor();
    // The mode is read at close, not remembered from open, so a mode changed in between decides
    // whether Down alarms go out.
    const int32_t mode = readDeviceMode();
    for (int32_t i = 0; i < set->count; ++i) {
        Cdev &cdev = set->cdev[i];
        // Only flag 1 records are touched, so a flag 0 device connected because of modes 1 and 2
        // is never disconnected here.
        if (cdev.flag != 1) continue;
        if (cdev.status.load() == 0) {
            // Marked down by the monitor: no alarm (it never reported Up again), but its handle
            // is still the adapter's to release, or every reopen would leak one.
            if (cdev.handle && set->fn.cb_disconnect_) set->fn.cb_disconnect_(cdev.handle);
            continue;
        }
        cdev.status.store(0);
        cdev.flag = 0;
        if (!modeConnectsAll(mode) && set->notify) set->notify(cdev.ctx.ip, 0);
        if (set->fn.cb_disconnect_) set->fn.cb_disconnect_(cdev.handle);
    }
    return 0;
}
