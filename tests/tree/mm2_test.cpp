// The tree allocator on the simulated heap: heap setup, allocation, release
// and reallocation, checked by address (offsets from the heap start, with the
// machine's page size S), by exact trace output and with the heap checker.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "allocators/mm2_layout.h"
#include "driver/mm.h"
#include "support/output.h"
#include "tests/support/heap_peek.h"
#include "tests/support/capture.h"
#include "tests/tree/heap_check.h"

using namespace mm2;

namespace {

// Exercises the allocator on a heap that is initialized again before each test, so the first block
// starts at offset 8 and its payload at 40. Tests call the allocator through wrappers that capture
// its trace output, then compare offsets, header fields and raw words with values worked out from
// the page size S. Most of the arithmetic rests on 40 bytes of overhead per block, a 32-byte
// header and an 8-byte footer. Many tests end by running the heap checker, which covers the links
// and tree state that the explicit expectations leave out.
class Mm2 : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT inside a helper returns only from that helper; this wrapper makes its failure
        // end the set-up as well.
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        S = static_cast<uint32_t>(mem_pagesize());
    }

    // An emptied heap and a freshly initialized allocator, its output dropped.
    static void fresh_heap() {
        int rc = -1;
        stdout_of([&] { rc = mm_init(); });
        ASSERT_EQ(rc, 0);
    }

    static char *lo() { return static_cast<char *>(mem_heap_lo()); }
    static uint32_t at(const void *p) { return static_cast<uint32_t>(static_cast<const char *>(p) - lo()); }
    static metadata_block *hdr(uint32_t off) { return block_at_addr(lo() + off); }
    static uint32_t word(uint32_t off) { return *word_at(lo() + off); }

    static void *quiet_malloc(size_t n) {
        void *p = nullptr;
        stdout_of([&] { p = mm_malloc(n); });
        return p;
    }
    static void quiet_free(void *p) {
        stdout_of([&] { mm_free(p); });
    }
    static void *quiet_realloc(void *p, size_t n) {
        void *q = nullptr;
        stdout_of([&] { q = mm_realloc(p, n); });
        return q;
    }
    // The footer directly follows the payload, so it is read at the header's offset plus
    // HEADER_SIZE plus size.
    static void expect_free_block(uint32_t off, uint32_t size) {
        SCOPED_TRACE("free block at " + std::to_string(off));
        EXPECT_EQ(hdr(off)->is_free, MM_TRUE);
        EXPECT_EQ(hdr(off)->size, size);
        EXPECT_EQ(word(off + HEADER_SIZE + size), size);
    }
    static void expect_only_free_block(uint32_t off, uint32_t size) {
        expect_free_block(off, size);
        // Offset 0 means an empty tree, so the test must stop here before the root node is read.
        ASSERT_NE(root->tree_root, 0u);
        EXPECT_EQ(block_of(node_at(root->tree_root)), hdr(off));
        EXPECT_EQ(node_at(root->tree_root)->left | node_at(root->tree_root)->right, 0u);
    }
    static void expect_sound() { EXPECT_EQ(mm2_test::check_heap(), ""); }

    uint32_t S = 0;
};

// ---- Heap setup ----

TEST_F(Mm2, InitLaysOutOneFreeBlockOnOnePage) {
    EXPECT_EQ(mem_heapsize(), S);
    // The page loses 8 bytes before the block, 32 for the header and 8 for the footer. The footer
    // falls at 8 + 32 + (S - 48) = S - 8, the same word as the end word checked next.
    expect_only_free_block(8, S - 48);
    EXPECT_EQ(word(S - 8), S - 48);
    EXPECT_EQ(hdr(8)->prev_block | hdr(8)->next_block, 0u);
    expect_sound();
}

TEST_F(Mm2, ReinitKeepsTheRegionAndForgetsBlocks) {
    char *before = lo();
    quiet_malloc(100);
    // Forces the heap to grow, so that the later size check shows the extra pages are given back.
    quiet_malloc(3 * S);
    ASSERT_NO_FATAL_FAILURE(fresh_heap());
    EXPECT_EQ(lo(), before);
    EXPECT_EQ(mem_heapsize(), S);
    EXPECT_EQ(at(quiet_malloc(8)), 40u);
    expect_sound();
}

