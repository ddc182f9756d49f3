// Why the calling thread's last failed adapter call failed, in words for the key service's client
// (cb_take_reason_): named by the check that refuses, or from ZelApi's result for the operation
// that got it.
#pragma once

#include <cstdint>

#include "platform/printf_format.h"

namespace zel_adapter {

// Names the cause, replacing any pending one.
void noteCause(const char *format, ...) VEL_PRINTF_FORMAT(1, 2);

// Names the cause of ZelApi's non-zero result ret for the exchange called step (the adapter's step
// names, such as "zel_enc_adapter_sign_client"): a length refused means what that operation
// limits.
void noteLibraryResult(const char *step, int32_t ret);

// Copies the pending text into text (cut to cap - 1 octets), clears it, and returns the length
// copied.
uint32_t takeCause(char *text, uint32_t cap);

}  // namespace zel_adapter
