// Tests of the trace tools: the generator's determinism and output, what
// allocrun-tracestat finds in a trace the driver's reader accepts, the
// log-to-trace conversion and the report filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tools/tracestat/heap_needs.h"
#include "tools/tracestat/trace_figures.h"
#include "tools/gen/trace_writer.h"
#include "tools/gen/workloads.h"
#include "tools/record/log_to_trace.h"
#include "tools/report/report_lines.h"
#include "trace/trace.h"

using namespace tracetools;

namespace {

// The conventional text of a trace, as the tools write it.
std::string trace_text(uint32_t num_ids, const std::vector<trace_op> &ops) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write_header(f, num_ids, static_cast<uint32_t>(ops.size()));
    for (const trace_op &op : ops) write_op(f, op);
    std::fclose(f);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

// What the driver's reader and then tracestat make of a text: the reader's
// message for a refused one, else the findings, one a line ("" for none).
struct verdict {
    bool valid;
    std::string said;
    trace_figures figures;
};

verdict judge(const std::string &text) {
    std::string buf = text.empty() ? " " : text;
    FILE *f = fmemopen(buf.data(), buf.size(), "r");
    trace_record trace;
    trace_fault fault;
    bool parsed = parse_trace(f, &trace, &fault, SIZE_MAX);
    std::fclose(f);
    if (!parsed) {
        char message[512];
        describe_trace_fault(&fault, "t.rep", message, sizeof message);
        return {false, message, {}};
    }
    trace_examination e = examine_trace(trace);
    std::free(trace.ops);
    std::free(trace.blocks);
    std::free(trace.block_sizes);
    std::free(trace.threads);
    std::string said;
    for (const std::string &finding : e.findings) said += finding + "\n";
    return {true, said, e.figures};
}

// ---- What a valid trace is, and what tracestat adds ----

// The driver's reader alone decides whether a trace is valid; balance, an id
// allocated again while live, and sizes the correctness replay stops on are
// findings about a valid trace.  The first cases are those on which the
// tools' own reader once disagreed with the driver's.
TEST(TraceStat, ValidIsWhatTheDriversReaderAccepts) {
    struct judged {
        const char *text;
        bool valid;
        const char *said;
    };
    const judged cases[] = {
        {"0 1 2 1\nalloc 0 8\nfree 0\n", true, ""},  // only the first letter counts
        {"0 1 1 1\na 0 8\n", true, "not balanced: 1 block live at the end\n"},
        {"0 1 2 1\na +0 8\nf +0\n", true, ""},
        {"0 1 3 1\na 0 8\na 0 9\nf 0\n", true,
         "line 6: allocates id 0, which is still live (1 such allocation); the earlier block is never freed\n"},
        {"0 2 5 1\na 0 8\na 1 8\na 0 9\na 0 1\nf 1\n", true,
         "line 7: allocates id 0, which is still live (2 such allocations); the earlier block is never freed\n"
         "not balanced: 1 block live at the end\n"},
        {"0 1 3 1\na 0 8\nr 0 0\nf 0\n", true,
         "line 6: a request of 0 bytes (1 such request); the driver's correctness replay stops on it\n"},
        {"0 1 2 1\na 0 2147483648\nf 0\n", true,
         "line 5: a request of 2147483648 bytes, above 2147483647 (1 such request); the driver's correctness "
         "replay stops on it\n"},
        {"0 1 0 1\n", true, ""},
        {"0\n1\n1\n1\nf 0\n", false, "Bad tracefile t.rep, line 5: free of id 0, which is not allocated at that point"},
        {"0\n1\n3\n1\na 0 8\nf 0\nr 0 9\n", false,
         "Bad tracefile t.rep, line 7: reallocate of id 0, which is not allocated at that point"},
        {"0 1 2 1\nx 0 8\nf 0\n", false, "Bogus type character (x) in tracefile t.rep"},
        {"0 3 2 1\na 0 8\nf 0\n", false,
         "t.rep: allocrun:551: read_trace: Assertion `max_index == trace->num_ids - 1' failed."},
        {"0 1 3 1\na 0 8\nf 0\n", false,
         "t.rep: allocrun:552: read_trace: Assertion `trace->num_ops == op_index' failed."},
        {"", false, "Bad tracefile t.rep, line 1: header_1 is missing"},
    };
    for (const judged &c : cases) {
        verdict v = judge(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        EXPECT_EQ(v.said, c.said) << c.text;
    }
}

// A byte that cannot be printed is shown escaped in the reader's messages;
// a printable one is shown as it is (the message is otherwise the same).
TEST(TraceStat, UnprintableBytesAreEscapedInMessages) {
    struct shown {
        std::string text;
        const char *said;
    };
    const shown cases[] = {
        {std::string("0 1 2 1\n\0 0 8\nf 0\n", 17), "Bogus type character (\\x00) in tracefile t.rep"},
        {"0 1 2 1\n\x01 0 8\nf 0\n", "Bogus type character (\\x01) in tracefile t.rep"},
        {"0 1 2 1\n\x7f 0 8\nf 0\n", "Bogus type character (\\x7f) in tracefile t.rep"},
        {"0 1 2 1\n\xff 0 8\nf 0\n", "Bogus type character (\\xff) in tracefile t.rep"},
        {"0 1 2 1\n~ 0 8\nf 0\n", "Bogus type character (~) in tracefile t.rep"},
        {"0 1 2 1\n\\ 0 8\nf 0\n", "Bogus type character (\\) in tracefile t.rep"},
    };
    for (const shown &c : cases) {
        verdict v = judge(c.text);
        EXPECT_FALSE(v.valid);
        EXPECT_EQ(v.said, c.said);
    }
    // A path's control characters are escaped too, its other bytes kept.
    FILE *f = fmemopen(const_cast<char *>("x"), 1, "r");
    trace_record trace;
    trace_fault fault;
    ASSERT_FALSE(parse_trace(f, &trace, &fault, SIZE_MAX));
    std::fclose(f);
    char message[512];
    describe_trace_fault(&fault, "a\nb\tc\xc3\xa9.rep", message, sizeof message);
    EXPECT_STREQ(message, "Bad tracefile a\\x0ab\\x09c\xc3\xa9.rep, line 1: header_1 is not a number");
}

// scan_trace hands out parse_trace's operations, with their lines, and
// refuses what it refuses with the same message.
TEST(TraceStat, ScanTraceReadsAsParseTrace) {
    const char *texts[] = {
        "0 2 5 1\na 0 8\na 1 16\nr 0 24\nf 1\nf 0\n",
        "0\n1\n1\n1\nf 0\n",
        "0 1 2 1\nx 0 8\nf 0\n",
        "0 3 2 1\na 0 8\nf 0\n",
        "0 1 3 1\na 0 8\nf 0\n",
        "0 1 2 1\na 0 8\n\n\nf 0",
        "",
        "threads 2\n0 2 4 1\n0 a 0 8\n1 a 1 16\n1 f 0\n0 f 1\n",
        "threads 2\n0 1 2 1\n0 a 0 8\n2 f 0\n",
    };
    for (const char *text : texts) {
        std::string buf = *text ? text : " ";
        FILE *f = fmemopen(buf.data(), buf.size(), "r");
        trace_record trace;
        trace_fault want;
        bool parsed = parse_trace(f, &trace, &want, SIZE_MAX);
        std::fclose(f);
        struct seen {
            std::vector<trace_op> ops;
            std::vector<int> lines;
            std::vector<unsigned> threads;
            int headers = 0;
        } got;
        trace_scan_sink sink{&got, [](void *c, const trace_header &) { ++static_cast<seen *>(c)->headers; },
                             [](void *c, const trace_op &op, int line, unsigned thread) {
                                 static_cast<seen *>(c)->ops.push_back(op);
                                 static_cast<seen *>(c)->lines.push_back(line);
                                 static_cast<seen *>(c)->threads.push_back(thread);
                             }};
        f = fmemopen(buf.data(), buf.size(), "r");
        trace_header header;
        trace_fault fault;
        bool scanned = scan_trace(f, &header, sink, &fault, SIZE_MAX);
        std::fclose(f);
        ASSERT_EQ(scanned, parsed) << text;
        char a[512], b[512];
        describe_trace_fault(&want, "t.rep", a, sizeof a);
        describe_trace_fault(&fault, "t.rep", b, sizeof b);
        EXPECT_STREQ(a, b) << text;
        if (!parsed) continue;
        EXPECT_EQ(got.headers, 1);
        EXPECT_EQ(header.num_ids, trace.num_ids);
        EXPECT_EQ(header.num_threads, trace.num_threads);
        ASSERT_EQ(got.ops.size(), static_cast<size_t>(trace.num_ops)) << text;
        for (size_t k = 0; k < got.ops.size(); ++k) {
            EXPECT_EQ(got.ops[k].kind, trace.ops[k].kind);
            EXPECT_EQ(got.ops[k].id, trace.ops[k].id);
            EXPECT_EQ(got.ops[k].size, trace.ops[k].size);
            EXPECT_EQ(got.threads[k], trace_thread(&trace, static_cast<int64_t>(k)));
        }
        // Lines as the file has them: the free after two empty lines is on line 5.
        if (std::string(text).find("\n\n\n") != std::string::npos) {
            EXPECT_EQ(got.lines.back(), 5);
        }
        std::free(trace.ops);
        std::free(trace.blocks);
        std::free(trace.block_sizes);
        std::free(trace.threads);
    }
}

// The checker's table of live ids against a plain map, over inserts and
// erases that wrap around the table and make it grow and shrink in use.
TEST(TraceStat, LiveSlotsFindWhatIsLive) {
    live_slots table;
    std::map<uint32_t, uint32_t> want;
    uint64_t x = 12345;
    for (int step = 0; step < 200000; ++step) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        uint32_t id = static_cast<uint32_t>(x >> 33) % (step < 100000 ? 300 : 5000) * 64;  // ids that collide
        auto it = want.find(id);
        ASSERT_EQ(table.find(id), it == want.end() ? -1 : int64_t{it->second});
        if (it == want.end()) {
            table.insert(id, static_cast<uint32_t>(step));
            want[id] = static_cast<uint32_t>(step);
        } else if ((x >> 20) % 3 != 0) {
            table.erase(id);
            want.erase(it);
        }
        ASSERT_EQ(table.size(), want.size());
    }
    for (const auto &[id, slot] : want) EXPECT_EQ(table.find(id), int64_t{slot});
}

TEST(TraceStat, FiguresCountAsTheDriversUtilizationReplay) {
    // The block of id 0 allocated again while live stays counted: 100 + 200 +
    // 50 live at once, then 400 for the reallocated 0.
    verdict v = judge("0 2 7 1\na 0 100\na 1 200\na 0 50\nr 0 400\nf 1\na 1 30\nf 0\n");
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.figures.ops, 7u);
    EXPECT_EQ(v.figures.ids, 2u);
    EXPECT_EQ(v.figures.peak_live_bytes, 700u);
    EXPECT_EQ(v.figures.reallocs, 1u);
    EXPECT_EQ(v.figures.largest_request, 400u);
    EXPECT_EQ(v.figures.peak_live_blocks, 3u);
    // The least heap: the same blocks, each rounded up to 8 bytes (104 + 200 + 400).
    EXPECT_EQ(v.figures.heap_needed, 704u);
}

