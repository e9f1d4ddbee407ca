// The K-best bookkeeping on given samples: which samples are kept and in
// what order, when the K agree, and how many words a flush reads.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "timing/fcyc_kbest.h"

namespace {

struct Kept {
    std::vector<double> values;
    fcyc_samples s;
    explicit Kept(int k) : values(k, 0.0), s{values.data(), k, 0} {}
    Kept &add(double x) {
        fcyc_add_sample(&s, x);
        return *this;
    }
    bool converged(double epsilon = 0.01) const { return fcyc_has_converged(&s, epsilon) != 0; }
};

TEST(FcycKbest, ExampleSamplesConvergeOnTheFifth) {
    Kept kept(3);
    kept.add(100).add(200);
    EXPECT_FALSE(kept.converged());  // fewer than K samples
    kept.add(300);
    EXPECT_EQ(kept.values, (std::vector<double>{100, 200, 300}));
    EXPECT_FALSE(kept.converged());
    kept.add(101);
    EXPECT_EQ(kept.values, (std::vector<double>{100, 101, 200}));
    EXPECT_FALSE(kept.converged());
    kept.add(100);
    EXPECT_EQ(kept.values, (std::vector<double>{100, 100, 101}));
    EXPECT_TRUE(kept.converged());  // 1.01 x 100 >= 101: equality counts
    EXPECT_EQ(kept.s.count, 5);
}

TEST(FcycKbest, TiesAreDroppedAndKeepTheirOrder) {
    Kept kept(3);
    kept.add(5).add(7).add(9).add(9);  // equal to the largest kept: dropped, still counted
    EXPECT_EQ(kept.values, (std::vector<double>{5, 7, 9}));
    EXPECT_EQ(kept.s.count, 4);
    kept.add(12);  // larger: dropped
    EXPECT_EQ(kept.values, (std::vector<double>{5, 7, 9}));
    EXPECT_EQ(kept.s.count, 5);

    // -0.0 and 0.0 compare equal; their signs show that equal samples are not
    // swapped, and that one equal to the largest kept does not replace it.
    Kept zeros(2);
    zeros.add(-0.0).add(0.0).add(-0.0);
    EXPECT_TRUE(std::signbit(zeros.values[0]));
    EXPECT_FALSE(std::signbit(zeros.values[1]));
    EXPECT_EQ(zeros.s.count, 3);
}

TEST(FcycKbest, ConvergenceTest) {
    EXPECT_TRUE(Kept(1).add(40).converged());                      // K = 1: the first sample
    EXPECT_TRUE(Kept(3).add(250).add(250).add(250).converged());   // three equal samples
    EXPECT_FALSE(Kept(3).add(100).add(100).add(102).converged());  // 2% apart
    EXPECT_TRUE(Kept(3).add(100).add(100).add(102).converged(0.02));
    // A negative smallest sample with a positive epsilon never converges.
    EXPECT_FALSE(Kept(1).add(-5).converged());
    EXPECT_FALSE(Kept(2).add(-5).add(-5).converged());
    EXPECT_TRUE(Kept(2).add(-5).add(-5).converged(0.0));
}

TEST(FcycKbest, KBelowOneMeasuresAsOne) {
    EXPECT_EQ(fcyc_effective_k(-3), 1);
    EXPECT_EQ(fcyc_effective_k(0), 1);
    EXPECT_EQ(fcyc_effective_k(1), 1);
    EXPECT_EQ(fcyc_effective_k(5), 5);
}

struct FlushCase {
    int bytes, block;
    uint32_t reads;
};

TEST(FcycKbest, FlushReadsOneWordPerBlock) {
    const FlushCase cases[] = {
        {524288, 32, 16384},  // the initial settings
        {10, 4, 2},           // the partial last word stays unread
        {64, 6, 16},          // a block acts as the next lower multiple of 4
        {64, 64, 1},         {64, 65, 1}, {0, 32, 0},
        {64, 0, 16},         {64, 3, 16}, {64, -8, 16},  // below 4: every word, and the flush ends
    };
    std::vector<uint32_t> ones(524288 / 4, 1u);
    for (const FlushCase &c : cases)
        EXPECT_EQ(fcyc_flush_sum(ones.data(), c.bytes, c.block, 0), c.reads) << c.bytes << " bytes, block " << c.block;
    EXPECT_EQ(fcyc_flush_sum(ones.data(), 8, 4, 0xFFFFFFFFu), 1u);  // the sum wraps modulo 2^32
}

}  // namespace