TEST_F(Mm2, GrowthRequestsWholePages) {
    // The growth has to hold the request plus 80 bytes, the overhead of two blocks. S - 80 fills
    // one page exactly, while S - 72 needs S + 8 bytes and so two pages.
    const struct {
        uint32_t asize;
        uint32_t pages;
    } cases[] = {{8, 1}, {S - 80, 1}, {S - 72, 2}};
    for (auto c : cases) {
        size_t before = mem_heapsize();
        char *p = nullptr;
        stdout_of([&] { p = allocate_requested_size(c.asize); });
        EXPECT_EQ(p, lo() + before);
        EXPECT_EQ(mem_heapsize() - before, size_t{c.pages} * S) << "asize " << c.asize;
    }
}

TEST_F(Mm2, InternalFragmentedSize) {
    metadata_block *b = hdr(8);
    b->size = 16;
    // From the block at 8 to the limit at 104 there are 96 bytes; less 40 of overhead and 16 of
    // size, 40 remain.
    EXPECT_EQ(get_internal_fragmented_size(b, lo() + 8 + 96), 40);
}

// ---- Allocation and release ----

TEST_F(Mm2, MallocZeroReturnsNull) {
    // Starts as a non-null pointer, so a null afterwards must have come from the call.
    void *p = &p;
    EXPECT_EQ(stdout_of([&] { p = mm_malloc(0); }), "[IN MALLOC]\n");
    EXPECT_EQ(p, nullptr);
}

TEST_F(Mm2, MallocSplitsTheFirstBlock) {
    void *p = nullptr;
    EXPECT_EQ(stdout_of([&] { p = mm_malloc(1); }), "[IN MALLOC]\n");
    EXPECT_EQ(at(p), 40u);
    EXPECT_EQ(hdr(8)->size, 8u);
    EXPECT_EQ(hdr(8)->is_free, MM_FALSE);
    // The request of 1 is rounded to 8, so the block ends at 8 + 40 + 8 = 56. The rest has S - 56
    // - 40 = S - 96 bytes.
    expect_only_free_block(56, S - 96);
    EXPECT_EQ(word(S - 8), S - 96);
    expect_sound();

    // Release merges it back into the one block of the fresh heap.
    EXPECT_EQ(stdout_of([&] { mm_free(p); }), "[IN FREE]\n");
    expect_only_free_block(8, S - 48);
    EXPECT_EQ(hdr(8)->next_block, 0u);
    expect_sound();
}

TEST_F(Mm2, WholeBlockKeepsSlackThenHeapGrows) {
    // The largest request the fresh block can serve: S - 88 plus 40 is exactly its S - 48. The
    // leftover 40 bytes stay in the block as slack and the tree becomes empty.
    void *p = quiet_malloc(S - 88);
    EXPECT_EQ(at(p), 40u);
    EXPECT_EQ(root->tree_root, 0u);
    EXPECT_EQ(word(S - 8), S - 48);  // the end word still holds the capacity
    expect_sound();

    void *q = quiet_malloc(8);
    EXPECT_EQ(at(q), S + 32);
    EXPECT_EQ(mem_heapsize(), 2 * S);
    EXPECT_EQ(hdr(S)->prev_block, heap_off(hdr(8)));
    // The new page's block starts at S and ends at S + 48, which leaves 2S - (S + 48) - 40 = S -
    // 88.
    expect_only_free_block(S + 48, S - 88);
    EXPECT_EQ(word(2 * S - 8), S - 88);
    expect_sound();
}

// The growth path's output: the heap's two trace lines, then the walk of the
// insertion of the remainder (one dump of two blocks).
TEST_F(Mm2, GrowthEvenThoughAFreeBlockExists) {
    // The old break, where the new page will start. Its bytes are part of the expected trace, so
    // they must be read before the allocation writes a header there.
    char *old = lo() + S;
    char line[64];
    std::string expected = "[IN MALLOC]\n";
    // The bytes at the break, in a page beyond it, closed until the growth.
    int n = std::snprintf(line, sizeof line, "%p %c\n", static_cast<void *>(old), heap_peek_as<char>(old));
    // Appended by length, because %c may have written a zero byte that would cut off a C string.
    expected.append(line, static_cast<size_t>(n));
    auto stale = heap_peek_as<int32_t>(old);
    n = std::snprintf(line, sizeof line, "%p %d \n", static_cast<void *>(old + S), stale);
    expected.append(line, static_cast<size_t>(n));
    expected += "Block size=" + std::to_string(S - 48) + "\nBlock size=0\n";

    void *p = nullptr;
    // The free block has S - 48 bytes, but S - 80 plus 40 needs S - 40, so the heap grows. The
    // remainder starts at S + 40 + (S - 80) = 2S - 40 and has size 0.
    EXPECT_EQ(stdout_of([&] { p = mm_malloc(S - 80); }), expected);
    EXPECT_EQ(at(p), S + 32);
    expect_free_block(2 * S - 40, 0);
    expect_free_block(8, S - 48);
    expect_sound();
}

