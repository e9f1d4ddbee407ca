// Unit tests of the driver pieces that a whole run shows clumsily: the trace
// reader's token rules, the payload checks of add_range, the utilization
// arithmetic and the report's rows and index.  Linked with the correct test
// allocator, as a program is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "heap/memlib.h"
#include "support/formats.h"
#include "timing/fsecs.h"
#include "tests/support/capture.h"

namespace {

// One simulated heap for the whole test program, as a run has.
void ensure_heap() {
    static bool ready = false;
    if (!ready) mem_init();
    ready = true;
}

struct op_text {
    int kind;
    uint32_t id;
    int32_t size;
    bool operator==(const op_text &) const = default;
};

std::vector<op_text> ops_of(const trace_record *t) {
    std::vector<op_text> out;
    for (int i = 0; i < t->num_ops; i++)
        out.push_back({t->ops[i].kind, t->ops[i].id, t->ops[i].kind == op_free ? 0 : t->ops[i].size});
    return out;
}

// A scratch trace directory, set as tracedir for the test's duration.
class TraceDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "allocrun-reader-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ASSERT_TRUE(set_tracedir(dir.c_str()));
    }
    void TearDown() override {
        for (const std::string &f : files) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    trace_record *read(const std::string &text) {
        char name[32];
        std::snprintf(name, sizeof name, "t%zu.rep", files.size());
        std::string path = dir;
        path.append("/").append(name);
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
        return read_trace(name);
    }
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(TraceDir, LayoutAndWordsDoNotMatter) {
    const std::vector<op_text> want = {{0, 0, 512}, {0, 1, 128}, {2, 0, 640}, {1, 1, 0}, {1, 0, 0}};
    const char *layouts[] = {
        "0\n2\n5\n1\na 0 512\na 1 128\nr 0 640\nf 1\nf 0\n",
        "0 2 5 1 a 0 512 a 1 128 r 0 640 f 1 f 0",
        "\t0\r\n2\v5\f1\n\nalloc\t0\t512\nallocate 1 128 realloc 0 640 free 1 forget 0\n",
        "+0 +2 +5 +1 a +0 +512 a 1 +128 r 0 640 f +1 f 0\n",
    };
    for (const char *text : layouts) {
        trace_record *t = read(text);
        EXPECT_EQ(ops_of(t), want) << text;
        EXPECT_EQ(t->num_ids, 2);
        free_trace(t);
    }
}

TEST_F(TraceDir, HeaderIsSignedAndKept) {
    trace_record *t = read("-7 1 1 -3\na 0 8\n");
    EXPECT_EQ(t->header_1, -7);
    EXPECT_EQ(t->header_4, -3);
    EXPECT_EQ(t->num_ops, 1);
    free_trace(t);
}

// Sizes are 32-bit counts: one above INT32_MAX is kept bit for bit and
// handed to the allocator as the same unsigned count.
TEST_F(TraceDir, SizesKeepTheir32Bits) {
    trace_record *t = read("0 1 2 0 a 0 4294967295 r 0 2147483648");
    EXPECT_EQ(request_size(t->ops[0].size), 4294967295u);
    EXPECT_EQ(request_size(t->ops[1].size), 2147483648u);
    free_trace(t);
}

TEST(SetTracedir, AppendsTheSlashAndRefusesWhatDoesNotFit) {
    ASSERT_TRUE(set_tracedir("/x"));
    EXPECT_STREQ(tracedir, "/x/");
    ASSERT_TRUE(set_tracedir("/x/"));
    EXPECT_STREQ(tracedir, "/x/");
    ASSERT_TRUE(set_tracedir(""));
    EXPECT_STREQ(tracedir, "/");
    std::string fits(1022, 'd'), too_long(1023, 'd');
    ASSERT_TRUE(set_tracedir(fits.c_str()));
    EXPECT_EQ(std::string(tracedir), fits + "/");
    EXPECT_FALSE(set_tracedir(too_long.c_str()));
    EXPECT_EQ(std::string(tracedir), fits + "/");
    EXPECT_TRUE(set_tracedir((too_long + "/").substr(1).c_str()));
}

std::string hex(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// A 64-byte heap at lo, and an empty range list.
class Ranges : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_heap(); }
    void SetUp() override {
        mem_reset_brk();
        lo = static_cast<char *>(mem_sbrk(64));
        errors = 0;
    }
    void TearDown() override { clear_ranges(&list); }
    int add(char *p, int size) { return add_range(&list, p, size, 3, 4); }
    char *lo = nullptr;
    payload_range *list = nullptr;
};

