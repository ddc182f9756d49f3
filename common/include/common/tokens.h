// Entries of the settings files ("ip,port,flag", "name,index", "a;b;") are read the way the
// run-time library's tokenizer reads them: the parts between separators, empty parts skipped, so
// ",a,,b," holds two fields. Every reader of such a list splits it here, so all agree.
#pragma once

#include <string_view>
#include <vector>

inline std::vector<std::string_view> splitTokens(std::string_view text, char separator = ',') {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}
