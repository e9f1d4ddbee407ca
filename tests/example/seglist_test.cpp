// The example allocator under the shared seeded random workload, its heap
// checker walking all blocks and lists after every call; then reallocation
// in place, the region it uses, and requests beyond the heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
        // Everything freed: no block is left in use; the free ones are merged
        // (the checker holds that no two are neighbours), except the quick
        // blocks, which stay as they are until the next flush.
        seglist_report r = heap_report();
        EXPECT_EQ(r.blocks, r.free_blocks + r.quick_blocks);
        EXPECT_LE(r.free_blocks, r.quick_blocks + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomSequence,
                         ::testing::Values(sequence_shape{"small", 1, 6000, 64, 256, 20},
                                           sequence_shape{"mixed", 2, 5000, 512, 20000, 30},
                                           sequence_shape{"realloc_heavy", 3, 4000, 200, 5000, 90},
                                           sequence_shape{"large", 4, 1500, 4000, 300000, 20}),
                         [](const auto &info) { return std::string(info.param.name); });

// Reallocations that have room stay where they are.  The blocks are larger
// than the quick lists take, so that the freed neighbour is free at once.
TEST(Realloc, ResizesInPlaceWhenThereIsRoom) {
    fresh_heap();
    auto *a = static_cast<unsigned char *>(mm_malloc(600));
    auto *b = static_cast<unsigned char *>(mm_malloc(600));
    auto *c = static_cast<unsigned char *>(mm_malloc(600));
    std::memset(a, 'a', 600);
    EXPECT_EQ(mm_realloc(a, 40), a) << "shrinking";
    EXPECT_TRUE(heap_sound());
    mm_free(b);
    EXPECT_EQ(mm_realloc(a, 1100), a) << "growing into the freed neighbour";
    EXPECT_TRUE(heap_sound());
    size_t heap = mem_heapsize();
    EXPECT_EQ(mm_realloc(c, 100000), c) << "growing the last block at the heap's end";
    EXPECT_TRUE(heap_sound());
    EXPECT_LE(mem_heapsize(), heap + 100000) << "the heap grows by what is missing, not more";
    for (int i = 0; i < 40; i++) EXPECT_EQ(a[i], 'a');
    auto *s = static_cast<unsigned char *>(mm_malloc(10));
    mm_malloc(10);  // s is not the last block
    EXPECT_EQ(mm_realloc(s, 16), s) << "a small block has room to grow by a few bytes";
}

// A freed small block is handed out again for its size, and the quick
// blocks are merged before the heap grows.
TEST(QuickLists, ReuseFreedSizesAndMergeBeforeTheHeapGrows) {
    fresh_heap();
    std::vector<void *> small;
    for (int i = 0; i < 8; i++) small.push_back(mm_malloc(40));
    void *fence = mm_malloc(40);  // keeps the small blocks away from the top
    mm_free(small[3]);
    EXPECT_EQ(mm_malloc(40), small[3]) << "the same size takes the freed block back";
    for (void *p : small) mm_free(p);
    seglist_report r = heap_report();
    EXPECT_EQ(r.quick_blocks, 8u);
    EXPECT_EQ(r.free_bytes, r.top_bytes) << "quick blocks are not merged yet";
    // A request that only the merged blocks could hold without growing the
    // heap: all eight (48 bytes each) merged, and the top.
    size_t heap = mem_heapsize();
    void *big = mm_malloc(8 * 48 - 8);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big, small[0]) << "served from the merged quick blocks";
    EXPECT_EQ(mem_heapsize(), heap) << "the heap did not grow";
    r = heap_report();
    EXPECT_EQ(r.quick_blocks, 0u);
    mm_free(big);
    mm_free(fence);
    r = heap_report();
    EXPECT_EQ(r.blocks, 1u) << "everything merged into the top";
    EXPECT_EQ(r.free_bytes, r.top_bytes);
}

