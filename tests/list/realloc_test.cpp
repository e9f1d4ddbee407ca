// mm_realloc of the list allocator: shrinking in place, growing into slack or
// neighbours, moving down into the previous block (overlapping), the
// fall-back, its trace lines, and the sizes whose rounding would wrap.
#include "tests/list/list_fixture.h"

namespace {

// Three blocks: payloads H + 32 (104 bytes), H + 168 (200), H + 400 (56),
// and a free block of S - 496 at H + 464.
class ListRealloc : public ListHeap {
protected:
    void three_blocks() {
        a = malloc_quiet(100);
        b = malloc_quiet(200);
        c = malloc_quiet(50);
        ASSERT_EQ(off(a), 32u);
        ASSERT_EQ(off(b), 168u);
        ASSERT_EQ(off(c), 400u);
        ASSERT_EQ(free_list_contents(), (list{{464, S - 496}}));
    }
    void *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(ListRealloc, ShrinkThenGrowIntoTheNextThenFallBack) {
    three_blocks();
    fill(b, 200, 1);

    EXPECT_EQ(realloc_quiet(b, 100), b);
    EXPECT_EQ(block(144)->size, 104u);
    EXPECT_EQ(free_list_contents(), (list{{280, 64}, {464, S - 496}}));
    EXPECT_EQ(check_list_heap(), "");

    EXPECT_EQ(realloc_quiet(b, 180), b);  // absorbs the 64; a rest of 16 stays as slack
    EXPECT_EQ(block(144)->size, 184u);
    EXPECT_EQ(block(144)->next_block, 376u);
    EXPECT_EQ(block(376)->prev_block, 144u);
    EXPECT_EQ(free_list_contents(), (list{{464, S - 496}}));
    EXPECT_TRUE(holds(b, 100, 1));
    EXPECT_EQ(check_list_heap(), "");

    free_quiet(a);
    void *q = nullptr;
    // The previous block offers 104 + 16 + 32 = 152 < 216: fall back.
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(b, 400); }), "[IN REALLOC]\n400 [IN MALLOC]\n[IN FREE]\n");
    EXPECT_EQ(off(q), 488u);
    EXPECT_TRUE(holds(q, 100, 1));
    EXPECT_EQ(free_list_contents(), (list{{8, 336}, {896, S - 928}}));
    EXPECT_EQ(check_list_heap(), "");
}

TEST_F(ListRealloc, NullPointerAndZeroSize) {
    void *p = H;
    EXPECT_EQ(stdout_of([&] { p = mm_realloc(nullptr, 0); }), "[IN REALLOC]\n0 [IN MALLOC]\n");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(stdout_of([&] { p = mm_realloc(nullptr, 13); }), "[IN REALLOC]\n16 [IN MALLOC]\n");
    EXPECT_EQ(off(p), 32u);
    EXPECT_EQ(block(8)->size, 16u);
    void *q = H;
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(p, 0); }), "[IN REALLOC]\n[IN FREE]\n");
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(free_list_contents(), (list{{8, S - 40}}));
}

TEST_F(ListRealloc, SameRoundedSizeChangesNothing) {
    three_blocks();
    std::vector<char> before = snapshot();
    EXPECT_EQ(realloc_quiet(b, 193), b);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ListRealloc, TheLastBlockWithSlack) {
    struct {
        uint32_t size;  // new size, as S minus this
        uint32_t block_size;
        list free_after;
    } cases[] = {
        {40, S - 40, {}},                // grows into its 32 bytes of slack
        {136, S - 136, {{S - 96, 64}}},  // the whole stretch to the break
        {88, S - 88, {{S - 48, 16}}},    // 16 freed, but 48 up to the break
        {80, S - 80, {{S - 40, 8}}},     // 8 freed, 40 up to the break
    };
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        void *p = malloc_quiet(S - 72);
        fill(p, S - 72, 5);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(realloc_quiet(p, S - c.size), p);
        EXPECT_EQ(block(8)->size, c.block_size);
        EXPECT_EQ(free_list_contents(), c.free_after);
        EXPECT_EQ(word_at(H + S - 8), c.free_after.empty() ? S - 40 : c.free_after[0].second);
        EXPECT_TRUE(holds(p, std::min(S - 72, S - c.size), 5));
        EXPECT_EQ(check_list_heap(), "");
    }
}

TEST_F(ListRealloc, ShrinkNextToAnAllocatedBlockCarvesFrom32Bytes) {
    struct {
        uint32_t by;
        bool carved;
    } cases[] = {{8, false}, {16, false}, {24, false}, {32, true}, {40, true}};
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        three_blocks();
        SCOPED_TRACE(c.by);
        EXPECT_EQ(realloc_quiet(b, 200 - c.by), b);
        EXPECT_EQ(block(144)->size, 200 - c.by);
        list want = {{464, S - 496}};
        if (c.carved) want.insert(want.begin(), {144 + 32 + 200 - c.by, c.by - 32});
        EXPECT_EQ(free_list_contents(), want);
        EXPECT_EQ(check_list_heap(), "");
    }
}

