// Function timers on the wall clock and on the real-time interval timer.
// C linkage and no C++ runtime, so that the module also serves as an object
// module for C programs.
#include "timing/ftimer.h"

#include <sys/time.h>

#include "timing/ftimer_math.h"

namespace {

// What ftimer_itimer last gave to the virtual, real and profiling timers.
struct itimerval first_u, first_r, first_p;

void arm_timer(int which, struct itimerval *setting) {
    setting->it_interval.tv_sec = 0;
    setting->it_interval.tv_usec = 0;
    setting->it_value.tv_sec = 86400;
    setting->it_value.tv_usec = 0;
    setitimer(which, setting, nullptr);
}

// Real time since the timers were armed, from what the real-time timer has left.
double get_etime() {
    struct itimerval left;
    getitimer(ITIMER_REAL, &left);
    return ftimer_etime(first_p.it_value.tv_sec, first_p.it_value.tv_usec, left.it_value.tv_sec, left.it_value.tv_usec);
}

}  // namespace

extern "C" double ftimer_gettod(timed_function f, void *argp, int n) {
    if (n < 1) return 0.0;
    struct timeval start, end;
    gettimeofday(&start, nullptr);
    for (int i = 0; i < n; i++) f(argp);
    gettimeofday(&end, nullptr);
    return ftimer_secs_per_call(start.tv_sec, start.tv_usec, end.tv_sec, end.tv_usec, n);
}

extern "C" double ftimer_itimer(timed_function f, void *argp, int n) {
    if (n < 1) return 0.0;
    arm_timer(ITIMER_VIRTUAL, &first_u);
    arm_timer(ITIMER_REAL, &first_r);
    arm_timer(ITIMER_PROF, &first_p);
    double t0 = get_etime();
    for (int i = 0; i < n; i++) f(argp);
    return (get_etime() - t0) / n;
}
