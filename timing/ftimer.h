/* Function timers: call a function n times in a row between two clock readings
 * and return the mean seconds per call. */
#ifndef ALLOCRUN_FTIMER_H
#define ALLOCRUN_FTIMER_H

#ifdef __cplusplus
extern "C" {
#endif

/* A function timed by every timer of the library; it gets the timer's argument unchanged. */
typedef void (*timed_function)(void *);

/* Wall clock (gettimeofday).  n below 1 calls nothing and returns 0. */
double ftimer_gettod(timed_function f, void *argp, int n);
/* Real time from the real-time interval timer, which it (re)arms with the
 * virtual and profiling timers to 86400 s.  n below 1 calls nothing and returns 0. */
double ftimer_itimer(timed_function f, void *argp, int n);

#ifdef __cplusplus
}
#endif

#endif