// Quick lists pay only when freed sizes are asked for again; a program that
// frees many small blocks and never asks for their sizes gets most of them
// merged at once, until the heap grows again.
TEST(QuickLists, TurnOffWithoutReuseUntilTheHeapGrows) {
    fresh_heap();
    std::vector<void *> blocks;
    for (int i = 0; i < 400; i++) blocks.push_back(mm_malloc(20 + 8 * (i % 8)));  // blocks of 24 .. 80 bytes
    mm_malloc(40);                                                                // keeps the blocks away from the top
    for (void *p : blocks) mm_free(p);
    seglist_report r = heap_report();
    EXPECT_LT(r.quick_blocks, 100u);
    EXPECT_LE(r.free_blocks, r.quick_blocks + 1) << "the rest merged around them";
    void *p = mm_malloc(100);  // a size none of them had
    unsigned before = heap_report().quick_blocks;
    mm_free(p);
    EXPECT_EQ(heap_report().quick_blocks, before) << "off: freed for real";
    size_t heap = mem_heapsize();
    mm_malloc(1000000);
    ASSERT_GT(mem_heapsize(), heap);
    p = mm_malloc(100);
    before = heap_report().quick_blocks;
    mm_free(p);
    EXPECT_EQ(heap_report().quick_blocks, before + 1) << "on again once the heap has grown";
    EXPECT_EQ(mm_malloc(100), p);
    EXPECT_TRUE(heap_sound());
}

// The checker finds faults laid into a heap by hand: allocated A, free F (on
// its class list), allocated B, quick Q (on a quick list), allocated C, top.
struct heap_fault {
    const char *name;
    const char *problem;                                              // the start of the checker's message
    void (*lay)(uint32_t *a, uint32_t *f, uint32_t *b, uint32_t *q);  // headers of A, F, B, Q
};

uint32_t offset_of(const void *p) {
    return static_cast<uint32_t>(static_cast<const char *>(p) - static_cast<const char *>(mem_heap_lo()));
}

void PrintTo(const heap_fault &f, std::ostream *os) { *os << f.name; }

class CheckerFinds : public ::testing::TestWithParam<heap_fault> {};

TEST_P(CheckerFinds, AFaultLaidByHand) {
    fresh_heap();
    auto header = [](void *payload) { return reinterpret_cast<uint32_t *>(static_cast<char *>(payload) - 4); };
    void *a = mm_malloc(40), *f = mm_malloc(600), *b = mm_malloc(40), *q = mm_malloc(40);
    mm_malloc(40);  // C keeps Q away from the top
    mm_free(f);
    mm_free(q);
    seglist_report r = heap_report();
    ASSERT_EQ(r.quick_blocks, 1u);
    ASSERT_EQ(r.free_blocks - (r.top_bytes ? 1 : 0), 1u);
    GetParam().lay(header(a), header(f), header(b), header(q));
    ASSERT_FALSE(seglist_check(&r));
    EXPECT_EQ(std::string(r.problem).rfind(GetParam().problem, 0), 0u) << r.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckerFinds,
    ::testing::Values(
        heap_fault{"fence", "fence damaged", [](uint32_t *a, uint32_t *, uint32_t *, uint32_t *) { a[-1] = 0; }},
        heap_fault{"stray_bit", "stray header bits", [](uint32_t *a, uint32_t *, uint32_t *, uint32_t *) { *a |= 4; }},
        heap_fault{"prev_free_bit", "PREV_FREE bit wrong",
                   [](uint32_t *, uint32_t *, uint32_t *b, uint32_t *) { *b &= ~2u; }},
        heap_fault{"footer", "footer differs from size",
                   [](uint32_t *, uint32_t *, uint32_t *b, uint32_t *) { b[-1] += 8; }},
        heap_fault{"free_link", "allocated block in a free list",
                   [](uint32_t *a, uint32_t *f, uint32_t *, uint32_t *) { f[2] = offset_of(a); }},
        heap_fault{"quick_link", "quick list too long",
                   [](uint32_t *a, uint32_t *, uint32_t *, uint32_t *q) { q[2] = offset_of(a); }},
        heap_fault{"quick_block_freed", "free block on a quick list",
                   [](uint32_t *, uint32_t *, uint32_t *, uint32_t *q) {
                       // Free by its tags, with its footer and the bit above set
                       // to match, so that only the lists show the fault.
                       uint32_t size = *q & ~7u;
                       *q = size;
                       q[size / 4 - 1] = size;
                       q[size / 4] |= 2;
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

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
