// The library's one log call: every message goes through kivo_log with this source file and line,
// to whatever loggers the calling thread has.
#pragma once

#include "linkfw/kivo_logger.h"

#define VEL_LOG(level, name, ...) kivo_log(level, name, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) VEL_LOG(KIVO_LOG_DEBUG, "DEBUG", __VA_ARGS__)
#define LOG_TRACE(...) VEL_LOG(KIVO_LOG_TRACE, "TRACE", __VA_ARGS__)
#define LOG_NOTICE(...) VEL_LOG(KIVO_LOG_NOTICE, "NOTICE", __VA_ARGS__)
#define LOG_ERROR(...) VEL_LOG(KIVO_LOG_ERROR, "ERROR", __VA_ARGS__)
