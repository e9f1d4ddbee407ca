// The list allocator under the driver's own correctness replay: the fixture
// traces pass, one that asks for more than the heap holds fails with one
// error, and the heap is sound when the replay ends either way.
#include "tests/list/list_fixture.h"

#include "driver/driver.h"

namespace {

struct replay_case {
    const char *name;
    int valid;
};

class ListReplay : public ListHeap, public testing::WithParamInterface<replay_case> {};

TEST_P(ListReplay, FixtureTraceGetsItsVerdict) {
    ASSERT_TRUE(set_tracedir(ALLOCRUN_LIST_TRACES));
    int errors_before = errors;
    int valid = 0;
    streams_of([&] {
        trace_record *trace = read_trace(GetParam().name);
        valid = eval_mm_valid(trace, 0);
        free_trace(trace);
    });
    EXPECT_EQ(valid, GetParam().valid);
    EXPECT_EQ(errors, errors_before + 1 - GetParam().valid);
    EXPECT_EQ(check_list_heap(), "");
}

INSTANTIATE_TEST_SUITE_P(Traces, ListReplay,
                         testing::Values(replay_case{"paths.rep", 1}, replay_case{"ties.rep", 1},
                                         replay_case{"toolarge.rep", 0}),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
