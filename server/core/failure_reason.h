// Why a request failed, in words for the client: the "reason" the failure envelope carries beside
// "status": 400 and "message": "failed". The log keeps its own lines; this is the one text the
// client gets.
//
// The check that decides a failure names its cause where it decides, in the same line:
//
//     if (!data) return failure::because(1, "data is missing or not a string");
//
// The last cause named while a request runs is the one answered. A request fails at the first
// check that fails, and every layer above passes that result straight up without naming another
// cause, so the last one named is the deciding check's; a failure that a caller shrugs off and
// goes on from is overwritten by whatever does fail the request later.
//
// A reason is a short English text. It may name what the client sent that is not secret (a trader
// id, a key index, a length, a setting's name) and never carries key material, plaintexts or
// random values.
//
// The slot is per thread: handlers run one at a time on the listener thread, and the device
// monitor, which runs beside it, never names a cause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/printf_format.h"

namespace failure {

// Longer texts are cut (at a character boundary).
inline constexpr size_t kReasonMax = 256;

// Forgets the cause named so far; the dispatcher calls it before each handler.
void clear();

// Names the cause, replacing any named before.
void note(const char *format, ...) VEL_PRINTF_FORMAT(1, 2);

// note(), then code: a failing check's return in one line.
int32_t because(int32_t code, const char *format, ...) VEL_PRINTF_FORMAT(2, 3);

// The cause named since the last clear(), "" when none is.
const char *reason();

}  // namespace failure