TEST_F(Ranges, PlacementRules) {
    struct placement {
        long offset;
        int size;
        int ok;
    };
    const placement cases[] = {
        {0, 64, 1},  // the whole heap
        {56, 8, 1},  // last byte is mem_heap_hi()
        {56, 9, 0},  // one byte further
        {-8, 8, 0},  // below the heap
        {64, 8, 0},  // at the break
        {4, 8, 0},   // misaligned
        {68, 8, 0},  // misaligned and outside: alignment is reported
    };
    for (const placement &c : cases) {
        clear_ranges(&list);
        int before = errors;
        std::string out = stdout_of([&] { EXPECT_EQ(add(lo + c.offset, c.size), c.ok) << c.offset; });
        EXPECT_EQ(errors, before + (c.ok ? 0 : 1));
        EXPECT_EQ(out.empty(), c.ok == 1) << out;
    }
    std::string out = stdout_of([&] { add(lo + 68, 8); });
    EXPECT_EQ(out, "ERROR [trace 3, line 9]: Payload address (" + hex(lo + 68) + ") not aligned to 8 bytes\n");
    out = stdout_of([&] { add(lo + 56, 9); });
    EXPECT_EQ(out, "ERROR [trace 3, line 9]: Payload (" + hex(lo + 56) + ":" + hex(lo + 64) + ") lies outside heap (" +
                       hex(lo) + ":" + hex(lo + 63) + ")\n");
}

TEST_F(Ranges, OverlapRules) {
    ASSERT_EQ(add(lo + 16, 8), 1);  // [16, 23]
    ASSERT_EQ(add(lo + 8, 8), 1);   // [8, 15]: adjacent, fine
    ASSERT_EQ(add(lo + 24, 8), 1);  // [24, 31]: adjacent, fine
    // An end inside a live payload: the first such node in list order (the
    // newest first) is reported, even though an older one lies wholly inside.
    std::string out = stdout_of([&] { EXPECT_EQ(add(lo + 16, 16), 0); });
    EXPECT_EQ(out, "ERROR [trace 3, line 9]: Payload (" + hex(lo + 16) + ":" + hex(lo + 31) +
                       ") overlaps another payload (" + hex(lo + 24) + ":" + hex(lo + 31) + ")\n\n");
    // No end inside any live payload, yet one lies wholly inside: reported.
    remove_range(&list, lo + 8);
    remove_range(&list, lo + 24);
    out = stdout_of([&] { EXPECT_EQ(add(lo + 8, 32), 0); });
    EXPECT_EQ(out, "ERROR [trace 3, line 9]: Payload (" + hex(lo + 8) + ":" + hex(lo + 39) +
                       ") overlaps another payload (" + hex(lo + 16) + ":" + hex(lo + 23) + ")\n\n");
    // Forgetting an address no node holds changes nothing; a payload handed
    // back at its own address passes once its old range is forgotten.
    remove_range(&list, lo + 40);
    stdout_of([&] { EXPECT_EQ(add(lo + 16, 8), 0); });
    remove_range(&list, lo + 16);
    EXPECT_EQ(add(lo + 16, 8), 1);
}

TEST(Utilization, PeakOfLiveRequestedBytesOverHeapSize) {
    ensure_heap();
    trace_op ops[] = {{op_alloc, 0, 100}, {op_alloc, 1, 200}, {op_free, 0, 0}, {op_alloc, 2, 50}, {op_realloc, 1, 40}};
    char *blocks[3];
    int32_t sizes[3];
    trace_record t{0, 3, 5, 0, ops, blocks, sizes};
    double util = 0;
    stdout_of([&] { util = eval_mm_util(&t); });
    EXPECT_DOUBLE_EQ(util, 300.0 / static_cast<double>(mem_heapsize()));
}

