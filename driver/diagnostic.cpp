// The failure path of the always-on checks: flush, then the C library's own
// assertion report and abort.
#include "driver/diagnostic.h"

// The C library declares its assertion report only while NDEBUG is unset.
#undef NDEBUG
#include <assert.h>
#include <cstdio>
#include <cstdlib>

#include "driver/crash.h"
#include "driver/output.h"

void diagnostic_fail(const char *condition, const char *file, unsigned line, const char *function) {
    out_flush();
    crash_note_diagnostic();  // the abort that follows adds nothing to the diagnostic
#if defined(__GLIBC__)
    __assert_fail(condition, file, line, function);
#else
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::abort();
#endif
}
