// What an accepted connection takes over from its listening socket. Where it inherits the
// listener's receive and send time-outs, setting them again on every connection only costs two
// system calls per request.
#pragma once

namespace platform {

#if defined(__linux__) || defined(_WIN32)
inline constexpr bool kAcceptedSocketsInheritTimeouts = true;
#else
inline constexpr bool kAcceptedSocketsInheritTimeouts = false;
#endif

}  // namespace platform
