// The latency histogram's buckets and percentiles, on histograms filled by
// hand: each bucket within 1/16 of its values, the percentile the smallest
// value with the asked share of calls at or below it, never above the
// maximum.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/latency.h"

namespace {

latency_histogram filled(std::initializer_list<std::pair<uint64_t, uint64_t>> values) {
    latency_histogram h{};
    for (auto [ticks, times] : values) {
        h.count += times;
        h.buckets[latency_bucket(ticks)] += times;
        if (ticks > h.max) h.max = ticks;
    }
    return h;
}

TEST(histogram, buckets_are_ordered_and_narrow) {
    // Exact below 16; then every value's bucket holds no value 1/8 away.
    for (uint64_t v = 0; v < 16; v++) EXPECT_EQ(latency_bucket(v), static_cast<int>(v));
    int last = 15;
    for (uint64_t v = 16; v < (uint64_t{1} << 40); v += v / 7 + 1) {
        int b = latency_bucket(v);
        EXPECT_GE(b, last) << v;
        EXPECT_LT(b, latency_buckets) << v;
        EXPECT_NE(b, latency_bucket(v + v / 8 + 1)) << v;
        last = b;
    }
    EXPECT_EQ(latency_bucket(~uint64_t{0}), latency_buckets - 1);
}

TEST(histogram, percentiles) {
    struct row {
        double q;
        uint64_t lo, hi;  // where the answer must lie
    };
    // 990 calls of 100 ticks, 9 of 10000, 1 of 1000000.
    latency_histogram h = filled({{100, 990}, {10000, 9}, {1000000, 1}});
    for (row r : {row{0.5, 94, 106}, row{0.99, 94, 106}, row{0.991, 9375, 10625}, row{0.999, 9375, 10625},
                  row{1.0, 1000000, 1000000}}) {
        uint64_t p = latency_percentile(h, r.q);
        EXPECT_GE(p, r.lo) << r.q;
        EXPECT_LE(p, r.hi) << r.q;
    }
    // Never above the maximum: 960 is the lowest value of its bucket.
    latency_histogram one = filled({{960, 1}});
    EXPECT_EQ(latency_percentile(one, 0.5), 960u);
    EXPECT_EQ(latency_percentile(latency_histogram{}, 0.5), 0u);
}

}  // namespace
