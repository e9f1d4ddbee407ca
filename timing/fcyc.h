/* K-best cycle measurement: the cycles of one call of a function, as the
 * smallest of the K smallest samples once these agree within a tolerance.
 * Takes start_counter, get_counter, start_comp_counter and get_comp_counter
 * (timing/clock.h) from the program it is linked into. */
#ifndef ALLOCRUN_FCYC_H
#define ALLOCRUN_FCYC_H

#include "timing/ftimer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cycles of one call of f(argp).  Calls f again and again, each call counted
 * on its own (after a cache flush when clear_cache is set), keeps the K
 * smallest counts and stops when (1 + epsilon) x smallest >= largest of them,
 * or after maxsamples samples (at least one).  Returns the smallest count.
 * Not re-entrant: f must not call fcyc. */
double fcyc(timed_function f, void *argp);

/* The settings; each takes effect from the next measurement (the flush
 * settings from the next flush) and takes any value. */

/* K, initially 3.  A K below 1 measures as K = 1: the first non-negative
 * sample then ends the measurement. */
void set_fcyc_k(int k);
/* Upper bound on the samples of one measurement, initially 20; 0 or less
 * gives exactly one sample. */
void set_fcyc_maxsamples(int maxsamples);
/* Relative tolerance of the agreement test, initially 0.01. */
void set_fcyc_epsilon(double epsilon);
/* Non-zero: count with start_comp_counter/get_comp_counter, initially 0. */
void set_fcyc_compensate(int compensate);
/* Non-zero: flush the data cache before every sample, initially 0. */
void set_fcyc_clear_cache(int clear);
/* Bytes of the flush buffer, initially 524288.  A different size releases the
 * current buffer, and the next flush obtains one of the new size; the same
 * size keeps it.  A negative size makes the next flush fail: it writes
 * "Fatal error.  Malloc returned null when trying to clear cache" to standard
 * error and ends the process with status 1. */
void set_fcyc_cache_size(int bytes);
/* Bytes between two reads of a flush, initially 32, rounded down to a
 * multiple of 4.  Below 4 the flush reads every word (stride 4), so it always
 * advances and ends. */
void set_fcyc_cache_block(int bytes);

#ifdef __cplusplus
}
#endif

#endif
