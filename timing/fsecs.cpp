// The seconds wrapper: the driver's timer, over ftimer_gettod with 10 calls.
// Takes verbose and ftimer_gettod from the program it is linked into.
#include "timing/fsecs.h"

#include <cstdio>

extern "C" int verbose;

extern "C" void init_fsecs(void) {
    if (verbose) std::puts("Measuring performance with gettimeofday().");
}

extern "C" double fsecs(timed_function f, void *argp) { return ftimer_gettod(f, argp, 10); }
