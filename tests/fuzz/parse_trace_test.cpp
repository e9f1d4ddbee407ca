// The reader's seam: parse_trace's fault record for each kind of refusal (the
// texts read_trace prints after "Bad tracefile <path>, line <n>: "), the
// table limit, and the tables of a refused file released.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"

namespace {

struct parsed {
    bool ok;
    trace_fault fault;
    trace_record trace;
};

parsed parse(const std::string &text, size_t limit = SIZE_MAX) {
    parsed p{};
    std::string buf = text.empty() ? " " : text;
    FILE *f = fmemopen(buf.data(), buf.size(), "r");
    p.ok = parse_trace(f, &p.trace, &p.fault, limit);
    std::fclose(f);
    return p;
}

struct refusal_case {
    const char *text;
    trace_fault_kind kind;
    int line;
    const char *message;
};

TEST(ParseTrace, FaultRecordNamesEachRefusal) {
    const refusal_case cases[] = {
        {"0\nx\n", trace_refused, 2, "num_ids is not a number"},
        {"0\n1\n", trace_refused, 3, "num_ops is missing"},  // the line where the file ends
        {"0\n-1\n0\n1\n", trace_refused, 2, "num_ids is negative (-1)"},
        {"0\n1\n2\n1\na 0 8\nf 1\n", trace_refused, 6, "free of id 1, which is not below num_ids (1)"},
        {"0\n1\n3\n1\na 0 8\nf 0\nf 0\n", trace_refused, 7, "free of id 0, which is not allocated at that point"},
        {"0\n1\n1\n1\na 0 4294967296\n", trace_refused, 5, "size is out of range"},
        {"0\n1\n1\n1\nxa 0 8\n", trace_bogus_type, 0, ""},
        {"0\n2\n1\n1\na 0 8\n", trace_ids_check, 0, ""},
        {"0\n1\n2\n1\na 0 8\n", trace_ops_check, 0, ""},
        {"0\n0\n0\n1\n", trace_ids_check, 0, ""},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.text);
        parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.fault.kind, c.kind);
        if (c.kind == trace_refused) {
            EXPECT_EQ(p.fault.line, c.line);
            EXPECT_STREQ(p.fault.text, c.message);
        }
        if (c.kind == trace_bogus_type) {
            EXPECT_EQ(p.fault.bogus, 'x');
        }
        EXPECT_EQ(p.trace.ops, nullptr);
        EXPECT_EQ(p.trace.blocks, nullptr);
        EXPECT_EQ(p.trace.block_sizes, nullptr);
    }
}

// Files that open but cannot be read: the system's reason, not a missing header.
TEST(ParseTrace, ReadErrorsCarryTheSystemsReason) {
    struct unreadable_case {
        const char *path;
        int reason;
    };
    const unreadable_case cases[] = {
        {".", EISDIR},             // a directory
        {"/proc/self/mem", EIO},   // a file whose first bytes (address 0) cannot be read
    };
    for (const unreadable_case &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *f = std::fopen(c.path, "r");
        ASSERT_NE(f, nullptr);
        trace_record trace;
        trace_fault fault;
        EXPECT_FALSE(parse_trace(f, &trace, &fault, SIZE_MAX));
        std::fclose(f);
        EXPECT_EQ(fault.kind, trace_read_error);
        EXPECT_EQ(fault.saved_errno, c.reason);
        EXPECT_EQ(trace.ops, nullptr);
        EXPECT_EQ(trace.blocks, nullptr);
        EXPECT_EQ(trace.block_sizes, nullptr);
    }
}

TEST(ParseTrace, TablesAboveTheLimitCountAsUnobtainable) {
    parsed p = parse("0\n1\n3\n1\na 0 8\nr 0 16\nf 0\n", 2);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.fault.kind, trace_no_memory);
    EXPECT_STREQ(p.fault.failure, "malloc 2 failed in read_trace");
    EXPECT_EQ(p.fault.saved_errno, ENOMEM);
    EXPECT_EQ(p.trace.ops, nullptr);

    parsed q = parse("0\n1\n3\n1\na 0 8\nr 0 16\nf 0\n", 3);
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.trace.num_ops, 3);
    EXPECT_EQ(q.trace.ops[1].kind, op_realloc);
    EXPECT_EQ(q.trace.ops[1].size, 16);
    auto *record = static_cast<trace_record *>(std::malloc(sizeof(trace_record)));
    *record = q.trace;
    free_trace(record);
}

}  // namespace
