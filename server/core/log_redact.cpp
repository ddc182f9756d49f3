#include "core/log_redact.h"

#include <cstring>

#include "core/json.h"

namespace {

void redactStrings(cJSON *item) {
    for (; item; item = item->next) {
        if (cJSON_IsString(item) && item->valuestring) {
            const std::string shown = "<" + std::to_string(std::strlen(item->valuestring)) + " bytes>";
            cJSON_SetValuestring(item, shown.c_str());
        }
        redactStrings(item->child);
    }
}

}  // namespace

std::string redactForLog(const cJSON *item) {
    if (!item) return "";
    JsonPtr copy(cJSON_Duplicate(item, 1));
    if (!copy) return "<not shown>";
    redactStrings(copy.get());
    JsonText text(cJSON_PrintUnformatted(copy.get()));
    return text ? std::string(text.get()) : "<not shown>";
}

std::string redactForLog(std::string_view text) {
    if (text.empty()) return "";
    JsonPtr parsed(cJSON_ParseWithLength(text.data(), text.size()));
    if (!parsed) return "<" + std::to_string(text.size()) + " bytes, not JSON>";
    return redactForLog(parsed.get());
}
