// The system's message text for a Windows error code, shared by the Windows implementations.
#pragma once

#include <string>

namespace platform::win32 {

// FormatMessage's text for code, without its trailing line end; a plain "error N" when the
// system has none.
std::string errorText(unsigned long code);

}  // namespace platform::win32
