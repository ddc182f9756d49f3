// The commands that application threads queue for the service thread.
#pragma once

#include <cstdint>

#include "linkfw/api_framework.h"

namespace vellink {

class Session;

enum ServiceCmdCode : int32_t {
    SERVICE_CMD_STOP = 1,
    SERVICE_CMD_SESSION_CONNECT = 2,
    SERVICE_CMD_SESSION_DISCONNECT = 3,
    // The service thread lets go of a session that is being destroyed: whatever was queued for it
    // before has been handled, and nothing of it is left in the registry.
    SERVICE_CMD_SESSION_RELEASE = 4,
};

// Completed by the service thread under the service's lifecycle mutex.
struct ReleaseTicket {
    bool done = false;
};

struct ServiceCmd {
    int32_t code = 0;
    Session *session = nullptr;
    ReleaseTicket *ticket = nullptr;
};

enum SessionCmdCode : int32_t {
    SESSION_CMD_SET_HEARTBEAT_TIMEOUT = 1,
    SESSION_CMD_WRITE = 2,
    SESSION_CMD_DISCONNECT = 3,
};

// The message is a malloc block made by the session's protocol object.
struct SessionCmd {
    int32_t code = 0;
    kivo_pmx_msg_t *msg = nullptr;
};

}  // namespace vellink
