// The reader's seam: parse_trace's fault record for each kind of refusal (the
// texts read_trace prints after "Bad tracefile <path>, line <n>: "), the
// table limit, and the tables of a refused file released.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zstd.h>

#include "driver/driver.h"

namespace {

// Feeds trace texts held in memory to parse_trace and checks the success flag, the fault record
// and the tables that come back. The parse helper owns the stream and returns all three in one
// value; the tests run tables of cases through it, except for read errors, which need real paths.
// A refused trace must leave its table pointers null, so those tests free nothing, while an
// accepted one is copied into a malloc'd record and passed to free_trace. The threaded test also
// changes the global trace_read_block and sets it to 0 before its refusals.
struct parsed {
    bool ok;
    trace_fault fault;
    trace_record trace;
};

parsed parse(const std::string &text, size_t limit = SIZE_MAX) {
    parsed p{};
    // fmemopen wants a writable buffer, hence the copy. An empty text becomes one blank because
    // fmemopen may refuse a buffer of size zero.
    std::string buf = text.empty() ? " " : text;
    // The length is passed explicitly, so compressed input with zero bytes in it is read to its
    // end.
    FILE *f = fmemopen(buf.data(), buf.size(), "r");
    p.ok = parse_trace(f, &p.trace, &p.fault, limit);
    // Only the stream ends here; tables of an accepted trace stay allocated and pass to the caller
    // with the returned value.
    std::fclose(f);
    return p;
}

// The line and message are compared only when kind is trace_refused; rows of other kinds hold 0
// and "" as fillers.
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
        // The record keeps the first character of the bad token, here the x of "xa".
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
    // Both paths open for reading on Linux and fail only at the first read, so the error has to
    // come from parse_trace and not from fopen.
    const unreadable_case cases[] = {
        {".", EISDIR},            // a directory
        {"/proc/self/mem", EIO},  // a file whose first bytes (address 0) cannot be read
    };
    for (const unreadable_case &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *f = std::fopen(c.path, "r");
        ASSERT_NE(f, nullptr);
        // Left uninitialized, unlike in parse, so the null checks below pass only if parse_trace
        // sets the pointers itself.
        trace_record trace;
        trace_fault fault;
        EXPECT_FALSE(parse_trace(f, &trace, &fault, SIZE_MAX));
        std::fclose(f);
        EXPECT_EQ(fault.kind, trace_read_error);
        // The reason is taken from the record, since fclose has run in between and may have
        // changed errno.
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

    // The same three operations pass with a limit of 3, so the limit is inclusive.
    parsed q = parse("0\n1\n3\n1\na 0 8\nr 0 16\nf 0\n", 3);
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.trace.num_ops, 3);
    EXPECT_EQ(q.trace.ops[1].kind, op_realloc);
    EXPECT_EQ(q.trace.ops[1].size, 16);
    auto *record = static_cast<trace_record *>(std::malloc(sizeof(trace_record)));
    *record = q.trace;
    free_trace(record);
}

