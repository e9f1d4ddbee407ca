/* The arithmetic of the cycle counter on given readings: the borrow of the
 * two-word difference, the compensated count and the calibration loop.  Apart
 * from the counter so that it can be checked on chosen readings; header-only,
 * so the clock module exports nothing beyond its interface. */
#ifndef ALLOCRUN_CLOCK_MATH_H
#define ALLOCRUN_CLOCK_MATH_H

#include <stdint.h>
#include <time.h>

/* Cycles from the reading (start_hi, start_lo) to the reading (hi, lo), both
 * words unsigned: the low words subtract modulo 2^32 and borrow one from the
 * high words when they wrap, giving the 64-bit difference modulo 2^64. */
static inline double clock_cycles_between(uint32_t start_hi, uint32_t start_lo, uint32_t hi, uint32_t lo) {
    uint32_t dlo = lo - start_lo;
    uint32_t borrow = lo < start_lo ? 1u : 0u;
    uint32_t dhi = hi - start_hi - borrow;
    return (double)dhi * 4294967296.0 + (double)dlo;
}

/* A plain count less cyc_per_tick for each of the ticks that passed. */
static inline double clock_compensated(double cycles, clock_t ticks, double cyc_per_tick) {
    return cycles - (double)ticks * cyc_per_tick;
}

/* The calibration ends after this many advances of the user-time clock. */
#define CLOCK_CALIBRATION_EVENTS 100
/* Counter steps shorter than this are not compared with the tick clock. */
#define CLOCK_CALIBRATION_MIN_STEP 1000.0
/* A per-tick figure counts only above this many cycles. */
#define CLOCK_CALIBRATION_MIN_PER_TICK 3000.0

typedef double (*clock_cycle_reader)(void *ctx);
typedef clock_t (*clock_tick_reader)(void *ctx);

/* The calibration loop from the first tick reading oldc and the first counter
 * reading oldt: keeps the smallest per-tick figure above the minimum seen over
 * the tick events (the cycles of the last step of at least the minimum step,
 * over the ticks the clock advanced) and returns it, or cyc_per_tick unchanged
 * when no figure qualified. */
static inline double clock_calibrate_from(double cyc_per_tick, clock_t oldc, double oldt,
                                          clock_cycle_reader read_cycles, clock_tick_reader read_ticks, void *ctx) {
    int events = 0;
    while (events < CLOCK_CALIBRATION_EVENTS) {
        double newt = read_cycles(ctx);
        if (newt - oldt < CLOCK_CALIBRATION_MIN_STEP) continue;
        clock_t newc = read_ticks(ctx);
        if (newc > oldc) {
            double per_tick = (newt - oldt) / (double)(newc - oldc);
            if (per_tick > CLOCK_CALIBRATION_MIN_PER_TICK && (cyc_per_tick == 0.0 || per_tick < cyc_per_tick))
                cyc_per_tick = per_tick;
            events++;
            oldc = newc;
        }
        oldt = newt;
    }
    return cyc_per_tick;
}

#endif
