// Request bodies and answers are logged as they are, with one exception: plaintext. The body of
// an /api/encrypt request and the answer of /api/decrypt carry it under "data", and there the log
// shows only its length. Everything else (ids, ciphertexts, signatures, public keys) keeps its text.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

// Which side of an exchange a logged text belongs to.
enum class LoggedText { request, answer };

// The text as it may be logged for a request to url: unchanged, except that a plaintext "data"
// value becomes "<N bytes>" (the request of /api/encrypt, the "result" of an /api/decrypt answer).
// A text that should be shown that way but is not JSON becomes "<N bytes, not JSON>".
std::string textForLog(const char *url, LoggedText side, std::string_view text);

// An object printed unformatted with its own "data" string shown as "<N bytes>": for the lines of
// the encrypt and decrypt handlers that print a request or result holding plaintext.
std::string jsonWithoutData(const cJSON *object);