TEST_F(ListRealloc, ShrinkNextToAFreeBlockMovesItsStartDown) {
    for (uint32_t by : {8u, 16u, 40u}) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        three_blocks();
        free_quiet(c);  // b's next is now free: 56 + 32 + S - 496 bytes from H + 376
        uint32_t next_size = S - 496 + 56 + 32;
        ASSERT_EQ(free_list_contents(), (list{{376, next_size}}));
        SCOPED_TRACE(by);
        EXPECT_EQ(realloc_quiet(b, 200 - by), b);
        EXPECT_EQ(free_list_contents(), (list{{376 - by, next_size + by}}));
        EXPECT_EQ(word_at(H + S - 8), next_size + by);
        EXPECT_EQ(check_list_heap(), "");
    }
}

// Moves down into the free previous block, alone or merging both neighbours;
// in each case the old payload (200 bytes) is longer than the distance moved
// (40 bytes).
TEST_F(ListRealloc, MovesIntoThePreviousBlockPreserveOverlappingData) {
    struct {
        bool next_free;
        uint32_t new_size;
    } cases[] = {
        {false, 208},  // the previous block alone; a rest of 32 makes a free block of 0
        {false, 232},  // the previous block alone; a rest of 8 stays as slack
        {true, 208},   // both neighbours, though the next alone would do
        {true, 256},   // both neighbours; a rest of 24 stays as slack
    };
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        void *v = malloc_quiet(8);    // block H + 8
        void *p = malloc_quiet(200);  // block H + 48
        void *n = malloc_quiet(8);    // block H + 280
        malloc_quiet(8);              // block H + 320
        free_quiet(v);
        if (c.next_free) free_quiet(n);
        fill(p, 200, 9);
        SCOPED_TRACE(testing::Message() << c.next_free << " " << c.new_size);
        void *q = realloc_quiet(p, c.new_size);
        EXPECT_EQ(off(q), 32u);
        EXPECT_TRUE(holds(q, 200, 9));
        EXPECT_EQ(block(8)->size, c.new_size);
        EXPECT_EQ(block(8)->is_free, MM_FALSE);
        // The settled space ends at the first block still allocated.
        uint32_t end = c.next_free ? 320 : 280;
        uint32_t carved = 8 + 32 + c.new_size;
        uint32_t rest = end - carved;
        list want;
        if (rest >= 32) want.push_back({carved, rest - 32});
        list got = free_list_contents();
        got.pop_back();  // the tail block
        EXPECT_EQ(got, want);
        EXPECT_EQ(block(end)->prev_block, rest >= 32 ? carved : 8);
        EXPECT_EQ(check_list_heap(), "");
    }
}

TEST_F(ListRealloc, GrowIntoBothNeighboursEvenWhenTheNextAloneSuffices) {
    void *v = malloc_quiet(100);  // H + 32
    void *p = malloc_quiet(100);  // H + 168
    void *n = malloc_quiet(100);  // H + 304
    void *guard = malloc_quiet(8);
    free_quiet(v);
    free_quiet(n);
    fill(p, 104, 3);
    void *q = realloc_quiet(p, 150);
    EXPECT_EQ(off(q), 32u);
    EXPECT_TRUE(holds(q, 104, 3));
    EXPECT_EQ(block(8)->size, 152u);
    // rest 104 + 104 + 104 + 64 - 152 = 224: a free block of 192 at H + 192.
    EXPECT_EQ(free_list_contents().front(), (std::pair<uint32_t, uint32_t>{192, 192}));
    EXPECT_EQ(block(192)->next_block, heap_off(block_of_payload(guard)));
    EXPECT_EQ(check_list_heap(), "");
}

// Sizes whose rounding to 8 would wrap (to 0 at the very top): the block is
// neither freed nor changed.
TEST_F(ListRealloc, SizesBeyond32BitsLeaveTheBlockAsItWas) {
    three_blocks();
    fill(b, 200, 7);
    // 2^32 exists only where size_t is wider than 32 bits (SIZE_MAX again on a 32-bit build).
    const size_t beyond = SIZE_MAX > UINT32_MAX ? static_cast<size_t>(uint64_t{1} << 32) : SIZE_MAX;
    const size_t sizes[] = {UINT32_MAX, UINT32_MAX - 6, beyond, SIZE_MAX};
    for (size_t size : sizes) {
        std::vector<char> before = snapshot();
        void *q = H;
        EXPECT_EQ(stdout_of([&] { q = mm_realloc(b, size); }), "[IN REALLOC]\n") << size;
        EXPECT_EQ(q, nullptr) << size;
        EXPECT_EQ(snapshot(), before) << size;
    }
    // The largest size that still rounds: the fall-back's growth is refused.
    std::vector<char> before = snapshot();
    void *q = H;
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(b, UINT32_MAX - 7); }),
              "[IN REALLOC]\n4294967288 [IN MALLOC]\nRETURNINH IN HERE\n");
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(holds(b, 200, 7));
    EXPECT_EQ(check_list_heap(), "");
    // Without a block, the request goes to mm_malloc as passed, and fails there.
    EXPECT_EQ(stdout_of([&] { q = mm_realloc(nullptr, UINT32_MAX); }),
              "[IN REALLOC]\n4294967295 [IN MALLOC]\nRETURNINH IN HERE\n");
    EXPECT_EQ(q, nullptr);
}

}  // namespace
