// mm_malloc and mm_free of the list allocator: the worked addresses on a
// fresh one-page heap, tie order, merging, heap growth, and the trace lines.
#include "tests/list/list_fixture.h"

#include <cerrno>

#include "support/output.h"
#include "tests/support/heap_peek.h"

namespace {

using ListAlloc = ListHeap;

// The two lines mem_sbrk writes for a growth from `old` by `inc`, from the
// stale bytes there before the call.
std::string sbrk_lines(char *old, uint32_t inc) {
    char line[64];
    char *p = fmt_ptr(line, old);
    *p++ = ' ';
    *p++ = heap_peek_as<char>(old);  // at the break: in a closed page, maybe
    *p++ = '\n';
    p = fmt_ptr(p, old + inc);
    *p++ = ' ';
    p = fmt_i32(p, heap_peek_as<int32_t>(old));
    *p++ = ' ';
    *p++ = '\n';
    return {line, p};
}

TEST_F(ListAlloc, FirstRequestOnAFreshHeap) {
    struct {
        uint32_t size;
        uint32_t block_size;
        list free_after;
    } cases[] = {
        {1, 8, {{48, S - 80}}},           // split
        {S - 80, S - 80, {{S - 40, 8}}},  // leftover 40: split into a block of 8
        {S - 72, S - 72, {}},             // leftover 32 stays as slack
        {S - 40, S - 40, {}},             // the whole block
    };
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        void *p = malloc_quiet(c.size);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(off(p), 32u);
        EXPECT_EQ(block(8)->size, c.block_size);
        EXPECT_EQ(free_list_contents(), c.free_after);
        EXPECT_EQ(mem_heapsize(), S);
        EXPECT_EQ(check_list_heap(), "");
    }
}

TEST_F(ListAlloc, ZeroRequestWritesItsLineAndChangesNothing) {
    std::vector<char> before = snapshot();
    void *p = H;
    EXPECT_EQ(stdout_of([&] { p = mm_malloc(0); }), "0 [IN MALLOC]\n");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ListAlloc, RequestLargerThanThePageGrowsByTwoPages) {
    void *p = nullptr;
    std::string want = std::to_string(S - 39) + " [IN MALLOC]\n" + sbrk_lines(H + S, 2 * S);
    EXPECT_EQ(stdout_of([&] { p = mm_malloc(S - 39); }), want);
    EXPECT_EQ(off(p), S + 24);
    EXPECT_EQ(mem_heapsize(), 3 * S);
    // The first page's block stays free in front of the new one.
    EXPECT_EQ(free_list_contents(), (list{{8, S - 40}, {2 * S, S - 32}}));
    EXPECT_EQ(block(S)->prev_block, 8u);
    EXPECT_EQ(check_list_heap(), "");
}

TEST_F(ListAlloc, GrowsWhenNoSingleBlockFitsThoughTheFreeTotalWould) {
    void *a = malloc_quiet(1000);
    malloc_quiet(8);
    void *b = malloc_quiet(1000);
    malloc_quiet(free_list_contents().at(0).second);  // the rest of the page
    free_quiet(a);
    free_quiet(b);
    ASSERT_EQ(free_list_contents().size(), 2u);
    void *c = malloc_quiet(1500);
    EXPECT_EQ(off(c), S + 24);
    EXPECT_EQ(mem_heapsize(), 2 * S);
    EXPECT_EQ(check_list_heap(), "");
}

TEST_F(ListAlloc, EqualSizesAreTakenFirstFreedFirst) {
    for (bool x_first : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        void *x = malloc_quiet(64);
        malloc_quiet(8);
        void *y = malloc_quiet(64);
        malloc_quiet(8);
        free_quiet(x_first ? x : y);
        free_quiet(x_first ? y : x);
        EXPECT_EQ(malloc_quiet(64), x_first ? x : y);
        EXPECT_EQ(check_list_heap(), "");
    }
}

TEST_F(ListAlloc, FreeMergesWithBothNeighbours) {
    void *a = malloc_quiet(100);
    void *b = malloc_quiet(200);
    void *c = malloc_quiet(50);
    void *d = malloc_quiet(8);
    free_quiet(a);
    free_quiet(c);
    free_quiet(b);
    // One block from H + 8 to d's header at H + 464.
    EXPECT_EQ(off(d), 488u);
    EXPECT_EQ(free_list_contents().front(), (std::pair<uint32_t, uint32_t>{8, 464 - 8 - 32}));
    EXPECT_EQ(block(8)->next_block, 464u);
    EXPECT_EQ(free_list_contents().size(), 2u);
    EXPECT_EQ(check_list_heap(), "");
}

TEST_F(ListAlloc, FreeingTheLastBlockReturnsItsSlack) {
    void *p = malloc_quiet(S - 72);  // 32 bytes of slack, the only block
    ASSERT_EQ(free_list_contents(), list{});
    free_quiet(p);
    EXPECT_EQ(free_list_contents(), (list{{8, S - 40}}));
    EXPECT_EQ(word_at(H + S - 8), S - 40);
    EXPECT_EQ(check_list_heap(), "");
}

TEST_F(ListAlloc, TraceLinesOfMallocAndFree) {
    void *p = nullptr;
    EXPECT_EQ(stdout_of([&] { p = mm_malloc(13); }), "13 [IN MALLOC]\n");
    EXPECT_EQ(stdout_of([&] { mm_free(p); }), "[IN FREE]\n");
}

TEST_F(ListAlloc, FailedGrowthWritesTheFailureLineAndChangesNothing) {
    void *keep = malloc_quiet(100);
    std::vector<char> before = snapshot();
    void *p = H;
    char old_line[32];
    char *e = fmt_ptr(old_line, heap_break());
    *e++ = ' ';
    *e++ = heap_peek_as<char>(heap_break());
    *e++ = '\n';
    captured_streams s = streams_of([&] { p = mm_malloc(30u << 20); });
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s.out, "31457280 [IN MALLOC]\n" + std::string(old_line, e) + "RETURNINH IN HERE\n");
    EXPECT_EQ(s.err, "ERROR: mem_sbrk failed. Ran out of memory...\n");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(check_list_heap(), "");
    EXPECT_EQ(block_of_payload(keep)->is_free, MM_FALSE);
}

// Requests that no 32-bit block can hold: the rounding or the growth would
// pass 2^32.  Refused without touching the heap; the malloc line shows the
// size as passed, in full.
TEST_F(ListAlloc, RequestsBeyond32BitsAreRefused) {
    // 2^32 exists only where size_t is wider than 32 bits (SIZE_MAX again on a 32-bit build).
    const size_t beyond = SIZE_MAX > UINT32_MAX ? static_cast<size_t>(uint64_t{1} << 32) : SIZE_MAX;
    const size_t sizes[] = {UINT32_MAX, UINT32_MAX - 6, UINT32_MAX - 7, size_t{UINT32_MAX} - S - 55, beyond, SIZE_MAX};
    for (size_t size : sizes) {
        std::vector<char> before = snapshot();
        void *p = H;
        std::string out = stdout_of([&] { p = mm_malloc(size); });
        EXPECT_EQ(p, nullptr) << size;
        EXPECT_EQ(out, std::to_string(size) + " [IN MALLOC]\nRETURNINH IN HERE\n");
        EXPECT_EQ(snapshot(), before) << size;
    }
    EXPECT_EQ(check_list_heap(), "");
}

}  // namespace
