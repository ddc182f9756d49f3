// The operator's request that a program stop: SIGINT or SIGTERM here; Ctrl+C, Ctrl+Break or the
// console closing on Windows. For programs whose main thread only waits for it.
#pragma once

namespace platform {

// Call in main before any other thread starts: from then on the request reaches only
// waitForStopRequest. 0, or -1 when it cannot be caught.
int catchStopRequest();
// Blocks until the request arrives.
void waitForStopRequest();

}  // namespace platform
