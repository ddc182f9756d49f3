#include "core/server_init.h"

#include "config/config_store.h"
#include "config/log.h"
#include "config/profile.h"

int32_t serverInit(ServerSettings &settings) {
    // Each read leaves its default in place when the file or the section is missing.
    getProfileInt(kPropertiesFile, kSectionLog, "level", &settings.logLevel);
    getProfileString(kPropertiesFile, kSectionLog, "path", settings.logPath, sizeof settings.logPath);
    getProfileInt(kPropertiesFile, kSectionServer, "port", &settings.port);

    logInit(static_cast<uint32_t>(settings.logLevel), settings.logPath);
    VEL_LOG(LOG_LEVEL_ALL, "config level %d path %s port %d", settings.logLevel, settings.logPath,
            settings.port);

    // ---- Service context --------------------------------------------------------------------
    // The device layer's initVelCache goes here: it allocates the VelCache and opens the device
    // set of the configured mode; a failure is logged ("initVelCache failed %d") and the service
    // runs on with whatever context it has. Until then the service runs without a context.
    settings.cache = nullptr;
    // -------------------------------------------------------------------------------------------

    VEL_LOG(LOG_LEVEL_LOG, "Server init ok");
    return 0;
}
