// Ownership of cJSON trees and of the texts cJSON renders.
#pragma once

#include <cjson/cJSON.h>

#include <memory>

struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
struct JsonTextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;
using JsonText = std::unique_ptr<char, JsonTextDeleter>;