TEST(Report, RowsAndTotals) {
    trace_stats stats[4] = {{500, 1, 0.002, 0.8912}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    errors = 1;
    std::string out = stdout_of([&] { printresults(4, stats); });
    EXPECT_EQ(out,
              "trace  valid  util     ops      secs\t  Kops\n"
              " 0       yes   89%     500  0.002000\t   250\n"
              " 1        no     -       -         -\t     -\n"
              " 2        no     -       -         -\t     -\n"
              " 3        no     -       -         -\t     -\n"
              "Total            -       -         -\t     -\n");
    errors = 0;
    out = stdout_of([&] { printresults(1, stats); });
    EXPECT_NE(out.find("Total          89%     500  0.002000\t   250\n"), std::string::npos) << out;
    // A trace of no operations timed at 0 seconds: 0 operations per second.
    trace_stats none[1] = {{0, 1, 0, 0}};
    out = stdout_of([&] { printresults(1, none); });
    EXPECT_EQ(out,
              "trace  valid  util     ops      secs\t  Kops\n"
              " 0       yes    0%       0  0.000000\t     0\n"
              "Total           0%       0  0.000000\t     0\n");
}

TEST(Report, IndexArithmetic) {
    struct index_case {
        run_totals totals;
        int n;
        double util_part, thru_part;
    };
    const index_case cases[] = {
        {{1.0, 300000, 1.8, 2}, 2, 54, 20},   // half the reference throughput
        {{1.0, 600000, 1.0, 1}, 1, 60, 40},   // exactly the reference: the scaled branch, still 40
        {{1e-9, 600000, 0.5, 1}, 1, 30, 40},  // far above: capped
        {{0, 1000, 0.5, 1}, 1, 30, 40},       // no time at all: infinite throughput
        {{0, 0, 0, 1}, 1, 0, 0},              // no operations in no time: no throughput, not 0 / 0
        {{0.001, 0, 0, 1}, 1, 0, 0},          // no operations at all
    };
    for (const index_case &c : cases) {
        perf_index p = compute_index(c.totals, c.n);
        EXPECT_NEAR(p.util_part, c.util_part, 1e-9);
        EXPECT_NEAR(p.thru_part, c.thru_part, 1e-9);
        EXPECT_NEAR(p.index, c.util_part + c.thru_part, 1e-9);
    }
}

// The timer prints its announcement from a literal of its own; the report
// filter knows the line by the shared one.
TEST(Report, TimerLineIsTheSharedOne) {
    verbose = 1;
    std::string out = stdout_of([] { init_fsecs(); });
    verbose = 0;
    EXPECT_EQ(out, formats::timer_line + std::string("\n"));
}

TEST(Report, SummaryAfterErrors) {
    errors = 2;
    std::string out = stdout_of([] { print_summary({0.5, 100, 0.9, 1}, 2, true); });
    EXPECT_EQ(out, "Terminated with 2 errors\ncorrect:1\nperfidx:0\n");
    errors = 0;
    out = stdout_of([] { print_summary({0.001, 300, 1.8, 2}, 2, true); });
    EXPECT_EQ(out, "Perf index = 54 (util) + 20 (thru) = 74/100\ncorrect:2\nperfidx:74\n");
}

// The in-process use other test suites make of the driver: read each
// shipped fixture and replay it under every check.
TEST(InProcess, FixturesReplayCleanly) {
    ensure_heap();
    ASSERT_TRUE(set_tracedir(ALLOCRUN_DRIVER_TRACES));
    errors = 0;
    // fill.rep: ids 128 and 300 fill with the bytes 128 and 44 and move on reallocation.
    const char *names[] = {"short.rep", "mixed.rep", "three.rep", "util.rep", "fill.rep", "defaults/realloc2-bal.rep"};
    for (int i = 0; i < 6; i++) {
        trace_record *t = read_trace(names[i]);
        int ok = 0;
        stdout_of([&] { ok = eval_mm_valid(t, i); });
        EXPECT_EQ(ok, 1) << names[i];
        free_trace(t);
    }
    EXPECT_EQ(errors, 0);
}

}  // namespace