TEST(TraceStat, ATraceThatCannotFitTheDefaultHeapNamesTheSetting) {
    // 20 MiB exactly fits, but leaves an allocator no room: a warning.
    verdict fits = judge("0 1 2 1\na 0 20971520\nf 0\n");
    ASSERT_TRUE(fits.valid);
    EXPECT_EQ(fits.figures.heap_needed, 20971520u);
    verdict over = judge("0 2 4 1\na 0 20971520\na 1 1\nf 0\nf 1\n");
    ASSERT_TRUE(over.valid);
    EXPECT_EQ(over.figures.heap_needed, 20971528u);
    // The least heap against the default capacity (within 15% of it: a
    // warning) and the largest simulated heap (past it no setting helps).
    const struct {
        uint64_t needs;
        const char *note;
    } cases[] = {
        {17825792, ""},  // 85% of 20 MiB: room enough
        {17825800,
         "needs at least 17825800 bytes of heap, within 15% of the default 20971520: an allocator's headers and free "
         "space may not fit: run it with ALLOCRUN_HEAP_SIZE=35M (or more)"},
        {fits.figures.heap_needed,
         "needs at least 20971520 bytes of heap, within 15% of the default 20971520: an allocator's headers and free "
         "space may not fit: run it with ALLOCRUN_HEAP_SIZE=40M (or more)"},
        {over.figures.heap_needed,
         "needs at least 20971528 bytes of heap, more than the default 20971520: run it with ALLOCRUN_HEAP_SIZE=41M "
         "(or "
         "more)"},
        {3000000000,
         "needs at least 3000000000 bytes of heap, more than the default 20971520: run it with "
         "ALLOCRUN_HEAP_SIZE=4095M"},
        {4294000000,
         "needs at least 4294000000 bytes of heap, more than the default 20971520: run it with "
         "ALLOCRUN_HEAP_SIZE=4294963200"},
        {4294963201,
         "needs at least 4294963201 bytes of heap, more than the largest simulated heap (4294963200 bytes): no setting "
         "of ALLOCRUN_HEAP_SIZE holds it; replay it through allocrun-malloc"},
    };
    for (const auto &c : cases) {
        if (sizeof(void *) == 4 && c.needs > 0x7FFFF000) continue;  // a 32-bit build's largest heap is under 2 GiB
        EXPECT_EQ(capacity_note(c.needs), c.note) << c.needs;
    }
}