// The threaded form: "threads N" first, every operation led by its thread.
// Good traces read with their threads (plain, compressed, in blocks small
// enough that tokens straddle them); each way of breaking the form is
// refused at its line with its own message.
TEST(ParseTrace, ThreadedTraces) {
    const std::string example = "threads 2\n0\n2\n4\n1\n0 a 0 100\n1 a 1 40\n1 f 0\n0 f 1\n";
    struct good_case {
        std::string text;
        int32_t num_threads;
        std::vector<unsigned> threads;
    };
    // Sized for the worst case first, then cut to the length ZSTD_compress returns.
    std::string packed(ZSTD_compressBound(example.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), example.data(), example.size(), 3));
    // 65535 is the largest count accepted, which makes 65534 the highest thread number.
    const good_case goods[] = {
        {example, 2, {0, 1, 1, 0}},
        {packed, 2, {0, 1, 1, 0}},
        {"  threads 3 0 2 5 1 2 a 0 8 0 r 0 16 1 a 1 8 1 f 1 2 f 0", 3, {2, 0, 1, 1, 2}},  // any white space
        {"threads 65535\n0\n1\n2\n1\n65534 a 0 8\n0 f 0\n", 65535, {65534, 0}},
        {"threads 1\n0\n1\n2\n1\n+0 a 0 8\n0 f 0\n", 1, {0, 0}},
        {"0\n1\n2\n1\na 0 8\nf 0\n", 0, {}},  // today's form: no table
    };
    // With blocks of 3, a word such as "threads" cannot arrive in one piece.
    for (size_t block : {size_t{3}, size_t{0}}) {
        trace_read_block = block;
        for (const good_case &c : goods) {
            SCOPED_TRACE(c.text);
            parsed p = parse(c.text);
            ASSERT_TRUE(p.ok) << p.fault.text;
            EXPECT_EQ(p.trace.num_threads, c.num_threads);
            EXPECT_EQ(p.trace.threads == nullptr, c.num_threads == 0);
            // The unthreaded row lists no threads, so its two operations are expected by number.
            ASSERT_EQ(static_cast<size_t>(p.trace.num_ops), c.threads.size() > 0 ? c.threads.size() : 2);
            for (size_t k = 0; k < c.threads.size(); k++) EXPECT_EQ(p.trace.threads[k], c.threads[k]);
            if (c.text == example) {
                EXPECT_EQ(p.trace.ops[2].kind, op_free);
                EXPECT_EQ(p.trace.ops[2].id, 0u);
                EXPECT_EQ(trace_line(&p.trace, 2), 8);
            }
            auto *record = static_cast<trace_record *>(std::malloc(sizeof(trace_record)));
            *record = p.trace;
            free_trace(record);
        }
    }
    trace_read_block = 0;

    const refusal_case refusals[] = {
        {"threads\n0\n1\n0\n1\n", trace_refused, 1, "thread count is missing"},
        {"threads", trace_refused, 1, "thread count is missing"},
        {"threads 0\n0\n1\n0\n1\n", trace_refused, 1, "thread count is out of range"},
        {"threads 65536\n0\n1\n0\n1\n", trace_refused, 1, "thread count is out of range"},
        {"threads -2\n0\n1\n0\n1\n", trace_refused, 1, "thread count is out of range"},
        {"threads two\n0\n1\n0\n1\n", trace_refused, 1, "thread count is not a number"},
        {"threads 2x\n0\n1\n0\n1\n", trace_refused, 1, "thread count is not a number"},
        {"threadsx 2\n0\n1\n0\n1\n", trace_refused, 1, "header_1 is not a number"},
        {"thread 2\n0\n1\n0\n1\n", trace_refused, 1, "header_1 is not a number"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\n2 f 0\n", trace_refused, 7, "thread 2 is not below the thread count (2)"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\n99999999999 f 0\n", trace_refused, 7, "thread is out of range"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\n-1 f 0\n", trace_refused, 7, "thread is out of range"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\nf 0\n", trace_refused, 7, "thread number is missing"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\n1x f 0\n", trace_refused, 7, "thread is not a number"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\n1\n", trace_refused, 7, "operation is missing after thread 1"},
        // A free on one thread before the allocation on another: no valid order has it.
        {"threads 2\n0\n1\n2\n1\n1 f 0\n0 a 0 8\n", trace_refused, 6,
         "free of id 0, which is not allocated at that point"},
        {"threads 2\n0\n1\n2\n1\n0 a 0 8\n1 x 0\n", trace_bogus_type, 0, ""},
        {"threads 2\n0\n1\n3\n1\n0 a 0 8\n1 f 0\n", trace_ops_check, 0, ""},
    };
    for (const refusal_case &c : refusals) {
        SCOPED_TRACE(c.text);
        parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.fault.kind, c.kind);
        if (c.kind == trace_refused) {
            EXPECT_EQ(p.fault.line, c.line);
            EXPECT_STREQ(p.fault.text, c.message);
        }
        EXPECT_EQ(p.trace.ops, nullptr);
        EXPECT_EQ(p.trace.threads, nullptr);
    }
    // The whole message, as the programs print it.
    parsed p = parse(refusals[9].text);
    char message[256];
    describe_trace_fault(&p.fault, "t.rep", message, sizeof message);
    EXPECT_STREQ(message, "Bad tracefile t.rep, line 7: thread 2 is not below the thread count (2)");
}

}  // namespace
