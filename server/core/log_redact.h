// Request bodies and envelopes carry plaintexts, session keys and key material, which must never
// reach a log file. Log lines show JSON texts in this redacted form instead: the structure, the
// keys, numbers, booleans and the length of each string, never a string's content.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

// {"id":"T1","data":"secret"} becomes {"id":"<2 bytes>","data":"<6 bytes>"}; a text that is not
// JSON becomes "<N bytes, not JSON>".
std::string redactForLog(std::string_view text);
std::string redactForLog(const cJSON *item);
