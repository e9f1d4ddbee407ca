// The clock and fcyc modules as the programs link them, on the real counter:
// settings outside their domain stay safe, and the counts are wired up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <sys/times.h>

#include "tests/support/capture.h"
#include "timing/clock.h"
#include "timing/fcyc.h"

namespace {

struct Calls {
    int count = 0;
};

void count_call(void *arg) { static_cast<Calls *>(arg)->count++; }

// Each test starts from the initial settings and leaves them so.
class Fcyc : public ::testing::Test {
protected:
    void SetUp() override { initial_settings(); }
    void TearDown() override { initial_settings(); }
    static void initial_settings() {
        set_fcyc_k(3);
        set_fcyc_maxsamples(20);
        set_fcyc_epsilon(0.01);
        set_fcyc_compensate(0);
        set_fcyc_clear_cache(0);
        set_fcyc_cache_size(524288);
        set_fcyc_cache_block(32);
    }
};

TEST_F(Fcyc, KBelowOneTakesOneSample) {
    for (int k : {0, -4}) {
        set_fcyc_k(k);
        Calls calls;
        EXPECT_GE(fcyc(count_call, &calls), 0.0);
        EXPECT_EQ(calls.count, 1) << "K = " << k;  // a plain count is never negative: converged
    }
}

TEST_F(Fcyc, FlushWithBlockBelowFourEnds) {
    set_fcyc_clear_cache(1);
    set_fcyc_maxsamples(2);
    set_fcyc_epsilon(-1.0);  // never converges: exactly maxsamples flushed samples
    for (int block : {0, 2, -32}) {
        set_fcyc_cache_block(block);
        set_fcyc_cache_size(4096 + block);  // a fresh buffer, not a multiple of 4 for some
        Calls calls;
        fcyc(count_call, &calls);
        EXPECT_EQ(calls.count, 2) << "block " << block;
    }
}

// A counter that moves: counts grow from a start, and keep growing.  The
// spin is bounded (by the wall clock) so that a counter that never moves
// fails instead of hanging.
TEST(Clock, CountsGrowFromTheStart) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto count_above = [&](double floor) {
        double count = get_counter();
        while (count <= floor && std::chrono::steady_clock::now() < deadline) count = get_counter();
        return count;
    };
    start_counter();
    double first = count_above(0.0);
    EXPECT_GT(first, 0.0) << "the counter did not move";
    double second = count_above(first);
    EXPECT_GT(second, first) << "the count did not grow";
    EXPECT_LT(second, 1e15);  // far below a wrapped difference near 2^64
    EXPECT_GE(ovhd(), 0.0);
}

TEST(Clock, RateFromASleepOfAtLeastOneSecond) {
    double rate = 0;
    std::string line = stdout_of([&] { rate = mhz_full(1, 0); });  // a sleeptime below 1 sleeps 1 second
    EXPECT_GT(rate, 1.0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Processor clock rate ~= %.1f MHz\n", rate);
    EXPECT_EQ(line, expected);
}

clock_t user_ticks() {
    struct tms t;
    times(&t);
    return t.tms_utime;
}

// The one test that calibrates for real (about a second of processor time,
// two where no calibration step qualifies).  Whether a step qualifies depends
// on the machine and its load, so both outcomes are checked: a calibrated
// counter starts at once from then on, an uncalibrated one calibrates again
// at its next start.
TEST(Clock, CompensatedCounterCalibratesOnce) {
    start_comp_counter();
    // Calibrated or not?  Within a compensated count over two user-time
    // ticks, a calibrated counter subtracts more than 3000 cycles per tick;
    // an uncalibrated one subtracts nothing.
    clock_t t0 = user_ticks();
    while (user_ticks() - t0 < 2) {}
    double compensated = get_comp_counter();
    double plain = get_counter();
    bool calibrated = plain - compensated > 6000.0;
    clock_t before = user_ticks();
    start_comp_counter();
    get_comp_counter();
    clock_t spent = user_ticks() - before;
    if (calibrated) EXPECT_LE(spent, 1) << "a calibrated counter must start at once";
    else  // a calibration waits for 100 advances of the user-time clock
        EXPECT_GE(spent, 100) << "an uncalibrated counter must calibrate again";
}

}  // namespace
