// Request bodies and answers are logged as they are, with one exception: secrets. Which routes
// carry one, and on which side, is the redaction of their row in the route table (the plaintext of
// an /api/encrypt request and of an /api/decrypt answer, and the random value of an /api/random
// answer, key material for many clients); it travels under "data", and there the log shows only
// its length. The handlers read their parameters with cJSON_GetObjectItem, which ignores case, so any
// member named "data" in any case ("Data", "DATA"), every one of them when the name repeats, is
// what the reader may take and what the log hides. Everything else (ids, ciphertexts, signatures,
// public keys) keeps its text.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

// Which side of an exchange a logged text belongs to.
enum class LoggedText { request, answer };

// The text as it may be logged for a request to url: unchanged, except that a secret "data" value
// becomes "<N bytes>" on the side the route's row redacts (in a request body, or in the "result"
// of an answer). A text that should be shown that way but is not a JSON object becomes
// "<N bytes, not JSON>".
std::string textForLog(const char *url, LoggedText side, std::string_view text);

// An object printed unformatted with its own "data" strings (any case) shown as "<N bytes>": for
// the handlers' lines that print a request or result holding a secret.
std::string jsonWithoutData(const cJSON *object);
