/* Marks a function as taking a printf format, so the compiler checks its callers' arguments.
   mingw-w64 builds with its own C99 printf (the %zu and %lld of every log line), which the
   compiler knows under the name that __MINGW_PRINTF_FORMAT holds; plain "printf" there would mean
   msvcrt.dll's older one. A C header, for the C-style log interfaces too. */
#ifndef PLATFORM_PRINTF_FORMAT_H
#define PLATFORM_PRINTF_FORMAT_H

#include <stdio.h>

#if defined(__MINGW_PRINTF_FORMAT)
#define VEL_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define VEL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define VEL_PRINTF_FORMAT(f, a)
#endif

#endif
