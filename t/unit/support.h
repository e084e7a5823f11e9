// A constructed interpreter for unit tests: the state a script sees once
// start-up is done (stacks, immortals, a main stash with its well-known
// globs, the compile-time statement current).  Every test program runs
// each test case in its own process, so a fixture calls this once.
#ifndef ZARN_TEST_SUPPORT_H
#define ZARN_TEST_SUPPORT_H

#include "zarn.h"

void S_init_main_stash(void);

inline void zarn_test_interpreter() {
    static void* handle = nullptr;
    if (handle) return;
    handle = zarn_alloc();
    zarn_construct(handle);
    S_init_main_stash();
    ZN_curcop = &ZN_compiling;
}

// Test programs whose cases all want a constructed interpreter include this
// after support.h: construction then happens before the first case runs.
#ifdef ZARN_TEST_CONSTRUCT_AT_START
inline const bool zarn_test_constructed = (zarn_test_interpreter(), true);
#endif

#endif
