#include "app/server_init.h"

#include <cstring>

#include "common/log.h"
#include "config/config_store.h"
#include "config/profile.h"

namespace {

// An empty or over-long address keeps the loopback default rather than naming another interface.
void readBindAddress(ServerSettings &settings) {
    char value[kProfileValueSize] = {};
    if (getProfileString(kPropertiesFile, kSectionServer, "bindAddress", value, sizeof value) != 0 ||
        !value[0])
        return;
    const size_t length = std::strlen(value);
    if (length >= sizeof settings.bindAddress) {
        VEL_LOG(LOG_LEVEL_ERR, "bindAddress %s too long, listening on %s", value, settings.bindAddress);
        return;
    }
    std::memcpy(settings.bindAddress, value, length + 1);
}

}  // namespace

int32_t serverInit(ServerSettings &settings) {
    // Each read leaves its default in place when the file or the section is missing.
    getProfileInt(kPropertiesFile, kSectionLog, "level", &settings.logLevel);
    getProfileString(kPropertiesFile, kSectionLog, "path", settings.logPath, sizeof settings.logPath);
    getProfileInt(kPropertiesFile, kSectionServer, "port", &settings.port);

    logInit(static_cast<uint32_t>(settings.logLevel), settings.logPath);
    VEL_LOG(LOG_LEVEL_ALL, "config level %d path %s port %d", settings.logLevel, settings.logPath,
            settings.port);

    // Before anything writes the settings again.
    removeInterruptedSettingsWrites();

    readBindAddress(settings);
    VEL_LOG(LOG_LEVEL_ALL, "listen address %s", settings.bindAddress);

    // A failure to open the devices is logged and the service runs on with whatever context it has.
    const int32_t rv = initVelCache(&settings.cache);
    if (rv != 0) VEL_LOG(LOG_LEVEL_ALL, "initVelCache failed %d", rv);

    VEL_LOG(LOG_LEVEL_LOG, "Server init ok");
    return 0;
}
