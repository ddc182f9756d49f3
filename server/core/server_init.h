// Start-up of the key service: settings, log, service context.
#pragma once

#include <cstdint>

#include "core/listener.h"

struct ServerSettings {
    int32_t port = 8090;
    int32_t logLevel = 0;
    char logPath[128] = {};
    char bindAddress[16] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', '\0'};
    VelCache *cache = nullptr;  // the service context handed to every handler
};

// Reads LOG and SERVER settings from properties.conf in the working directory (a missing file or
// section keeps the defaults), starts the log and creates the service context. Always 0.
int32_t serverInit(ServerSettings &settings);
