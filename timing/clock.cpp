// The cycle counter over the time-stamp counter, its compensation for the
// user-time clock and the clock-rate estimate.  C linkage and no C++ runtime,
// like the other timing modules.
#include "timing/clock.h"

#include <cstdio>
#include <sys/times.h>
#include <unistd.h>

// The time-stamp counter on x86; ALLOCRUN_CLOCK_NO_TSC selects the monotonic
// clock there too (to build and check the path of other processors).
#if (defined(__i386__) || defined(__x86_64__)) && !defined(ALLOCRUN_CLOCK_NO_TSC)
#define ALLOCRUN_CLOCK_TSC 1
#else
#include <time.h>
#endif

#include "timing/clock_math.h"

namespace {

// The start reading that get_counter counts from, shared by every kind of count.
uint32_t cyc_hi = 0;
uint32_t cyc_lo = 0;
// Cycles subtracted per user-time tick; 0.0 until a calibration succeeds.
double cyc_per_tick = 0.0;
// User-time ticks when the compensated count started.
clock_t start_tick = 0;

// The user-time field of times(): processor time of this process, in ticks.
clock_t user_ticks() {
    struct tms t;
    times(&t);
    return t.tms_utime;
}

double read_cycles(void *) { return get_counter(); }
clock_t read_ticks(void *) { return user_ticks(); }

// Sets cyc_per_tick from 100 advances of the user-time clock, if any step qualifies.
void calibrate() {
    clock_t oldc = user_ticks();
    start_counter();
    double oldt = get_counter();
    cyc_per_tick = clock_calibrate_from(cyc_per_tick, oldc, oldt, read_cycles, read_ticks, nullptr);
}

}  // namespace

extern "C" void access_counter(uint32_t *hi, uint32_t *lo) {
#ifdef ALLOCRUN_CLOCK_TSC
    uint32_t h, l;
    __asm__ volatile("rdtsc" : "=d"(h), "=a"(l));
    *hi = h;
    *lo = l;
#else
    // No time-stamp counter: nanoseconds of the finest monotonic clock stand in for cycles.
    struct timespec now;
#ifdef CLOCK_MONOTONIC_RAW
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    uint64_t ns = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
    *hi = (uint32_t)(ns >> 32);
    *lo = (uint32_t)ns;
#endif
}

extern "C" void start_counter(void) { access_counter(&cyc_hi, &cyc_lo); }

extern "C" double get_counter(void) {
    uint32_t hi, lo;
    access_counter(&hi, &lo);
    return clock_cycles_between(cyc_hi, cyc_lo, hi, lo);
}

extern "C" double ovhd(void) {
    double count = 0.0;
    for (int i = 0; i < 2; i++) {
        start_counter();
        count = get_counter();
    }
    return count;
}

extern "C" double mhz_full(int verbose, int sleeptime) {
    if (sleeptime < 1) sleeptime = 1;
    start_counter();
    sleep((unsigned)sleeptime);
    double rate = get_counter() / (sleeptime * 1e6);
    if (verbose) std::printf("Processor clock rate ~= %.1f MHz\n", rate);
    return rate;
}

extern "C" double mhz(int verbose) { return mhz_full(verbose, 2); }

extern "C" void start_comp_counter(void) {
    if (cyc_per_tick == 0.0) calibrate();
    start_tick = user_ticks();
    start_counter();
}

extern "C" double get_comp_counter(void) {
    double cycles = get_counter();
    clock_t ticks = user_ticks() - start_tick;
    return clock_compensated(cycles, ticks, cyc_per_tick);
}