TEST_F(Mm2, GrowthByTwoPages) {
    // S - 79 is rounded to S - 72, the first size that needs a second page.
    EXPECT_EQ(at(quiet_malloc(S - 79)), S + 32);
    EXPECT_EQ(mem_heapsize(), 3 * S);
    expect_sound();
}

TEST_F(Mm2, FreeBetweenTwoFreeBlocksMergesAll) {
    void *a = quiet_malloc(8), *b = quiet_malloc(8), *c = quiet_malloc(8);
    quiet_malloc(8);  // keeps the three away from the free rest
    quiet_free(a);
    quiet_free(c);
    // Freed last, so that both neighbours are already free. The merged block runs from 8 to the
    // guard block at 152 and holds 104 bytes.
    quiet_free(b);
    expect_free_block(8, 152 - 8 - 40);
    EXPECT_EQ(hdr(8)->next_block, 152u);
    expect_sound();
}

// Requests that do not fit 32-bit arithmetic: null, nothing changed, only
// the entry line written.
TEST_F(Mm2, OversizedRequestsReturnNullAndChangeNothing) {
    void *p = quiet_malloc(24);
    // The fourth entry equals 2^32 - S - 79 and is rounded to 2^32 - S - 72. With 80 bytes of
    // overhead it passes 2^32 - S by 8, and rounding up to whole pages reaches 2^32.
    const size_t sizes[] = {
        0xFFFFFFFFu,                   // rounding to 8 wraps to 0
        0xFFFFFFF9u,                   // rounding to 8 wraps to 0
        0xFFFFFFF8u,                   // rounds, but the growth wraps
        size_t{0xFFFFFFFFu} - S - 78,  // smallest size whose growth passes 32 bits
        // wider than 32 bits, where size_t is (on a 32-bit build, SIZE_MAX again)
        SIZE_MAX > UINT32_MAX ? static_cast<size_t>((uint64_t{1} << 32) + 8) : SIZE_MAX,
        SIZE_MAX,
    };
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        size_t heap = mem_heapsize();
        void *q = &q;
        EXPECT_EQ(stdout_of([&] { q = mm_malloc(size); }), "[IN MALLOC]\n");
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(mem_heapsize(), heap);
        // Filled again for each size, so that a failed reallocation can be shown to leave the old
        // payload, as well as its header, untouched.
        std::memset(p, 0x5a, 24);
        EXPECT_EQ(stdout_of([&] { q = mm_realloc(p, size); }), "[IN REALLOC]\n");
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(header_of(p)->is_free, MM_FALSE);
        EXPECT_EQ(header_of(p)->size, 24u);
        for (int i = 0; i < 24; ++i) ASSERT_EQ(static_cast<unsigned char *>(p)[i], 0x5a);
        expect_sound();
    }
}

// The largest size whose growth still fits 32 bits reaches the heap, which
// refuses it: still null, and the heap is unchanged.
TEST_F(Mm2, GrowthBeyondTheRegionFailsInTheHeap) {
    size_t heap = mem_heapsize();
    void *q = &q;
    // This is 2^32 - S - 80, already a multiple of 8. Adding 80 gives 2^32 - S, a whole number of
    // pages that still fits 32 bits, so the refusal comes from mem_sbrk.
    EXPECT_EQ(streams_of([&] { q = mm_malloc(size_t{0xFFFFFFFFu} - S - 79); }).err,
              "ERROR: mem_sbrk failed. Ran out of memory...\n");
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(mem_heapsize(), heap);
    expect_sound();
}

// ---- Reallocation ----

