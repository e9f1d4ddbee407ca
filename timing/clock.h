/* The cycle counter: plain counts between a start and a reading of the
 * processor's time-stamp counter, counts compensated for the user-time clock
 * ticks that passed, and an estimate of the clock rate. */
#ifndef ALLOCRUN_CLOCK_H
#define ALLOCRUN_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The raw counter as a high and a low 32-bit word.  On x86 (32- and 64-bit)
 * this is the time-stamp counter (RDTSC); elsewhere the nanoseconds of the
 * finest monotonic clock (CLOCK_MONOTONIC_RAW where it exists). */
void access_counter(uint32_t *hi, uint32_t *lo);

/* Record the start reading.  Every start below (and ovhd, mhz_full)
 * overwrites the one start reading that get_counter counts from. */
void start_counter(void);
/* Cycles since the latest start reading: the 64-bit difference modulo 2^64,
 * so never negative. */
double get_counter(void);

/* Cycles that an empty start/read pair counts (the second of two pairs). */
double ovhd(void);

/* Clock rate in MHz from the cycles counted across a sleep of sleeptime
 * seconds; with verbose non-zero also the line
 * "Processor clock rate ~= %.1f MHz" on standard output.  A sleeptime below 1
 * is taken as 1, so the rate is always measured over a real sleep. */
double mhz_full(int verbose, int sleeptime);
/* mhz_full with a sleep of 2 seconds. */
double mhz(int verbose);

/* Start a compensated count.  The first call (and every call until a
 * calibration succeeds) first calibrates the cycles per user-time tick, which
 * keeps the processor busy until the user-time clock has advanced 100 times
 * (about a second at 100 ticks per second). */
void start_comp_counter(void);
/* Cycles since start_comp_counter less the calibrated cycles for every
 * user-time tick that passed meanwhile; can be negative. */
double get_comp_counter(void);

#ifdef __cplusplus
}
#endif

#endif
