// Conversion between UTF-8 and the Chinese ANSI code page 936 (GBK).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Converts text and NUL-terminates it in out. Returns the number of bytes written without the
// NUL, or -1 when the input is not valid in its encoding, the conversion is unavailable, or the
// result and its NUL do not fit in capacity bytes (out then holds an empty string).
long utf8ToGbk(std::string_view utf8, char *out, size_t capacity);
long gbkToUtf8(std::string_view gbk, char *out, size_t capacity);

// Convenience forms; return false on the same failures.
bool utf8ToGbk(std::string_view utf8, std::string &out);
bool gbkToUtf8(std::string_view gbk, std::string &out);

}  // namespace platform