TEST_F(Mm2, ReallocEntryCases) {
    void *p = nullptr;
    // The second trace line shows that a null pointer goes through the malloc path; below, size 0
    // goes through the free path in the same way.
    EXPECT_EQ(stdout_of([&] { p = mm_realloc(nullptr, 5); }), "[IN REALLOC]\n[IN MALLOC]\n");
    EXPECT_EQ(at(p), 40u);
    EXPECT_EQ(hdr(8)->size, 8u);

    void *q = &q;
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(p, 0); }), "[IN REALLOC]\n[IN FREE]\n");
    EXPECT_EQ(q, nullptr);
    expect_only_free_block(8, S - 48);

    p = quiet_malloc(10);
    // Both 10 and 12 are rounded to 16, so the block already fits and stays where it is.
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(p, 12); }), "[IN REALLOC]\n");
    EXPECT_EQ(q, p);
    EXPECT_EQ(header_of(p)->size, 16u);
    expect_sound();
}

TEST_F(Mm2, ShrinkMergesTailWithFreeBlockAbove) {
    void *p = quiet_malloc(100);
    expect_free_block(152, S - 192);
    EXPECT_EQ(quiet_realloc(p, 50), p);
    EXPECT_EQ(hdr(8)->size, 56u);
    // The size drops from 104 to 56, so the tail starts at 8 + 40 + 56 = 104. Joined with the free
    // block at 152 it holds S - 104 - 40 = S - 144.
    expect_only_free_block(104, S - 144);
    EXPECT_EQ(word(S - 8), S - 144);
    expect_sound();
}

TEST_F(Mm2, ShrinkLastBlockSplitsOffTheRest) {
    void *p = quiet_malloc(S - 88);
    // There is no upper neighbour here, so the free block is made from the block's own bytes,
    // including its 40 bytes of slack.
    EXPECT_EQ(quiet_realloc(p, 8), p);
    EXPECT_EQ(hdr(8)->size, 8u);
    expect_only_free_block(56, S - 96);
    EXPECT_EQ(word(S - 8), S - 96);
    expect_sound();
}

TEST_F(Mm2, GrowIntoFreeBlockAbove) {
    void *p = quiet_malloc(100);
    EXPECT_EQ(quiet_realloc(p, 200), p);
    EXPECT_EQ(hdr(8)->size, 200u);
    // The grown block ends at 8 + 40 + 200 = 248, and what is left of the free block above holds S
    // - 248 - 40 bytes.
    expect_only_free_block(248, S - 288);
    expect_sound();
}

TEST_F(Mm2, SmallShrinkKeepsSlackAndGrowsBackInPlace) {
    void *p = quiet_malloc(64);
    quiet_malloc(8);  // an allocated upper neighbour
    // The 32 bytes given up are fewer than the 40 a block needs, so they stay as slack. That is
    // why growing back to 64 works although the upper neighbour is allocated.
    EXPECT_EQ(quiet_realloc(p, 32), p);
    EXPECT_EQ(header_of(p)->size, 32u);
    EXPECT_EQ(header_of(p)->next_block, 8u + 104);  // no block split off
    expect_sound();
    void *q = nullptr;
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(p, 64); }), "[IN REALLOC]\n");
    EXPECT_EQ(q, p);
    EXPECT_EQ(header_of(p)->size, 64u);
    expect_sound();
}

