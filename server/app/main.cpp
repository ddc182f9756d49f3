// velserver: the local key service. No options; it runs until it is stopped.
#include <thread>

#include "app/server_init.h"
#include "app/service_routes.h"
#include "core/listener.h"

int main() {
    ServerSettings settings;
    serverInit(settings);
    setRouteTables(serviceRoutes());
    // The listener thread ends only when the listening socket cannot be created.
    std::thread listener(serverRun, settings.port, settings.bindAddress, settings.cache.get());
    listener.join();
    return 0;
}
