// The example allocator under seeded random sequences of malloc, free and
// realloc: after every call the heap checker walks all blocks and lists, and
// every payload carries a fill derived from its id that is verified whenever
// the block is freed or reallocated (and over all live blocks now and then).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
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
        // Everything freed: no block is left in use; the free ones are merged
        // (the checker holds that no two are neighbours), except the quick
        // blocks, which stay as they are until the next flush.
        seglist_report r = heap_report();
        EXPECT_EQ(r.blocks, r.free_blocks + r.quick_blocks);
        EXPECT_LE(r.free_blocks, r.quick_blocks + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomSequence,
    ::testing::Values(sequence_shape{"small", 1, 6000, 64, 256, 20}, sequence_shape{"mixed", 2, 5000, 512, 20000, 30},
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
    mm_malloc(40);  // keeps the blocks away from the top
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
    const char *problem;  // the start of the checker's message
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
        heap_fault{"prev_free_bit", "PREV_FREE bit wrong", [](uint32_t *, uint32_t *, uint32_t *b, uint32_t *) { *b &= ~2u; }},
        heap_fault{"footer", "footer differs from size", [](uint32_t *, uint32_t *, uint32_t *b, uint32_t *) { b[-1] += 8; }},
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