// ---- Generator ----

struct workload {
    uint32_t ids;
    std::vector<trace_op> ops;
};

workload generate(const workload_options &o) {
    workload w;
    w.ids = generate_workload(o, [&w](const trace_op &op) { w.ops.push_back(op); });
    return w;
}

std::string generated(const workload_options &o) {
    workload w = generate(o);
    return trace_text(w.ids, w.ops);
}

TEST(Generator, SameSeedSameBytesOtherSeedOtherBytes) {
    for (const std::string &kind : workload_kinds()) {
        workload_options o;
        o.kind = kind;
        o.ops = 1500;
        o.seed = 42;
        std::string a = generated(o);
        EXPECT_EQ(a, generated(o)) << kind;
        o.seed = 43;
        EXPECT_NE(a, generated(o)) << kind;
    }
}

TEST(Generator, EveryKindValidWithoutFindingsWithExactCount) {
    struct shape {
        uint64_t ops;
        uint32_t min_size, max_size, max_live;
    };
    const shape shapes[] = {{2, 1, 1, 1},         {3, 1, 8, 1},          {17, 1, 100, 2},
                            {1001, 16, 4096, 50}, {4000, 1, 65536, 300}, {999, 512, 512, 7}};
    for (const std::string &kind : workload_kinds())
        for (const shape &s : shapes)
            for (uint64_t seed : {1, 2, 3}) {
                workload_options o{kind, s.ops, s.min_size, s.max_size, s.max_live, seed};
                workload w = generate(o);
                verdict v = judge(trace_text(w.ids, w.ops));
                EXPECT_TRUE(v.valid) << kind << " ops " << s.ops << " seed " << seed << ": " << v.said;
                EXPECT_EQ(v.said, "") << kind << " ops " << s.ops << " seed " << seed;
                EXPECT_EQ(w.ops.size(), s.ops) << kind;
                for (const trace_op &op : w.ops)
                    if (op.kind != op_free) {
                        // binary asks for blocks larger than its large size on purpose
                        EXPECT_GE(static_cast<uint32_t>(op.size), s.min_size) << kind;
                    }
            }
}

