// The failure path of the always-on checks: flush, then the C library's own
// assertion report and abort.
#include "support/diagnostic.h"

// The C library declares its assertion report only while NDEBUG is unset.
#undef NDEBUG
#include <assert.h>
#include <cstdio>
#include <cstdlib>

#include "support/output.h"

volatile sig_atomic_t diagnostic_reported = 0;

void diagnostic_fail(const char *condition, const char *file, unsigned line, const char *function) {
    out_flush();
    diagnostic_reported = 1;  // a crash report adds nothing to the abort that follows
#if defined(__GLIBC__)
    __assert_fail(condition, file, line, function);
#else
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::abort();
#endif
}
