// Marks for the constant-time test, which runs the engine under valgrind's memcheck with the
// secrets marked undefined: a value that is allowed to leave the secret's shadow (a result the
// caller receives anyway, or a rejected draw) is declared defined before a branch reads it.
// Outside valgrind these are a few no-op instructions; without valgrind's header they are nothing.
#pragma once

#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SM_HAVE_MEMCHECK 1
#endif
#endif

namespace smengine {

inline void declassify(const void *p, size_t len) {
#ifdef SM_HAVE_MEMCHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(p, len);
#else
    (void)p;
    (void)len;
#endif
}

}  // namespace smengine
