/* Links the functimer object module into a C program and times a function
 * that sleeps 2 ms per call with both timers. */
#include <stdio.h>
#include <time.h>

#include "timing/ftimer.h"

/* Runs each timer through one shared check of the seconds it returns and the calls it makes;
   failures are printed and counted here, and a nonzero count makes the exit status 1. */
static int failures;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

struct sleeper {
    int calls;
};

static void sleep_2ms(void *arg) {
    struct sleeper *s = arg;
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, NULL);
    s->calls++;
}

typedef double (*timer)(timed_function, void *, int);

static void check_timer(const char *name, timer t) {
    struct sleeper s = {0};
    double secs = t(sleep_2ms, &s, 3);
    /* The time is per call, so the 2,000,000 ns sleep sets the floor: 0.0021 passes, 0.0019 fails. */
    if (s.calls != 3 || secs < 0.002 || secs > 0.5) {
        fprintf(stderr, "%s: %g s per call after %d calls\n", name, secs, s.calls);
        failures++;
    }
    /* Without this reset the three earlier calls would fail the next check. */
    s.calls = 0;
    /* Zero runs must give exactly 0.0; a 0/0 average would be NaN, which compares unequal. */
    CHECK(t(sleep_2ms, &s, 0) == 0.0 && s.calls == 0);
}

int main(void) {
    check_timer("ftimer_gettod", ftimer_gettod);
    check_timer("ftimer_itimer", ftimer_itimer);
    return failures == 0 ? 0 : 1;
}