// Splitting after a reallocation starts at a leftover of 40 bytes (a free
// block of size 0); less stays with the block as slack.
TEST_F(Mm2, ReallocSplitBoundary) {
    // With the upper neighbour, 80 - 40 leaves 40 and 80 - 48 leaves 32. Without one, the block
    // can reach the whole S - 48, so S - 88 leaves 40 and S - 80 leaves 32.
    struct {
        const char *what;
        uint32_t first, second;  // sizes of the block at 8 and of its upper neighbour (0: none)
        uint32_t resize;
        bool split;
    } cases[] = {
        {"shrink, tail 40", 80, 8, 40, true},
        {"shrink, tail 32", 80, 8, 48, false},
        {"grow into the block above, leftover 40", 8, 0, S - 88, true},
        {"grow into the block above, leftover 32", 8, 0, S - 80, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        void *p = quiet_malloc(c.first);
        if (c.second) quiet_malloc(c.second);
        EXPECT_EQ(quiet_realloc(p, c.resize), p);
        EXPECT_EQ(hdr(8)->size, c.resize);
        if (c.split) {
            // A leftover of exactly 40 is all overhead, so the block split off has size 0 and its
            // footer must read 0.
            expect_free_block(8 + 40 + c.resize, 0);
        } else if (c.second) {
            EXPECT_EQ(hdr(8)->next_block, 8u + 40 + c.first);
        } else {
            EXPECT_EQ(hdr(8)->next_block, 0u);
            // The slack belongs to the last block, so the end word still holds the full capacity,
            // not the new size.
            EXPECT_EQ(word(S - 8), S - 48);
        }
        expect_sound();
    }
}

TEST_F(Mm2, GrowPrefersBothNeighboursAndMovesDown) {
    void *a = quiet_malloc(8), *b = quiet_malloc(8), *c = quiet_malloc(8);
    ASSERT_EQ(at(a), 40u);
    ASSERT_EQ(at(b), 88u);
    ASSERT_EQ(at(c), 136u);
    quiet_free(a);
    quiet_free(c);
    std::memcpy(b, "payload", 8);
    void *q = nullptr;
    // Growing upward alone would leave the payload at 88. Taking the lower neighbour too moves it
    // to 40, and the rest becomes one free block at 8 + 40 + 16 = 64.
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(b, 16); }), "[IN REALLOC]\n");
    EXPECT_EQ(at(q), 40u);
    EXPECT_STREQ(static_cast<char *>(q), "payload");
    expect_only_free_block(64, S - 104);
    expect_sound();
}

TEST_F(Mm2, GrowIntoLowerNeighbourAndSlack) {
    void *p1 = quiet_malloc(8);
    // The free rest holds S - 96, exactly this size plus 40, so it is taken whole with 40 bytes of
    // slack.
    void *p2 = quiet_malloc(S - 136);
    ASSERT_EQ(at(p2), 88u);
    EXPECT_EQ(root->tree_root, 0u);
    quiet_free(p1);
    std::memset(p2, 0x3c, S - 136);
    // The lower block adds 48 bytes. Payload size and that gain make only S - 88; with the slack
    // the room is S - 48, enough for S - 56.
    void *q = quiet_realloc(p2, S - 56);
    EXPECT_EQ(at(q), 40u);
    // The payload moves down by 48 bytes, less than its length on usual page sizes, so source and
    // target overlap and each byte is compared.
    for (uint32_t i = 0; i < S - 136; ++i) ASSERT_EQ(static_cast<unsigned char *>(q)[i], 0x3c) << i;
    EXPECT_EQ(hdr(8)->size, S - 56);
    EXPECT_EQ(hdr(8)->next_block, 0u);
    EXPECT_EQ(root->tree_root, 0u);
    EXPECT_EQ(word(S - 8), S - 48);
    expect_sound();

    EXPECT_EQ(at(quiet_malloc(8)), S + 32);
    EXPECT_EQ(hdr(S)->prev_block, heap_off(hdr(8)));
    expect_sound();
}

// ---- Assertions ----

using Mm2Death = Mm2;

TEST_F(Mm2Death, SecondReleaseAborts) {
    // In this style the child process runs the test again from its start, so it builds its own
    // heap before reaching the statement that aborts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void *p = quiet_malloc(8);
    // Keeps the released block from merging with the free rest, so its header stays in place for
    // the second release to find.
    quiet_malloc(8);
    quiet_free(p);
    EXPECT_DEATH(mm_free(p), "mm2:914: mm_free: Assertion `meta_data_block->is_free==MM_FALSE' failed\\.");
}

TEST_F(Mm2Death, MergeOfAllocatedBlockAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void *p = quiet_malloc(8);
    metadata_block *h = header_of(p);
    // The second block is free, so the allocated first one alone makes the assertion fail.
    EXPECT_DEATH(merge_free_blocks(h, block_at(h->next_block)),
                 "mm2:679: merge_free_blocks: Assertion "
                 "`first->is_free==MM_TRUE&&second->is_free==MM_TRUE' failed\\.");
}

TEST_F(Mm2Death, DamagedTreeAbortsTheFitPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block stays in the tree with its size, so the search still finds it and the assertion on
    // the found block fails. The next test's set-up builds the heap anew.
    hdr(8)->is_free = MM_FALSE;  // the tree's one block, marked allocated
    EXPECT_DEATH(mm_malloc(8), "mm2:851: mm_malloc: Assertion `free_metadata_block->is_free==MM_TRUE' failed\\.");
}

}  // namespace
