// Every shipped trace passes the driver's reader and the correctness replay
// of the allocator this test is linked with (the tree allocator over the
// default traces, the list allocator also over the large ones).  The
// allocator's trace lines go to /dev/null.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "heap/memlib.h"
#include "tests/support/capture.h"

namespace {

std::vector<std::string> shipped_traces() {
    std::vector<std::string> names;
    std::vector<std::string> dirs = {""};
    if (ALLOCRUN_REPLAY_LARGE) dirs.push_back("large/");
    for (const std::string &dir : dirs)
        for (const auto &entry : std::filesystem::directory_iterator(std::string(ALLOCRUN_SHIPPED_TRACES) + dir))
            if (entry.path().extension() == ".rep") names.push_back(dir + entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ShippedTrace : public testing::TestWithParam<std::string> {
protected:
    // The driver makes a region, and the allocator's first mm_init makes its
    // own, as in a run (regions are mapped pages, not the C library's memory).
    static void SetUpTestSuite() {
        mem_init();
        {
            stdout_to_null quiet;
            mm_init();
        }
        ASSERT_TRUE(set_tracedir(ALLOCRUN_SHIPPED_TRACES));
    }
    static void TearDownTestSuite() { mem_deinit(); }
};

TEST_P(ShippedTrace, ReadsAndReplaysCorrectly) {
    int passed = 0;
    int32_t ops = 0;
    {
        stdout_to_null quiet;
        trace_record *trace = read_trace(GetParam().c_str());
        ops = trace->num_ops;
        passed = eval_mm_valid(trace, 0);
        free_trace(trace);
    }
    EXPECT_GE(ops, 1000);
    EXPECT_EQ(passed, 1) << GetParam() << ": run the program with -f on it to see the error line";
    EXPECT_EQ(errors, 0);
}

INSTANTIATE_TEST_SUITE_P(Traces, ShippedTrace, testing::ValuesIn(shipped_traces()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
