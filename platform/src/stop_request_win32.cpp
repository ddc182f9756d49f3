// The stop request as a console control event. The handler runs on a thread of the system's own
// and only sets an event that the waiting thread takes.
#include "platform/stop_request.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE stopEvent() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(stopEvent());
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int catchStopRequest() {
    if (!stopEvent()) return -1;
    return ::SetConsoleCtrlHandler(onControl, TRUE) ? 0 : -1;
}

void waitForStopRequest() {
    if (stopEvent()) ::WaitForSingleObject(stopEvent(), INFINITE);
}

}  // namespace platform
