// The cycle counter's arithmetic on given readings: the borrow of the
// two-word difference, the compensated count and the calibration loop on
// scripted counter and tick readings.
#include <gtest/gtest.h>

#include <vector>

#include "timing/clock_math.h"

namespace {

struct Reading {
    uint32_t hi, lo;
};

struct DifferenceCase {
    const char *what;
    Reading start, end;
    double cycles;
};

TEST(ClockMath, CyclesBetweenTwoReadings) {
    const DifferenceCase cases[] = {
        {"equal readings", {7, 123}, {7, 123}, 0.0},
        {"low word only", {7, 100}, {7, 350}, 250.0},
        {"borrow from the high word", {0, 0xFFFFFFF0u}, {1, 16}, 32.0},
        {"borrow leaves the high difference one less", {1, 10}, {3, 5}, 8589934587.0},  // 2^33 - 5
        {"later reading below the start", {5, 100}, {5, 50}, 18446744073709551566.0},   // 2^64 - 50
    };
    for (const DifferenceCase &c : cases)
        EXPECT_EQ(clock_cycles_between(c.start.hi, c.start.lo, c.end.hi, c.end.lo), c.cycles) << c.what;
}

TEST(ClockMath, CompensatedCount) {
    EXPECT_EQ(clock_compensated(12345.0, 0, 0.0), 12345.0);     // not calibrated
    EXPECT_EQ(clock_compensated(12345.0, 0, 4000.0), 12345.0);  // no tick passed
    EXPECT_EQ(clock_compensated(12345.0, 2, 4000.0), 4345.0);   // two ticks
    EXPECT_EQ(clock_compensated(100.0, 2, 5000.0), -9900.0);    // can go negative
}

// Counter and tick readings that advance by cycling tables of steps.
struct Script {
    std::vector<double> cycle_steps;
    std::vector<clock_t> tick_steps;
    double cycles = 0.0;
    clock_t ticks = 0;
    size_t cycle_reads = 0, tick_reads = 0;
};

double scripted_cycles(void *ctx) {
    Script *s = static_cast<Script *>(ctx);
    s->cycles += s->cycle_steps[s->cycle_reads++ % s->cycle_steps.size()];
    return s->cycles;
}

clock_t scripted_ticks(void *ctx) {
    Script *s = static_cast<Script *>(ctx);
    s->ticks += s->tick_steps[s->tick_reads++ % s->tick_steps.size()];
    return s->ticks;
}

struct CalibrationCase {
    const char *what;
    std::vector<double> cycle_steps;
    std::vector<clock_t> tick_steps;
    double cyc_per_tick;
    size_t cycle_reads, tick_reads;
};

TEST(ClockMath, CalibrationOnScriptedReadings) {
    const CalibrationCase cases[] = {
        {"a steady 5000 cycles per tick", {5000}, {1}, 5000.0, 100, 100},
        // Steps under 1000 cycles are not compared with the tick clock; 1200 per tick never qualifies.
        {"short steps skipped, no figure above 3000", {400}, {1}, 0.0, 300, 100},
        // The figure is the last step over the ticks since the previous advance, not the
        // cycles since that advance (which would be 6000 here).
        {"steps without a tick still move oldt", {2000}, {0, 0, 1}, 0.0, 300, 300},
        // 3000 exactly does not count; several ticks divide the step; 2500 is too small.
        {"smallest figure above 3000 wins", {8000, 12000, 14000, 2500}, {1, 4, 4, 1}, 3500.0, 100, 100},
    };
    for (const CalibrationCase &c : cases) {
        Script s;
        s.cycle_steps = c.cycle_steps;
        s.tick_steps = c.tick_steps;
        double got = clock_calibrate_from(0.0, 0, 0.0, scripted_cycles, scripted_ticks, &s);
        EXPECT_EQ(got, c.cyc_per_tick) << c.what;
        EXPECT_EQ(s.cycle_reads, c.cycle_reads) << c.what;
        EXPECT_EQ(s.tick_reads, c.tick_reads) << c.what;
    }
}

}  // namespace
