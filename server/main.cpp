// velserver: the local key service. No options; it runs until it is stopped.
#include <thread>

#include "core/listener.h"
#include "core/server_init.h"

int main() {
    ServerSettings settings;
    serverInit(settings);
    // The listener thread ends only when the listening socket cannot be created.
    std::thread listener(serverRun, settings.port, settings.bindAddress, settings.cache.get());
    listener.join();
    return 0;
}
