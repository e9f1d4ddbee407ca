// Heap setup, the free-list operations and the block operations of the list
// allocator, on heaps laid out by mm_init, by a few calls, or by hand.
#include "tests/list/list_fixture.h"

namespace {

using ListSetup = ListHeap;

// The page starts with the list head, and the first block's header is at H + 8. Its free node lies
// 16 bytes into the header, so first_node is 8 + 16 = 24, and its payload begins at H + 32. The
// size is the page less 8 bytes before the block and 32 of header and footer: S - 40.
TEST_F(ListSetup, InitLaysOutOneFreeBlockOnOnePage) {
    EXPECT_EQ(mem_heapsize(), S);
    EXPECT_EQ(reinterpret_cast<char *>(head), H);
    EXPECT_EQ(head->first_node, 24u);
    metadata_block *b = block(8);
    EXPECT_EQ(b->is_free, MM_TRUE);
    EXPECT_EQ(b->size, S - 40);
    EXPECT_EQ(b->prev_block, 0u);
    EXPECT_EQ(b->next_block, 0u);
    EXPECT_EQ(word_at(H + S - 8), S - 40);
    EXPECT_EQ(check_list_heap(), "");
    // Asking for exactly the free size leaves no rest to split, so the whole block is handed out
    // at its payload offset.
    EXPECT_EQ(off(malloc_quiet(S - 40)), 32u);
}

// The 3 * S request cannot fit in one page and forces the heap to grow, so the size check after
// the second mm_init shows that the break really came back down to one page.
TEST_F(ListSetup, SecondInitGivesTheSameLayoutInTheSameRegion) {
    void *lo = mem_heap_lo();
    malloc_quiet(100);
    malloc_quiet(3 * S);
    int rc = -1;
    stdout_of([&] { rc = mm_init(); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mem_heap_lo(), lo);  // no new region: mem_init ran only on the first call
    EXPECT_EQ(heap_origin, H);
    EXPECT_EQ(mem_heapsize(), S);
    EXPECT_EQ(free_list_contents(), (list{{8, S - 40}}));
    EXPECT_EQ(word_at(H + S - 8), S - 40);
    EXPECT_EQ(check_list_heap(), "");
}

// Free headers laid out by hand, 64 bytes apart; only their size and node
// matter to the list operations.
class HandList : public ListHeap {
protected:
    // Emptying the list drops the block that mm_init put there, so a test sees just the nodes it
    // inserts. The fakes overwrite that block's header and are not linked as neighbours, which is
    // why these tests check with order() and not with check_list_heap.
    void SetUp() override {
        ListHeap::SetUp();
        head->first_node = 0;
    }
    // Slot i has its header at 8 + 64 * i, so slot 0 reuses the first block's place. The node
    // starts unlinked; the caller inserts it.
    metadata_block *fake(int i, uint32_t size) {
        metadata_block *b = block(8 + 64 * static_cast<uint32_t>(i));
        b->is_free = MM_TRUE;
        b->size = size;
        b->node = init_free_node();
        return b;
    }
    // Header offsets in list order, after checking the back links.
    std::vector<uint32_t> order() {
        // Links hold node offsets, not header offsets: a node at 24 belongs to the header at 8,
        // hence the 16 taken off. The first node's back link must be 0.
        std::vector<uint32_t> out;
        uint32_t prev = 0;
        for (uint32_t n = head->first_node; n; n = heap_ptr<free_node>(n)->next) {
            EXPECT_EQ(heap_ptr<free_node>(n)->prev, prev) << "at node " << n;
            out.push_back(n - 16);
            prev = n;
        }
        return out;
    }
    static uint32_t slot(int i) { return 8 + 64 * static_cast<uint32_t>(i); }
};

TEST_F(HandList, InsertKeepsAscendingOrderAndEqualSizesFirstInFirstOut) {
    // Into the empty list; smaller than all (new first); larger than all
    // (new last); equal to some (behind all of them).
    const uint32_t sizes[] = {48, 16, 80, 48, 16, 48};
    // By slot and size the result is 1 (16), 4 (16), 0 (48), 3 (48), 5 (48), 2 (80): equal sizes
    // stay in the order of insertion.
    for (int i = 0; i < 6; ++i) insert_node_in_freelist(head, fake(i, sizes[i]));
    EXPECT_EQ(order(), (std::vector<uint32_t>{slot(1), slot(4), slot(0), slot(3), slot(5), slot(2)}));
}

// Sizes rise with the slot number (0, 8, 16, 24), so list order equals slot order and a case can
// name its node by slot.
TEST_F(HandList, RemoveUnlinksOnlyFirstLastMiddle) {
    struct {
        int count;
        int removed;
        std::vector<int> left;
    } cases[] = {
        {1, 0, {}}, {4, 0, {1, 2, 3}}, {4, 3, {0, 1, 2}}, {4, 1, {0, 2, 3}}, {4, 2, {0, 1, 3}},
    };
    for (const auto &c : cases) {
        head->first_node = 0;
        for (int i = 0; i < c.count; ++i) insert_node_in_freelist(head, fake(i, 8 * static_cast<uint32_t>(i)));
        metadata_block *gone = block(slot(c.removed));
        remove_block_from_free_list(head, &gone->node);
        std::vector<uint32_t> want;
        for (int i : c.left) want.push_back(slot(i));
        EXPECT_EQ(order(), want) << c.count << " nodes, removing " << c.removed;
        // The removed node's own links must be cleared too, because the heap checker rejects an
        // allocated block whose node still has links.
        EXPECT_EQ(gone->node.prev, 0u);
        EXPECT_EQ(gone->node.next, 0u);
    }
}

// Slots 1 and 2 both hold 48, and a request for 17 or 48 must find slot 1, the earlier one. A
// request for 49 passes over both to the 80, and 81 exceeds the largest.
TEST_F(HandList, SearchReturnsTheEarliestSmallestFit) {
    const uint32_t sizes[] = {16, 48, 48, 80};
    for (int i = 0; i < 4; ++i) insert_node_in_freelist(head, fake(i, sizes[i]));
    struct {
        uint32_t size;
        int found;  // -1: none
    } cases[] = {{0, 0}, {16, 0}, {17, 1}, {48, 1}, {49, 3}, {80, 3}, {81, -1}};
    for (const auto &c : cases) {
        metadata_block *got = get_node_from_freelist(head, c.size);
        EXPECT_EQ(got, c.found < 0 ? nullptr : block(slot(c.found))) << "size " << c.size;
    }
    head->first_node = 0;
    EXPECT_EQ(get_node_from_freelist(head, 0), nullptr);
}

TEST_F(HandList, TraverseListPrintsEachSize) {
    insert_node_in_freelist(head, fake(0, 24));
    insert_node_in_freelist(head, fake(1, 8));
    EXPECT_EQ(stdout_of([&] { traverse_list(heap_ptr<free_node>(head->first_node)); }),
              "Block size =8\nBlock size =24\n");
}

using BlockOps = ListHeap;

// A new block needs 32 bytes for its header and footer, so a rest of 32 makes a free block of size
// 0 and a rest of 24 stays as slack behind x.
TEST_F(BlockOps, CreateNewBlockCarvesFromRestOf32OrMore) {
    struct {
        uint32_t rest;
        bool carved;
        uint32_t carved_size;
    } cases[] = {{0, false, 0}, {24, false, 0}, {32, true, 0}, {40, true, 8}};
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        // x at 8 with 104 bytes, y allocated behind it; x gives away `rest`
        // bytes of its end.
        metadata_block *x = block_of_payload(malloc_quiet(100));
        metadata_block *y = block_of_payload(malloc_quiet(8));
        list before = free_list_contents();
        // The caller shortens the block before the call. With a rest of 40, x keeps 64 bytes, the
        // new header goes to 8 + 32 + 64 = 104, and its 8 bytes end at y's header at 144.
        x->size = 104 - c.rest;
        stdout_of([&] { create_new_block_and_insert_into_freelist(x, c.rest); });
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(x->is_free, MM_FALSE);
        EXPECT_EQ(footer_of(x, x->size), x->size);
        if (c.carved) {
            uint32_t r = 8 + 32 + x->size;
            EXPECT_EQ(x->next_block, r);
            EXPECT_EQ(y->prev_block, r);
            EXPECT_EQ(block(r)->size, c.carved_size);
            // The carved block comes first in the list because it is smaller than the free tail of
            // the page.
            list want = {{r, c.carved_size}};
            want.insert(want.end(), before.begin(), before.end());
            EXPECT_EQ(free_list_contents(), want);
        } else {
            EXPECT_EQ(x->next_block, off(y));
            EXPECT_EQ(free_list_contents(), before);
        }
        EXPECT_EQ(check_list_heap(), "");
    }
}

// The 24 bytes of slack separate two words: the block's footer directly behind its S - 64 bytes,
// and the end word at the break, which holds size plus slack, S - 40. The end word is zeroed first
// so that a stale value cannot pass.
TEST_F(BlockOps, CreateNewBlockWritesTheEndWordForSlackOfTheLastBlock) {
    metadata_block *b = block(8);
    remove_block_from_free_list(head, &b->node);
    b->size = S - 64;
    word_at(H + S - 8) = 0;
    create_new_block_and_insert_into_freelist(b, 24);
    EXPECT_EQ(b->is_free, MM_FALSE);
    EXPECT_EQ(word_at(H + S - 8), S - 40);
    EXPECT_EQ(footer_of(b, S - 64), S - 64);
    EXPECT_EQ(check_list_heap(), "");
}

// The growth is n + 64 rounded up to whole pages: S - 64 fills one page exactly, and 8 bytes more
// take a second. The result is the old break, where the new space begins.
TEST_F(BlockOps, AllocateRequestedSizeGrowsByWholePagesWithRoomForTwoHeaders) {
    struct {
        uint32_t n;
        uint32_t pages;
    } cases[] = {{8, 1}, {S - 64, 1}, {S - 56, 2}, {2 * S - 64, 2}, {2 * S - 56, 3}};
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_heap());
        char *r = nullptr;
        stdout_of([&] { r = allocate_requested_size(c.n); });
        EXPECT_EQ(r, H + S) << c.n;
        EXPECT_EQ(mem_heapsize(), S + c.pages * S) << c.n;
    }
}

