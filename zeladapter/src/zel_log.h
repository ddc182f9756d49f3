// Every message of the adapter goes through these, so that each line names its source file and
// line. zlog's results are ignored: a message that cannot be written never fails an operation.
#pragma once

#include "zlog/zlog.h"

#define ZEL_LOG_DEBUG(...) ((void)z_log_debug(__FILE__, __LINE__, __VA_ARGS__))
#define ZEL_LOG_NOTICE(...) ((void)z_log_notice(__FILE__, __LINE__, __VA_ARGS__))
#define ZEL_LOG_ERROR(...) ((void)z_log_error(__FILE__, __LINE__, __VA_ARGS__))
#define ZEL_LOG_FATAL(...) ((void)z_log_fatal(__FILE__, __LINE__, __VA_ARGS__))