TEST(Generator, RejectsBadOptions) {
    const workload_options bad[] = {
        {"random", 1, 1, 10, 10, 1},    {"random", max_trace_ops + 1, 1, 10, 10, 1},
        {"random", 10, 0, 10, 10, 1},   {"random", 10, 20, 10, 10, 1},
        {"nonesuch", 10, 1, 10, 10, 1},
    };
    for (const workload_options &o : bad) EXPECT_THROW(generate(o), std::invalid_argument) << o.kind << " " << o.ops;
}

// A threaded kind in the threaded form: valid, every thread numbered where
// it first appears, blocks freed across threads; too few or too many
// threads refused.
TEST(Generator, ProducerConsumerIsAThreadedTrace) {
    for (uint32_t threads : {2u, 3u, 8u})
        for (uint64_t seed : {1, 2}) {
            workload_options o{"producer-consumer", 3000, 1, 512, 40, seed, threads};
            std::vector<std::pair<trace_op, unsigned>> ops;
            uint32_t seen = 0;
            uint32_t ids = generate_workload(
                o,
                [&ops](const trace_op &op, unsigned thread) {
                    ops.push_back({op, thread});
                },
                &seen);
            char *buf = nullptr;
            size_t len = 0;
            FILE *f = open_memstream(&buf, &len);
            write_threads_line(f, seen);
            write_header(f, ids, static_cast<uint32_t>(ops.size()));
            unsigned next_new = 0;
            for (const auto &[op, thread] : ops) {
                write_op(f, op, thread);
                ASSERT_LE(thread, next_new);  // a thread is numbered when it first appears
                if (thread == next_new) ++next_new;
            }
            std::fclose(f);
            std::string text(buf, len);
            std::free(buf);
            EXPECT_EQ(seen, threads);
            EXPECT_EQ(next_new, seen);
            verdict v = judge(text);
            ASSERT_TRUE(v.valid) << v.said;
            EXPECT_EQ(v.said, "");
            EXPECT_EQ(v.figures.threads, static_cast<int32_t>(threads));
            EXPECT_GT(v.figures.cross_thread_frees, 100u);
        }
    for (uint32_t threads : {0u, 1u, max_gen_threads + 1})
        EXPECT_THROW(generate({"producer-consumer", 100, 1, 10, 10, 1, threads}), std::invalid_argument) << threads;
}

