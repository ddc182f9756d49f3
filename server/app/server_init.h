// Start-up of the key service: settings, log, service context.
#pragma once

#include <cstdint>
#include <memory>

#include "core/listener.h"
#include "device/vel_cache.h"

struct ServerSettings {
    int32_t port = 8090;
    int32_t logLevel = 0;
    char logPath[128] = {};
    // SERVER/bindAddress; loopback unless the operator opens the service to the network.
    char bindAddress[16] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', '\0'};
    std::unique_ptr<VelCache> cache;  // the service context handed to every handler
};

// Reads LOG and SERVER settings from properties.conf in the working directory (a missing file or
// section keeps the defaults), starts the log and creates the service context with the devices of
// the configured mode. Always 0: the service runs even when its devices cannot be opened.
int32_t serverInit(ServerSettings &settings);
