// The list allocator's always-on checks: the message names mm1 and its fixed line, the
// function and the condition, and the process aborts.
#include "tests/list/list_fixture.h"

#include <csignal>

namespace {

const auto aborted = testing::KilledBySignal(SIGABRT);

class ListDiagnostics : public ListHeap {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ListHeap::SetUp();
    }
};

TEST_F(ListDiagnostics, FreeingTwiceStopsInMmFree) {
    void *p = malloc_quiet(100);
    free_quiet(p);
    EXPECT_EXIT(mm_free(p), aborted, "mm1:296: mm_free: Assertion `meta_data_block->is_free==MM_FALSE' failed");
}

TEST_F(ListDiagnostics, MergingAnAllocatedBlockStopsInMerge) {
    metadata_block *a = block_of_payload(malloc_quiet(8));
    metadata_block *b = block_of_payload(malloc_quiet(8));
    a->is_free = MM_TRUE;
    EXPECT_EXIT(merge_free_blocks(a, b), aborted,
                "mm1:175: merge_free_blocks: Assertion "
                "`first->is_free==MM_TRUE&&second->is_free==MM_TRUE' failed");
}

TEST_F(ListDiagnostics, AnAllocatedBlockInTheListStopsInMalloc) {
    block(8)->is_free = MM_FALSE;  // still the list's only node
    EXPECT_EXIT(mm_malloc(8), aborted, "mm1:242: mm_malloc: Assertion `free_metadata_block->is_free==MM_TRUE' failed");
}

}  // namespace