// ---- Log to trace ----

// The records of one call (a reallocation has two: its start and its end).
using call = std::vector<log_record>;
call alloc_rec(uint64_t p, uint64_t size) { return {{0, LOG_ALLOC, 0, p, size}}; }
call free_rec(uint64_t p) { return {{0, LOG_FREE, 0, p, 0}}; }
call realloc_rec(uint64_t p, uint64_t size, uint64_t q) {
    if (p == 0) return {{0, LOG_REALLOC, 0, q, size}};
    return {{0, LOG_REALLOC_START, 0, p, 0}, {0, LOG_REALLOC, 0, q, size}};
}
call image_rec() { return {{0, LOG_IMAGE, 0, 0, 0}}; }

// The operation lines of the converted trace, which must be valid and free
// of findings.
std::string convert(const std::vector<call> &log, convert_options o = {}) {
    std::vector<trace_op> ops;
    log_converter c(o, [&ops](const trace_op &op, uint32_t thread) {
        ops.push_back(op);
        EXPECT_EQ(thread, 0u);
    });
    for (const call &records : log)
        for (const log_record &r : records) c.take(r);
    c.finish();
    std::string text = trace_text(c.ids(), ops);
    verdict v = judge(text);
    EXPECT_TRUE(v.valid) << text << v.said;
    EXPECT_EQ(v.said, "") << text;
    EXPECT_EQ(c.ops(), ops.size());
    EXPECT_LE(c.threads(), 1u);
    size_t body = 0;
    for (int line = 0; line < 4; ++line) body = text.find('\n', body) + 1;
    return text.substr(body);
}