TEST_F(BlockOps, AllocateRequestedSizeRefusesGrowthBeyond32Bits) {
    // n + S + 63 still fits 32 bits: the growth is asked for and refused by
    // the heap; 8 more and it is not asked for at all.
    struct {
        uint32_t n;
        bool asks_heap;
    } cases[] = {{UINT32_MAX - S - 63, true}, {UINT32_MAX - S - 55, false}, {UINT32_MAX - 7, false}};
    for (const auto &c : cases) {
        std::vector<char> before = snapshot();
        char *r = H;
        captured_streams s = streams_of([&] { r = allocate_requested_size(c.n); });
        EXPECT_EQ(r, nullptr) << c.n;
        EXPECT_EQ(snapshot(), before) << c.n;
        // Output on both streams is the sign that mem_sbrk was called: it writes its trace line
        // before it fails and then the error message.
        EXPECT_EQ(s.out.empty(), !c.asks_heap) << c.n;
        EXPECT_EQ(s.err.empty(), !c.asks_heap) << c.n;
    }
}

// The flags are set by hand because merge_free_blocks asserts that both blocks are free. Neither
// is put in the free list, so the heap checker is not run here. The merged size is 8 + 16 + 32 =
// 56, the 32 being b's header and footer.
TEST_F(BlockOps, MergeAddsSizesAndOverheadAndRelinks) {
    metadata_block *a = block_of_payload(malloc_quiet(8));
    metadata_block *b = block_of_payload(malloc_quiet(16));
    metadata_block *c = block_of_payload(malloc_quiet(8));
    a->is_free = b->is_free = MM_TRUE;
    EXPECT_EQ(merge_free_blocks(a, b), a);
    EXPECT_EQ(a->size, 56u);
    EXPECT_EQ(a->next_block, off(c));
    EXPECT_EQ(c->prev_block, off(a));
}

// a starts at 8 and b at 144, which leaves 144 - 8 - 32 = 104 bytes for a's payload and slack;
// with the size cut to 80, 24 of them are slack.
TEST_F(BlockOps, SlackIsTheGapToTheNextHeader) {
    metadata_block *a = block_of_payload(malloc_quiet(100));
    metadata_block *b = block_of_payload(malloc_quiet(8));
    EXPECT_EQ(get_internal_fragmented_size(a, b), 0);
    a->size = 80;
    EXPECT_EQ(get_internal_fragmented_size(a, b), 24);
}

}  // namespace
