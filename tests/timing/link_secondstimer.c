/* Links the secondstimer object module into a C program that supplies
 * verbose and a stub ftimer_gettod, which records how fsecs calls it. */
#include <stdio.h>
#include <string.h>

#include "timing/fsecs.h"

int verbose;

static int gettod_calls, gettod_n, timed_calls;
static void *gettod_arg;

double ftimer_gettod(timed_function f, void *argp, int n) {
    gettod_calls++;
    gettod_n = n;
    gettod_arg = argp;
    for (int i = 0; i < n; i++) f(argp);
    return 0.125;
}

static void timed(void *arg) {
    if (arg == &timed_calls) timed_calls++;
}

int main(int argc, char **argv) {
    if (argc > 1) { /* "quiet" or "verbose": what init_fsecs writes */
        verbose = strcmp(argv[1], "verbose") == 0;
        init_fsecs();
        return 0;
    }
    double secs = fsecs(timed, &timed_calls);
    if (secs != 0.125 || gettod_calls != 1 || gettod_n != 10 || gettod_arg != &timed_calls || timed_calls != 10) {
        fprintf(stderr, "fsecs gave %g after %d ftimer_gettod calls with n = %d and %d timed calls\n", secs,
                gettod_calls, gettod_n, timed_calls);
        return 1;
    }
    return 0;
}