TEST(LogToTrace, CornerCasesOfTheCalls) {
    struct conversion {
        const char *what;
        std::vector<call> log;
        const char *ops;
    };
    const conversion cases[] = {
        {"ids reused through the free list",
         {alloc_rec(0x10, 8), alloc_rec(0x20, 9), free_rec(0x10), alloc_rec(0x30, 7)},
         "a 0 8\na 1 9\nf 0\na 0 7\nf 0\nf 1\n"},
        {"realloc(NULL, n) allocates", {realloc_rec(0, 12, 0x10), free_rec(0x10)}, "a 0 12\nf 0\n"},
        {"realloc(p, 0) frees", {alloc_rec(0x10, 8), realloc_rec(0x10, 0, 0)}, "a 0 8\nf 0\n"},
        {"realloc moves keep the id",
         {alloc_rec(0x10, 8), realloc_rec(0x10, 64, 0x90), free_rec(0x90)},
         "a 0 8\nr 0 64\nf 0\n"},
        {"failed realloc changes nothing",
         {alloc_rec(0x10, 8), realloc_rec(0x10, 64, 0), free_rec(0x10)},
         "a 0 8\nf 0\n"},
        {"realloc of an unknown pointer allocates", {realloc_rec(0x50, 20, 0x60)}, "a 0 20\nf 0\n"},
        {"zero-size requests and unknown frees dropped",
         {alloc_rec(0x10, 0), free_rec(0x10), free_rec(0x99), realloc_rec(0, 0, 0x20), alloc_rec(0x30, 5)},
         "a 0 5\nf 0\n"},
        {"too large requests dropped",
         {alloc_rec(0x10, 0x80000000ull), free_rec(0x10), alloc_rec(0x20, 4), realloc_rec(0x20, 0x80000000ull, 0x40),
          free_rec(0x40)},
         "a 0 4\nf 0\n"},
        {"pointer handed out again while live frees the old block",
         {alloc_rec(0x10, 8), alloc_rec(0x10, 16), free_rec(0x10)},
         "a 0 8\nf 0\na 0 16\nf 0\n"},
        {"a new image frees the old image's blocks",
         {alloc_rec(0x10, 8), image_rec(), alloc_rec(0x10, 3), alloc_rec(0x20, 4)},
         "a 0 8\nf 0\na 0 3\na 1 4\nf 0\nf 1\n"},
        {"records of unknown kinds are skipped", {alloc_rec(0x10, 8), {{0, 99, 0, 0, 0}}}, "a 0 8\nf 0\n"},
        {"an empty log", {}, ""},
    };
    for (const conversion &c : cases) EXPECT_EQ(convert(c.log), c.ops) << c.what;
}

TEST(LogToTrace, MaxOpsAndSkipCalls) {
    std::vector<call> log = {alloc_rec(0x10, 8), alloc_rec(0x20, 9), free_rec(0x10), alloc_rec(0x30, 7),
                             free_rec(0x20)};
    convert_options o;
    o.max_ops = 3;
    EXPECT_EQ(convert(log, o), "a 0 8\na 1 9\nf 0\nf 1\n");
    o.max_ops = max_trace_ops;
    o.skip_calls = 1;  // 0x10 is unknown: its free is dropped
    EXPECT_EQ(convert(log, o), "a 0 9\na 1 7\nf 0\nf 1\n");
    // A stale pointer needs two operations; with room for one the log ends there.
    o = {};
    o.max_ops = 2;
    EXPECT_EQ(convert({alloc_rec(0x10, 8), alloc_rec(0x20, 4), alloc_rec(0x10, 16)}, o), "a 0 8\na 1 4\nf 0\nf 1\n");
    o.max_ops = 0;
    EXPECT_EQ(convert(log, o), "");
}

// Records of several threads in their global order: (slot, record) pairs,
// each slot's first record naming its thread.  The lines have the thread in
// front.
std::string convert_threads(const std::vector<std::pair<uint32_t, call>> &log, uint32_t want_threads) {
    std::string lines;
    log_converter c({}, [&lines](const trace_op &op, uint32_t thread) {
        lines += std::to_string(thread) + " " + "afr"[op.kind] + " " + std::to_string(op.id);
        if (op.kind != op_free) lines += " " + std::to_string(op.size);
        lines += "\n";
    });
    for (auto &[slot, records] : log)
        for (const log_record &r : records) c.take(r, slot);
    c.finish();
    EXPECT_EQ(c.threads(), want_threads);
    return lines;
}

