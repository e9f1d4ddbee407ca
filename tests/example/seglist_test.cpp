// The example allocator under seeded random sequences of malloc, free and
// realloc: after every call the heap checker walks all blocks and lists, and
// every payload carries a fill derived from its id that is verified whenever
// the block is freed or reallocated (and over all live blocks now and then).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "driver/mm.h"
#include "examples/seglist.h"
#include "heap/memlib.h"

namespace {

struct live_block {
    unsigned char *p = nullptr;
    size_t size = 0;
};

unsigned char fill_byte(unsigned id, size_t i) { return static_cast<unsigned char>(id * 131u + i * 7u + 1u); }

void fill(const live_block &b, unsigned id) {
    for (size_t i = 0; i < b.size; i++) b.p[i] = fill_byte(id, i);
}

// Index of the first byte of b's first n bytes that lost its fill, or -1.
long first_lost(const live_block &b, unsigned id, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (b.p[i] != fill_byte(id, i)) return static_cast<long>(i);
    return -1;
}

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

// Placement rules the driver checks: 8-aligned, inside the heap, no overlap.
::testing::AssertionResult placed_well(const std::map<uintptr_t, uintptr_t> &spans, const unsigned char *p,
                                       size_t size) {
    auto lo = reinterpret_cast<uintptr_t>(p), hi = lo + size - 1;
    if (lo % 8) return ::testing::AssertionFailure() << "payload not 8-aligned";
    if (lo < reinterpret_cast<uintptr_t>(mem_heap_lo()) || hi > reinterpret_cast<uintptr_t>(mem_heap_hi()))
        return ::testing::AssertionFailure() << "payload outside the heap";
    auto after = spans.lower_bound(lo);
    if (after != spans.end() && after->first <= hi) return ::testing::AssertionFailure() << "overlaps a payload above";
    if (after != spans.begin() && std::prev(after)->second >= lo)
        return ::testing::AssertionFailure() << "overlaps a payload below";
    return ::testing::AssertionSuccess();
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

TEST_P(RandomSequence, HeapStaysSoundAndPayloadsKeepTheirBytes) {
    const sequence_shape shape = GetParam();
    std::mt19937 rng(shape.seed);
    auto pick_size = [&] {
        size_t max = rng() % 8 == 0 ? shape.max_large : shape.max_small;
        return 1 + rng() % max;
    };
    for (int round = 0; round < 2; round++) {  // the second round checks that mm_init forgot the first
        fresh_heap();
        ASSERT_TRUE(heap_sound());
        EXPECT_EQ(heap_report().blocks, 0u);
        std::vector<live_block> blocks;
        std::vector<unsigned> ids;
        std::map<uintptr_t, uintptr_t> spans;  // live payloads: lo -> hi
        unsigned next_id = 0;
        for (int op = 0; op < shape.ops; op++) {
            unsigned roll = rng() % 100;
            bool grow = blocks.size() < 8 || roll < 45;
            if (grow) {
                live_block b;
                b.size = pick_size();
                b.p = static_cast<unsigned char *>(mm_malloc(b.size));
                ASSERT_NE(b.p, nullptr) << "op " << op;
                ASSERT_TRUE(placed_well(spans, b.p, b.size)) << "op " << op;
                spans[reinterpret_cast<uintptr_t>(b.p)] = reinterpret_cast<uintptr_t>(b.p) + b.size - 1;
                fill(b, next_id);
                blocks.push_back(b);
                ids.push_back(next_id++);
            } else {
                size_t k = rng() % blocks.size();
                live_block &b = blocks[k];
                spans.erase(reinterpret_cast<uintptr_t>(b.p));
                if (static_cast<int>(roll % 50) < shape.realloc_percent / 2) {
                    size_t size = rng() % 2 ? pick_size() : b.size + 1 + rng() % 64;
                    auto *p = static_cast<unsigned char *>(mm_realloc(b.p, size));
                    ASSERT_NE(p, nullptr) << "op " << op;
                    ASSERT_TRUE(placed_well(spans, p, size)) << "op " << op;
                    live_block moved{p, size};
                    ASSERT_EQ(first_lost(moved, ids[k], std::min(size, b.size)), -1) << "realloc lost bytes, op " << op;
                    b = moved;
                    fill(b, ids[k]);
                    spans[reinterpret_cast<uintptr_t>(b.p)] = reinterpret_cast<uintptr_t>(b.p) + b.size - 1;
                } else {
                    ASSERT_EQ(first_lost(b, ids[k], b.size), -1) << "block lost bytes before free, op " << op;
                    mm_free(b.p);
                    blocks[k] = blocks.back();
                    ids[k] = ids.back();
                    blocks.pop_back();
                    ids.pop_back();
                }
            }
            ASSERT_TRUE(heap_sound()) << "after op " << op;
            if (op % 256 == 0) {
                for (size_t k = 0; k < blocks.size(); k++)
                    ASSERT_EQ(first_lost(blocks[k], ids[k], blocks[k].size), -1) << "op " << op;
            }
        }
        for (size_t k = 0; k < blocks.size(); k++) {
            ASSERT_EQ(first_lost(blocks[k], ids[k], blocks[k].size), -1);
            mm_free(blocks[k].p);
            ASSERT_TRUE(heap_sound());
        }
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
