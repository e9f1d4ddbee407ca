// Seeded random sequences of allocations, frees and reallocations of varied
// sizes under the shared random workload, with the tree allocator's heap
// checker after every operation.
#include <gtest/gtest.h>

#include <random>

#include "driver/mm.h"
#include "tests/support/capture.h"
#include "tests/support/random_workload.h"
#include "tests/tree/heap_check.h"

namespace {

size_t random_size(std::mt19937 &rng) {
    switch (rng() % 8) {
    case 0: return 1 + rng() % 8;
    case 1:
    case 2:
    case 3: return 1 + rng() % 120;
    case 4:
    case 5: return 100 + rng() % 900;
    case 6: return 1000 + rng() % 5000;
    default: return 8 * (1 + rng() % 16);  // many equal sizes in the tree
    }
}

// Reallocations are mostly small changes, so that the in-place cases get their turn.
size_t tree_size(std::mt19937 &rng, size_t old_size) {
    if (old_size == 0 || rng() % 3 == 0) return random_size(rng);
    size_t grown = old_size + rng() % 96;
    return grown > 48 ? grown - 48 : 1 + rng() % 8;
}

// One seeded run under the heap checker (heights and kept dump included).
std::string run_seeded(unsigned seed, int ops, size_t min_live, size_t max_live) {
    random_workload::shape shape;
    shape.seed = seed;
    shape.ops = ops;
    shape.size = tree_size;
    shape.min_live = min_live;
    shape.max_live = max_live;
    shape.malloc_percent = 50;
    stdout_to_null quiet;
    if (mm_init() != 0) return "mm_init failed";
    return random_workload::run(shape, mm2_test::check_heap);
}

class Mm2Random : public ::testing::TestWithParam<unsigned> {};

TEST_P(Mm2Random, SeededSequencesKeepEveryInvariant) { EXPECT_EQ(run_seeded(GetParam(), 1000, 1, 40), ""); }

INSTANTIATE_TEST_SUITE_P(Seeds, Mm2Random, ::testing::Range(1u, 13u));

// Many more live blocks: free-block trees of over 200 nodes and 10 levels, so
// that removals and rotations also happen far from the leaves, where a kept
// height left behind would show.
class Mm2LargeRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(Mm2LargeRandom, LargeTreesKeepEveryInvariant) { EXPECT_EQ(run_seeded(GetParam(), 4000, 300, 600), ""); }

INSTANTIATE_TEST_SUITE_P(Seeds, Mm2LargeRandom, ::testing::Range(101u, 104u));

}  // namespace