call thread_rec(uint64_t tid) { return {{0, LOG_THREAD, 0, tid, 0}}; }
call realloc_start(uint64_t p) { return {{0, LOG_REALLOC_START, 0, p, 0}}; }
call realloc_end(uint64_t size, uint64_t q) { return {{0, LOG_REALLOC, 0, q, size}}; }

TEST(LogToTrace, Threads) {
    // Blocks freed by another thread; threads numbered by their first
    // operation, not by their slot; the frees at the end by the thread that
    // last held each block.
    EXPECT_EQ(convert_threads({{3, thread_rec(900)},
                               {1, thread_rec(901)},
                               {1, alloc_rec(0x10, 8)},
                               {3, alloc_rec(0x20, 9)},
                               {3, free_rec(0x10)},
                               {1, realloc_rec(0x20, 30, 0x30)},
                               {3, alloc_rec(0x40, 5)}},
                              2),
              "0 a 0 8\n1 a 1 9\n1 f 0\n0 r 1 30\n1 a 0 5\n1 f 0\n0 f 1\n");
    // While a reallocation runs, its old address may be handed to another
    // thread and its new one freed by another: the block keeps its id.
    EXPECT_EQ(convert_threads({{0, thread_rec(1)},
                               {1, thread_rec(2)},
                               {0, alloc_rec(0x10, 8)},
                               {1, alloc_rec(0x20, 4)},
                               {0, realloc_start(0x10)},
                               {1, free_rec(0x20)},
                               {1, alloc_rec(0x10, 16)},
                               {0, realloc_end(64, 0x20)},
                               {1, free_rec(0x10)},
                               {0, free_rec(0x20)}},
                              2),
              "0 a 0 8\n1 a 1 4\n1 f 1\n1 a 1 16\n0 r 0 64\n1 f 1\n0 f 0\n");
    // A slot taken by a new thread gives it a new number; the same thread
    // taking a slot again keeps its own.  A reallocation whose thread ended
    // half-way (a new image) leaves its block to the image's frees.  An id
    // goes back to the free list of the thread that freed it: thread 1's
    // free of id 0 leaves thread 0 to take a new id, and thread 1 takes 0
    // again.
    EXPECT_EQ(convert_threads({{0, thread_rec(5)},
                               {0, image_rec()},
                               {0, alloc_rec(0x10, 8)},
                               {0, thread_rec(6)},
                               {0, free_rec(0x10)},
                               {1, thread_rec(5)},
                               {1, alloc_rec(0x20, 3)},
                               {1, realloc_start(0x20)},
                               {0, image_rec()},
                               {0, alloc_rec(0x20, 7)}},
                              2),
              "0 a 0 8\n1 f 0\n0 a 1 3\n0 f 1\n1 a 0 7\n1 f 0\n");
}

// The table of live pointers against a std::map under a long random run of
// sets and erases over few keys (long probe runs, many wrapped around the
// end, shifted back by the erases), growing from its first 16 places.
TEST(LogToTrace, PointerTableKeepsWhatAMapKeeps) {
    pointer_table<uint32_t> table;
    std::map<uint64_t, uint32_t> want;
    uint64_t seed = 1;
    for (uint32_t i = 0; i < 200000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t key = ((seed >> 33) % 3000) * 16;  // aligned, as block addresses are
        if ((seed >> 20) % 3 == 0) {
            ASSERT_EQ(table.erase(key), want.erase(key) == 1) << i;
        } else {
            table.set(key, i);
            want[key] = i;
        }
        uint32_t *found = table.find(key ^ 16);
        auto it = want.find(key ^ 16);
        ASSERT_EQ(found != nullptr, it != want.end()) << i;
        if (found) {
            ASSERT_EQ(*found, it->second) << i;
        }
    }
    ASSERT_EQ(table.size(), want.size());
    size_t seen = 0;
    table.for_each([&](uint64_t key, uint32_t value) {
        EXPECT_EQ(want.at(key), value);
        ++seen;
    });
    EXPECT_EQ(seen, want.size());
    table.clear();
    EXPECT_EQ(table.find(16), nullptr);
    for (uint64_t k = 1; k <= 100; ++k) table.set(k * 16, static_cast<uint32_t>(k));
    EXPECT_EQ(*table.find(1600), 100u);
}

