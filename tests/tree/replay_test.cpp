// The tree allocator under the driver's own correctness replay, in process:
// read_trace and eval_mm_valid over the small traces of this folder, then the
// heap checker over what each replay left behind.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "tests/tree/heap_check.h"
#include "tests/support/capture.h"

namespace {

class Replay : public ::testing::TestWithParam<const char *> {};

TEST_P(Replay, PassesTheCorrectnessReplay) {
    ASSERT_TRUE(set_tracedir(TREE_TRACE_DIR));
    int errors_before = errors;
    int valid = 0;
    std::string heap;
    {
        stdout_to_null quiet;
        trace_record *trace = read_trace(GetParam());
        valid = eval_mm_valid(trace, 0);
        heap = mm2_test::check_heap();
        free_trace(trace);
    }
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(errors, errors_before);
    EXPECT_EQ(heap, "");
}

INSTANTIATE_TEST_SUITE_P(TreeTraces, Replay, ::testing::Values("tree.rep", "realloc.rep", "mixed80.rep"),
                         [](const auto &info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
