// A device set: one adapter plug-in bound by name, up to five devices reached through it, and the
// monitor thread that notices dropped devices and reconnects them.
//
// The request thread and the set's monitor share the records. Both write a record's status word,
// which is atomic. Both may bring a down device back (the monitor every round, a request that finds
// no usable device at once); each record's restore lock lets one of them at a time do that, and
// its handle is written only under that lock or before the monitor starts. Everything else is
// written before the monitor starts or after it has been joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "adapter/adapter.h"

inline constexpr int32_t kCdevMax = 5;
// Device set types: a list of cipher machines, or the single device of a plug-in.
inline constexpr int32_t kOpenTypeList = 1;
inline constexpr int32_t kOpenTypeSingle = 2;
inline constexpr int32_t kMonitorTickMs = 1000;
inline constexpr int32_t kMonitorRoundTicks = 60;
// A request tries a down device's connection itself no more often than this.
inline constexpr int64_t kRequestRestoreIntervalMs = 1000;
// A request that finds no usable device goes on to the next down one only while its attempts so
// far were this quick (refused at once); one that had to wait for a machine is the last it makes.
inline constexpr int64_t kRequestRestoreQuickMs = 500;
// ZelApi's receive time-out when ZEL_RECV_TIMEOUT does not set it (seconds).
inline constexpr int32_t kDefaultRecvTimeoutSeconds = 30;
inline constexpr int64_t kNeverMs = std::numeric_limits<int64_t>::min();

// Told when a device of the set comes up at open or goes down at close (the alarm writer).
using CdevNotify = void (*)(const char *ip, int32_t status);

struct Cdev {
    void *handle = nullptr;  // what cb_connect_ returned; none when the device never connected
    uint32_t flag = 0;       // start flag of the device list; 0 for the single device of a plug-in
    cdev_ctx ctx{};
    std::atomic<uint32_t> status{0};  // 1 connected and usable, 0 not
    // Connected when the set opened (started, or every device of the mode); one that was down
    // then is connected by the monitor, or a request, once it answers.
    bool wanted = false;
    std::mutex restoring;                          // held by whoever is bringing the device back
    std::atomic<int64_t> lastRestoreMs{kNeverMs};  // when the last attempt ended (steady clock)
    // Marked down by a request whose exchange timed out, with a "Down" alarm: a connection alone
    // does not bring it back (a hung machine's TCP stack still accepts), only an answer to a
    // probe does, and then with an "Up" alarm.
    std::atomic<bool> timedOut{false};
};

struct CdevConfig {
    CdevConfig() = default;
    CdevConfig(const CdevConfig &) = delete;
    CdevConfig &operator=(const CdevConfig &) = delete;
    // A set dropped without closeDevice still stops its monitor before its records go.
    ~CdevConfig();

    int32_t type = 0;  // kOpenTypeList or kOpenTypeSingle
    int32_t count = 0;
    Cdev cdev[kCdevMax];
    AdapterFunctions fn{};
    cb_take_reason_fn takeReason = nullptr;  // the adapter's failure texts, when it offers them
    CdevNotify notify = nullptr;
    int32_t monitorRoundTicks = kMonitorRoundTicks;

    std::thread monitor;
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stop = false;  // guarded by stopLock

    // Asks the monitor to end and waits for it.
    void stopMonitor();
    // Sleeps one monitor tick; true when the set is being closed.
    bool sleepTick();
    bool stopRequested();
};

// Loads the plug-in at path and binds the adapter functions by name, missing ones left empty.
// 0 loaded (even without cb_connect_), 1 not loaded.
int32_t GetFunList(CdevConfig *config, const char *path);

// Opens a device set: type 1 with data "ip,port,flag;..." or type 2 (one device; data, when given,
// makes the device's config path come from CDEV/confPath). Connects the devices that are started
// (all of them in modes 1 and 2), tells notify about each one that came up unless the mode is 1 or
// 2, and starts the monitor. 0 with *out set; 1 library or data unusable, 5 bad type, 9 memory.
int32_t openDevice(int32_t type, const char *data, const char *path, CdevNotify notify,
                   std::unique_ptr<CdevConfig> *out);

// Stops the monitor, disconnects the started and connected devices (notify with status 0 unless
// the mode now read is 1 or 2) and frees the set. 0; 5 without a set.
int32_t closeDevice(std::unique_ptr<CdevConfig> set);

// Fills the records from a device list; entries with fewer than three fields are skipped and
// entries after the fifth ignored. 0; 5 without data.
int32_t parseCdevList(CdevConfig *config, const char *data);
// Record 0's config path from CDEV/confPath: 0, or 1 when it is empty or unreadable.
int32_t loadConfPath(CdevConfig *config);

// The monitor thread body: every round checks the usable devices and reconnects the others.
void cdevMonitor(CdevConfig *config);

// A request's own attempt to bring back a down device that the set wants connected, when no
// device could serve it: skipped while the monitor is at it or when the last attempt ended less
// than a second ago. True when the device is usable now.
bool restoreForRequest(CdevConfig &config, Cdev &cdev);

// ZEL_RECV_TIMEOUT as ZelApi reads it: whole seconds from 0 (no limit) to 86400, else 30.
int32_t recvTimeoutSeconds();

// A call on a cipher machine of a list failed after the whole receive time-out: the machine is
// hung, and no request is to wait on it again. Marks it down with a "Down" alarm, once. True when
// the failure was such a time-out.
bool markDownIfTimedOut(CdevConfig &config, Cdev &cdev, int64_t callMs);

// SERVER/mode of properties.conf, or -1 when it cannot be read.
int32_t readDeviceMode();