// ---- Report filter ----

std::string filter_output(const std::string &output, size_t chunk) {
    std::string shown;
    std::vector<std::string> read;
    auto show = [&shown](std::string_view s) {
        shown.append(s);
        shown += '\n';
    };
    auto reading = [&read](std::string_view s) { read.emplace_back(s); };
    report::report_filter filter(show, reading);
    report::line_splitter lines;
    auto on_line = [&filter](std::string_view l) { filter.line(l); };
    for (size_t at = 0; at < output.size(); at += chunk)
        lines.feed(std::string_view(output).substr(at, chunk), on_line);
    lines.finish(on_line);
    std::string names;
    for (const std::string &r : read) names += r + ";";
    return names + "|" + shown;
}

TEST(ReportFilter, KeepsReportLinesAmongAnyTraceBytes) {
    using namespace std::string_literals;
    std::string output =
        "Team Name:tree\nMember 1 :A:a@b\n"
        "Using default tracefiles in /x/traces/\nMeasuring performance with gettimeofday().\n"
        "\nTesting mm malloc\nReading tracefile: amptjp-bal.rep\n"
        "Checking mm_malloc for correctness, [IN MALLOC]\n"
        "0x7f0000000000 \n\n"   // a heap line whose raw byte is a line end
        "0x7f0000000000 \0\n"s  // ... a NUL
        "0x7f0000000000 E\n"    // ... a letter that starts a report line
        "0x7f0000001000 0 \n"
        "Block size=4032\nCame to LL\n7 [IN MALLOC]\nRETURNINH IN HERE\n" +
        std::string(10000, 'B') +
        "\n"  // a very long line
        "efficiency, [IN FREE]\nand performance.\n[IN REALLOC]\n"
        "Reading tracefile: cccp-bal.rep\n"
        "Checking mm_malloc for correctness, ERROR [trace 1, line 9]: Payload (0x1:0x2) overlaps another payload "
        "(0x3:0x4)\n\n"
        "Reading tracefile: x.rep\nChecking mm_malloc for correctness, efficiency, and performance.\n"
        "[IN FREE]\n"
        "\nResults for mm malloc:\n"
        "trace  valid  util     ops      secs\t  Kops\n"
        " 0       yes   89%    5694  0.001234\t  4614\n"
        " 1        no     -       -         -\t     -\n"
        "10       yes   89%    5694  0.001234\t  4614\n"
        "Total          83%   61434  0.123456\t   497\n"
        "\nPerf index = 50 (util) + 33 (thru) = 83/100\ncorrect:11\nperfidx:83\n"
        "[IN FREE]\nBad tracefile ./x.rep, line 6: free of id 1, which is not below num_ids (1)\n"
        "Block size=8\nrealloc failed in eval_libc_speed\n: Cannot allocate memory\n";
    std::string expected =
        "amptjp-bal.rep;cccp-bal.rep;x.rep;|"
        "Team Name:tree\nMember 1 :A:a@b\n"
        "Using default tracefiles in /x/traces/\nMeasuring performance with gettimeofday().\n"
        "ERROR [trace 1, line 9]: Payload (0x1:0x2) overlaps another payload (0x3:0x4)\n"
        "\nResults for mm malloc:\n"
        "trace  valid  util     ops      secs\t  Kops\n"
        " 0       yes   89%    5694  0.001234\t  4614\n"
        " 1        no     -       -         -\t     -\n"
        "10       yes   89%    5694  0.001234\t  4614\n"
        "Total          83%   61434  0.123456\t   497\n"
        "\nPerf index = 50 (util) + 33 (thru) = 83/100\ncorrect:11\nperfidx:83\n"
        "Bad tracefile ./x.rep, line 6: free of id 1, which is not below num_ids (1)\n"
        "realloc failed in eval_libc_speed\n: Cannot allocate memory\n";
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096), output.size()})
        EXPECT_EQ(filter_output(output, chunk), expected) << "chunk " << chunk;
}

}  // namespace
