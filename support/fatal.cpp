// The two fatal-error routines: a message on standard output, then exit
// status 1 (exit flushes the shared stream).
#include "support/fatal.h"
#include "support/formats.h"
#include "support/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile int harness_ending = 0;

void app_error(const char *message) {
    harness_ending = 1;
    out_printf("%s\n", message);
    std::exit(1);
}

void unix_error(const char *message) {
    harness_ending = 1;
    const char *reason = std::strerror(errno);
    out_printf("%s%s%s\n", message, formats::reason_separator, reason);
    std::exit(1);
}
