// The list allocator under the driver's own correctness replay: every
// fixture trace passes, and the heap is sound when the replay ends.
#include "tests/list/list_fixture.h"

#include "driver/driver.h"

namespace {

class ListReplay : public ListHeap, public testing::WithParamInterface<const char *> {};

TEST_P(ListReplay, FixtureTracePassesTheCorrectnessReplay) {
    ASSERT_TRUE(set_tracedir(ALLOCRUN_LIST_TRACES));
    int errors_before = errors;
    int valid = 0;
    quietly([&] {
        trace_record *trace = read_trace(GetParam());
        valid = eval_mm_valid(trace, 0);
        free_trace(trace);
    });
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(errors, errors_before);
    EXPECT_EQ(check_list_heap(), "");
}

INSTANTIATE_TEST_SUITE_P(Traces, ListReplay, testing::Values("paths.rep", "ties.rep"));

}  // namespace
