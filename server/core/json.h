// Ownership of cJSON trees and of the texts cJSON renders.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string_view>

struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
struct JsonTextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

// Whether a JSON text holds a string (value or key) with U+0000, written as the escape \u0000.
// cJSON decodes it, but every C string then ends there: "a\u0000b" would be hashed as "a", and a
// signature of a text would verify for that text followed by anything. Only the JSON text still
// shows it; the parsed tree has lost the decoded length.
inline bool jsonTextHoldsNul(std::string_view text) {
    // Escapes occur only inside strings (anywhere else cJSON refuses the text), so a walk that
    // steps over each escape whole sees every "\u0000" and no "\\u0000" (a backslash, then "u0000").
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (text.substr(i + 1, 5) == "u0000") return true;
        ++i;
    }
    return false;
}
