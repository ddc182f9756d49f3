#include "core/log_redact.h"

#include <cstring>

#include "core/json.h"

namespace {

constexpr std::string_view kPlaintextRequestUrl = "/api/encrypt";
constexpr std::string_view kPlaintextAnswerUrl = "/api/decrypt";

std::string lengthOnly(size_t length, const char *what = "") {
    std::string shown("<");
    shown += std::to_string(length);
    shown += " bytes";
    shown += what;
    shown += '>';
    return shown;
}

// Replaces the object's own "data" string (not one nested deeper) by its length.
void hideData(cJSON *object) {
    cJSON *data = cJSON_GetObjectItemCaseSensitive(object, "data");
    if (cJSON_IsString(data) && data->valuestring)
        cJSON_SetValuestring(data, lengthOnly(std::strlen(data->valuestring)).c_str());
}

bool holdsPlaintext(const char *url, LoggedText side) {
    if (!url) return false;
    return side == LoggedText::request ? kPlaintextRequestUrl == url : kPlaintextAnswerUrl == url;
}

}  // namespace

std::string textForLog(const char *url, LoggedText side, std::string_view text) {
    if (!holdsPlaintext(url, side)) return std::string(text);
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
    JsonPtr copy(cJSON_Duplicate(object, 1));
    if (!copy) return "<not shown>";
    hideData(copy.get());
    JsonText shown(cJSON_PrintUnformatted(copy.get()));
    return shown ? std::string(shown.get()) : "<not shown>";
}
