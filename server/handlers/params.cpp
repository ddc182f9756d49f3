/*
 * Helpers shared by the management handlers. They read typed request parameters from cJSON, read
 * profile values with an empty or fallback result when a read fails, check text (control bytes,
 * dotted IPv4, strict Base64), and measure the success envelope. Each error helper logs where
 * needed and returns the code it passes to failure::because, with a reason text.
 */
#include "handlers/params.h"

#include <cmath>
#include <cstring>

#include "config/config_store.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "core/json.h"
#include "platform/base64.h"

namespace handlers {

const char *stringParam(const cJSON *request, const char *key) {
    return cJSON_GetStringValue(cJSON_GetObjectItem(request, key));
}

// Examples: 3.0 gives 3, while 3.5, NaN, infinity and 2147483648.0 each give kBadNumber.
int32_t toInt32(double value) {
    // Compared as doubles before converting: a conversion out of range is undefined.
    if (!std::isfinite(value) || value != std::trunc(value) || value < -2147483648.0 || value > 2147483647.0)
        return kBadNumber;
    return static_cast<int32_t>(value);
}

// A missing item or a non-number item, including a numeric string such as "3", gives kBadNumber.
int32_t intParam(const cJSON *request, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(request, key);
    return cJSON_IsNumber(item) ? toInt32(cJSON_GetNumberValue(item)) : kBadNumber;
}

// Returns an empty string for a null item or a failed print.
std::string printJson(const cJSON *item) {
    if (!item) return "";
    JsonText text(cJSON_PrintUnformatted(item));
    return text ? std::string(text.get()) : "";
}

// Writes the caller's prepared text under the caller's file and line, then returns 1 with a reason
// naming the key.
int32_t paramAbsent(const char *file, int at, const char *line, const std::string &shown, const char *key) {
    logWrite(LOG_LEVEL_ERR, file, at, line, shown.c_str());
    return failure::because(1, "%s is missing or not a string", key);
}

int32_t noContext(const char *line) {
    VEL_LOG(LOG_LEVEL_ERR, "%s", line);
    return failure::because(5, "the service has no context for this request");
}

int32_t idNamesNoEntry(int32_t id, int32_t count, const char *what) {
    // A missing or unparsable id gets its own reason instead of an out-of-range message.
    if (id == kBadNumber) return failure::because(1, "id is missing or not a whole number");
    return failure::because(1, "id %d names no listed %s (1 to %d)", static_cast<int>(id), what,
                            static_cast<int>(count));
}

int32_t noResult() {
    return failure::because(5, "the service has no result object for this request");
}

int32_t outOfMemory() {
    return failure::because(9, "the service ran out of memory");
}

bool isBase64Text(std::string_view text) {
    return platform::base64DecodedSize(text, platform::kBase64Strict).has_value();
}

// Invalid text yields 0, the same value that a valid encoding of nothing would yield.
size_t base64DecodedSize(std::string_view text) {
    return platform::base64DecodedSize(text, platform::kBase64Strict).value_or(0);
}

// Allocation failures throw std::bad_alloc instead of returning a code. result is deep-copied, so
// the caller keeps ownership of its object.
size_t answerLength(const cJSON *result) {
    // The dispatcher's envelope of a success, rendered the way it renders it.
    JsonPtr envelope(cJSON_CreateObject());
    if (!envelope || !cJSON_AddNumberToObject(envelope.get(), "status", 200) ||
        !cJSON_AddStringToObject(envelope.get(), "message", "success"))
        throw std::bad_alloc();
    cJSON *copy = cJSON_Duplicate(result, 1);
    if (!copy || !cJSON_AddItemToObject(envelope.get(), "result", copy)) {
        // The copy belongs to the envelope only once it has been added, so on this path it is
        // freed here.
        cJSON_Delete(copy);
        throw std::bad_alloc();
    }
    // cJSON_Print produces formatted output, which differs in length from printJson's unformatted
    // text.
    JsonText text(cJSON_Print(envelope.get()));
    if (!text) throw std::bad_alloc();
    return std::strlen(text.get());
}

// Bytes of 0x80 and above pass here, so UTF-8 validity is checked separately by isUtf8.
bool hasControlByte(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool isDottedIPv4(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

bool readText(const char *file, const char *section, const char *key, char *out, size_t size) {
    if (!out || size == 0) return false;
    // Cleared both before and after the read, so a caller sees an empty string whenever the read
    // fails.
    out[0] = '\0';
    if (getProfileString(file, section, key, out, size) == 0) return true;
    out[0] = '\0';
    return false;
}

bool readInt(const char *file, const char *section, const char *key, int32_t *out) {
    return getProfileInt(file, section, key, out) == 0;
}

int32_t readModeOr(int32_t fallback) {
    int32_t mode = fallback;
    // The fallback is returned explicitly so nothing depends on what a failed read wrote to mode.
    if (!readInt(kPropertiesFile, kSectionServer, "mode", &mode)) return fallback;
    return mode;
}

void logJson(uint32_t level, const char *file, int line, const char *format, const cJSON *item) {
    // Returns early when the level is off, so the item is not serialized for nothing.
    if (!logEnabled(level)) return;
    logWrite(level, file, line, format, printJson(item).c_str());
}

}  // namespace handlers
