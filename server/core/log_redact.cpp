/*
 * Turns request and answer texts into log text. For routes whose redaction flags cover that side,
 * each top-level string member the parameter reader could read as "data" is replaced by its
 * length: in the request object itself, or in the answer's "result" object. A redacted text that
 * is not a JSON object is shown only as its length, and other routes' texts are logged unchanged.
 */
#include "core/log_redact.h"

#include <cstring>

#include "core/json.h"
#include "core/routes.h"

namespace {

// Example: lengthOnly(42, ", not JSON") gives "<42 bytes, not JSON>".
std::string lengthOnly(size_t length, const char *what = "") {
    std::string shown("<");
    shown += std::to_string(length);
    shown += " bytes";
    shown += what;
    shown += '>';
    return shown;
}

// The name the parameter reader looks up, compared as cJSON_GetObjectItem compares it.
bool readsAsData(const char *name) {
    static constexpr char kData[] = "data";
    if (!name) return false;
    // The loop covers the five bytes of "data" and its NUL, so only that name in any ASCII case
    // matches: "Data" does; "dat" fails on its NUL against 'a', "database" on 'b' against the NUL.
    for (size_t i = 0; i < sizeof kData; ++i) {
        const auto ch = static_cast<unsigned char>(name[i]);
        const auto lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
        if (lower != kData[i]) return false;
        if (ch == '\0') break;
    }
    return true;
}

// Replaces every string member of the object itself (not one nested deeper) that the reader
// could take as "data" by its length.
void hideData(cJSON *object) {
    if (!cJSON_IsObject(object)) return;
    for (cJSON *item = object->child; item; item = item->next) {
        // Only string values are replaced; an object or array named "data" is kept as it is.
        if (readsAsData(item->string) && cJSON_IsString(item) && item->valuestring)
            cJSON_SetValuestring(item, lengthOnly(std::strlen(item->valuestring)).c_str());
    }
}

bool holdsSecret(const char *url, LoggedText side) {
    // The route's redaction flags; side picks the request or the answer flag.
    const uint32_t redaction = redactionAt(url);
    return (redaction & (side == LoggedText::request ? kRedactRequest : kRedactAnswer)) != 0;
}

}  // namespace

std::string textForLog(const char *url, LoggedText side, std::string_view text) {
    if (!holdsSecret(url, side)) return std::string(text);
    // An empty text is logged empty rather than reported as not JSON.
    if (text.empty()) return "";
    JsonPtr parsed(cJSON_ParseWithLength(text.data(), text.size()));
    if (!parsed || !cJSON_IsObject(parsed.get())) return lengthOnly(text.size(), ", not JSON");
    if (side == LoggedText::request) {
        hideData(parsed.get());
        JsonText shown(cJSON_PrintUnformatted(parsed.get()));
        return shown ? std::string(shown.get()) : lengthOnly(text.size());
    }
    // The answer keeps its rendered (formatted) form.
    hideData(cJSON_GetObjectItemCaseSensitive(parsed.get(), "result"));
    JsonText shown(cJSON_Print(parsed.get()));
    return shown ? std::string(shown.get()) : lengthOnly(text.size());
}

std::string jsonWithoutData(const cJSON *object) {
    if (!object) return "";
    // A deep copy, so the caller's tree keeps its data.
    JsonPtr copy(cJSON_Duplicate(object, 1));
    if (!copy) return "<not shown>";
    hideData(copy.get());
    JsonText shown(cJSON_PrintUnformatted(copy.get()));
    return shown ? std::string(shown.get()) : "<not shown>";
}
