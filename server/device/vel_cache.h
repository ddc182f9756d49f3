// The service context every request handler receives: the device set of the configured mode and
// a pending note for the management console. It is created at start-up and lives as long as the
// process; only the listener thread changes it once the service runs.
//
// Device modes (SERVER/mode): 0 the cipher machines of CDEV through the manufacturer's adapter,
// 1 a custom adapter (CDEV/soPath with CDEV/confPath), 2 the software adapter, 3 the software
// adapter without connecting its device. Modes 0 and 3 raise alarms when devices come and go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct CdevConfig;

inline constexpr size_t kTipsSize = 1024;
inline constexpr size_t kModeOneListSize = 1024;

struct VelCache {
    VelCache();
    ~VelCache();
    VelCache(const VelCache &) = delete;
    VelCache &operator=(const VelCache &) = delete;

    char tips[kTipsSize] = {};
    std::unique_ptr<CdevConfig> cdev;  // the open device set; none while none is open
};

// Creates the context and opens the devices of the configured mode; a failure to open them is
// logged and leaves the context without a device set. 0; 9 when the context cannot be allocated.
int32_t initVelCache(std::unique_ptr<VelCache> *out);

// Opens the device set of the mode now configured into cache->cdev. 0, or the failing step's
// result with no device set: 1 mode unknown or unreadable, list unreadable, path not convertible
// or the set not openable; 4 adapter not in the table; 5, 9 from opening the set.
int32_t velOpenDevice(VelCache *cache);

// After a management change of mode, adapter or devices: closes the open set and opens the one now
// configured. In between the context holds no set, and keeps none if the open fails.
int32_t velReopenDevice(VelCache *cache);

// The device list of mode 0 from CDEV: "ip,port,flag;" per entry, started or not. 0; 1 when the
// list cannot be read or does not fit outSize.
int32_t getModeOneIps(char *out, size_t outSize);

// Copies the pending note (out: kTipsSize bytes) and clears it. 0; 5 without a context.
int32_t takeTips(char *out, VelCache *cache);
