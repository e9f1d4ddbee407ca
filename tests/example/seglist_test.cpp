// The example allocator under the shared seeded random workload, its heap
// checker walking all blocks and lists after every call; then reallocation
// in place, the region it uses, and requests beyond the heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "driver/mm.h"
#include "examples/seglist.h"
#include "heap/memlib.h"
#include "tests/support/random_workload.h"

namespace {

::testing::AssertionResult heap_sound() {
    seglist_report r;
    if (seglist_check(&r)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.problem;
}

seglist_report heap_report() {
    seglist_report r;
    EXPECT_TRUE(seglist_check(&r)) << r.problem;
    return r;
}

// An empty heap and a freshly initialized allocator, as the driver gives it.
void fresh_heap() {
    if (mem_heap_lo() != nullptr) mem_reset_brk();
    ASSERT_GE(mm_init(), 0);
}

struct sequence_shape {
    const char *name;
    unsigned seed;
    int ops;
    size_t max_small, max_large;  // sizes: mostly up to max_small, sometimes up to max_large
    int realloc_percent;
};

void PrintTo(const sequence_shape &s, std::ostream *os) { *os << s.name; }

class RandomSequence : public ::testing::TestWithParam<sequence_shape> {};

// The heap checker for the shared random workload.
std::string seglist_problem() {
    seglist_report r;
    return seglist_check(&r) ? "" : r.problem;
}

TEST_P(RandomSequence, HeapStaysSoundAndPayloadsKeepTheirBytes) {
    const sequence_shape shape = GetParam();
    random_workload::shape workload;
    workload.ops = shape.ops;
    workload.size = [&shape](std::mt19937 &rng, size_t old_size) {
        if (old_size && rng() % 2) return old_size + 1 + rng() % 64;
        size_t max = rng() % 8 == 0 ? shape.max_large : shape.max_small;
        return 1 + rng() % max;
    };
    workload.min_live = 8;
    workload.max_live = SIZE_MAX;
    workload.malloc_percent = 45;
    workload.realloc_percent = static_cast<unsigned>(shape.realloc_percent);
    workload.free_all_at_end = true;
    for (unsigned round = 0; round < 2; round++) {  // the second round checks that mm_init forgot the first
        workload.seed = shape.seed + 100 * round;
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        ASSERT_TRUE(heap_sound());
        EXPECT_EQ(heap_report().blocks, 0u);
        EXPECT_EQ(random_workload::run(workload, seglist_problem), "");
        // Everything freed: immediate coalescing leaves one free block.
        seglist_report r = heap_report();
        EXPECT_EQ(r.blocks, 1u);
        EXPECT_EQ(r.free_blocks, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomSequence,
    ::testing::Values(sequence_shape{"small", 1, 6000, 64, 256, 20}, sequence_shape{"mixed", 2, 5000, 512, 20000, 30},
                      sequence_shape{"realloc_heavy", 3, 4000, 200, 5000, 90},
                      sequence_shape{"large", 4, 1500, 4000, 300000, 20}),
    [](const auto &info) { return std::string(info.param.name); });

// Reallocations that have room stay where they are.
TEST(Realloc, ResizesInPlaceWhenThereIsRoom) {
    fresh_heap();
    auto *a = static_cast<unsigned char *>(mm_malloc(100));
    auto *b = static_cast<unsigned char *>(mm_malloc(100));
    auto *c = static_cast<unsigned char *>(mm_malloc(100));
    std::memset(a, 'a', 100);
    EXPECT_EQ(mm_realloc(a, 40), a) << "shrinking";
    EXPECT_TRUE(heap_sound());
    mm_free(b);
    EXPECT_EQ(mm_realloc(a, 200), a) << "growing into the freed neighbour";
    EXPECT_TRUE(heap_sound());
    size_t heap = mem_heapsize();
    EXPECT_EQ(mm_realloc(c, 100000), c) << "growing the last block at the heap's end";
    EXPECT_TRUE(heap_sound());
    EXPECT_LE(mem_heapsize(), heap + 100000) << "the heap grows by what is missing, not more";
    for (int i = 0; i < 40; i++) EXPECT_EQ(a[i], 'a');
}

TEST(Init, UsesTheRegionThatExistsAndObtainsOneOtherwise) {
    if (mem_heap_lo() == nullptr) {
        ASSERT_GE(mm_init(), 0);
        EXPECT_NE(mem_heap_lo(), nullptr);
    }
    mem_deinit();
    mem_init();  // as the driver does before its first replay
    void *region = mem_heap_lo();
    mem_reset_brk();
    ASSERT_GE(mm_init(), 0);
    EXPECT_EQ(mem_heap_lo(), region);
    void *p = mm_malloc(24);
    EXPECT_GE(p, region);
    EXPECT_TRUE(heap_sound());
}

TEST(Failure, RequestsBeyondTheHeapReturnNull) {
    fresh_heap();
    EXPECT_EQ(mm_malloc(MEM_HEAP_CAPACITY), nullptr);
    EXPECT_EQ(mm_malloc(SIZE_MAX - 4), nullptr);
    void *p = mm_malloc(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mm_realloc(p, MEM_HEAP_CAPACITY), nullptr);
    EXPECT_TRUE(heap_sound());
    EXPECT_NE(mm_malloc(1000), nullptr) << "a failed request leaves the allocator usable";
    EXPECT_TRUE(heap_sound());
}

}  // namespace
