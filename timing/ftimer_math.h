/* The arithmetic of the function timers on given clock readings, apart from
 * the clocks so that it can be checked on chosen values.  Header-only, so the
 * timer module exports nothing beyond its two timers. */
#ifndef ALLOCRUN_FTIMER_MATH_H
#define ALLOCRUN_FTIMER_MATH_H

/* Seconds per call between two wall-clock readings.  Each difference is taken
 * as a signed integer first, so a negative microsecond difference is balanced
 * by the seconds term. */
static inline double ftimer_secs_per_call(long start_sec, long start_usec, long end_sec, long end_usec, int n) {
    long dsec = end_sec - start_sec;
    long dusec = end_usec - start_usec;
    double ms = (double)dsec * 1000.0 + (double)dusec * 0.001;
    return (ms / n) * 0.001;
}

/* Real seconds that passed since an interval timer was set to set_sec/set_usec,
 * given how much of it is left. */
static inline double ftimer_etime(long set_sec, long set_usec, long left_sec, long left_usec) {
    return (double)(set_sec - left_sec) + (double)(set_usec - left_usec) * 0.000001;
}

#endif
