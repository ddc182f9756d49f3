// What every handler needs besides its own steps: reading parameters from the request body,
// checking texts that will reach a device or a settings file, reading settings, and logging JSON
// only when the line would be written.
//
// Parameters follow one rule: a key that is missing, or holds another JSON type, reads as absent
// (texts) or as the most negative 32-bit value (numbers), which every range check refuses. A
// number with a fraction reads that way too, and a body with a text holding U+0000 is refused
// by the dispatcher before any handler reads it.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "common/key_store_layout.h"
#include "common/log.h"

namespace handlers {

// The text of a string member, or null.
const char *stringParam(const cJSON *request, const char *key);

// A number member that is a whole 32-bit number; fractions, NaN, infinities, values outside 32
// bits and anything that is not a number read as INT32_MIN. A fraction is not truncated: the
// request would act on a number the client never sent ({"id":1.5} deleting trader 1).
inline constexpr int32_t kBadNumber = INT32_MIN;
int32_t intParam(const cJSON *request, const char *key);
int32_t toInt32(double value);

// The request printed unformatted for a "get para failed" line ("" for none).
std::string printJson(const cJSON *item);

// A parameter that is absent: logs line (a "get para failed %s" form) with shown, the request as
// the log may show it, names key as the cause for the client, and answers 1.
int32_t paramAbsent(const char *file, int at, const char *line, const std::string &shown, const char *key);
// The service's own context or result object missing (never so for a request the dispatcher
// runs): logs line and answers 5.
int32_t noContext(const char *line);
// An "id" that names no entry of a list of count entries (what: "trader", "cipher machine"): 1.
int32_t idNamesNoEntry(int32_t id, int32_t count, const char *what);

// A data route's handler called without its result object (never so through the dispatcher): 5.
int32_t noResult();
// A result that could not be built for want of memory: 9.
int32_t outOfMemory();

#define VEL_PARAM_ABSENT(line, shown, key) ::handlers::paramAbsent(__FILE__, __LINE__, (line), (shown), (key))

// Strict standard base64 ('=' padding only at the end, whole groups); CR and LF may separate
// groups, as the decoder skips them.
bool isBase64Text(std::string_view text);
// The number of octets isBase64Text(text) decodes to.
size_t base64DecodedSize(std::string_view text);

bool hasControlByte(std::string_view text);

// A dotted IPv4 address: four decimal numbers 0-255 of one to three digits.
bool isDottedIPv4(std::string_view text);

// A name the software key store takes as a key index (its directory under softkey/): the store's
// own rule, so no name that passes can leave softkey/.
inline bool isKeyStoreIndex(std::string_view name) {
    return keystore::isValidIndex(name);
}

// The length of the envelope the dispatcher renders for a successful answer with this result;
// one that does not fit the answer buffer (kRequestBufferSize) is answered as a failure.
size_t answerLength(const cJSON *result);

// Settings of properties.conf (or another profile file). readText leaves out empty and answers
// false when the value cannot be read or does not fit size.
bool readText(const char *file, const char *section, const char *key, char *out, size_t size);
bool readInt(const char *file, const char *section, const char *key, int32_t *out);
// SERVER/mode, or fallback when it cannot be read.
int32_t readModeOr(int32_t fallback);

// Logs "<format with %s>" with the JSON printed unformatted, only when the level is written.
void logJson(uint32_t level, const char *file, int line, const char *format, const cJSON *item);
#define VEL_LOG_JSON(level, format, item) ::handlers::logJson((level), __FILE__, __LINE__, (format), (item))

}  // namespace handlers
