// Tests of the trace tools: the generator's determinism and output, the
// well-formedness checker, the log-to-trace conversion and the report filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/gen/trace.h"
#include "tools/gen/workloads.h"
#include "tools/record/log_to_trace.h"
#include "tools/report/report_lines.h"

using namespace tracetools;

namespace {

std::string check_text(const std::string& text) {
  trace t;
  uint32_t ids = 0;
  std::string error;
  if (!parse_trace(text, t, ids, error))
    return "parse: " + error;
  return check_trace(t, ids);
}

// ---- Generator ----

TEST(Generator, SameSeedSameBytesOtherSeedOtherBytes) {
  for (const std::string& kind : workload_kinds()) {
    workload_options o;
    o.kind = kind;
    o.ops = 1500;
    o.seed = 42;
    std::string a = format_trace(generate_workload(o));
    EXPECT_EQ(a, format_trace(generate_workload(o))) << kind;
    o.seed = 43;
    EXPECT_NE(a, format_trace(generate_workload(o))) << kind;
  }
}

TEST(Generator, EveryKindWellFormedWithExactCount) {
  struct shape {
    uint64_t ops;
    uint32_t min_size, max_size, max_live;
  };
  const shape shapes[] = {{2, 1, 1, 1}, {3, 1, 8, 1}, {17, 1, 100, 2}, {1001, 16, 4096, 50},
                          {4000, 1, 65536, 300}, {999, 512, 512, 7}};
  for (const std::string& kind : workload_kinds())
    for (const shape& s : shapes)
      for (uint64_t seed : {1, 2, 3}) {
        workload_options o{kind, s.ops, s.min_size, s.max_size, s.max_live, seed};
        trace t = generate_workload(o);
        std::string text = format_trace(t);
        EXPECT_EQ(check_text(text), "") << kind << " ops " << s.ops << " seed " << seed;
        EXPECT_EQ(t.ops.size(), s.ops) << kind;
        for (const trace_op& op : t.ops)
          if (op.kind != 'f') {
            // binary asks for blocks larger than its large size on purpose
            EXPECT_GE(op.size, s.min_size) << kind;
          }
      }
}

TEST(Generator, RejectsBadOptions) {
  EXPECT_THROW(generate_workload({"random", 1, 1, 10, 10, 1}), std::invalid_argument);
  EXPECT_THROW(generate_workload({"random", 10, 0, 10, 10, 1}), std::invalid_argument);
  EXPECT_THROW(generate_workload({"random", 10, 20, 10, 10, 1}), std::invalid_argument);
  EXPECT_THROW(generate_workload({"nonesuch", 10, 1, 10, 10, 1}), std::invalid_argument);
}

// ---- Checker ----

TEST(Checker, FindsEachFault) {
  struct fault {
    const char* text;
    const char* message;
  };
  const fault faults[] = {
      {"0 1 2 1\na 0 8\nf 0\n", ""},
      {"0 1 1 1\nf 0\n", "line 5: frees id 0 that is not live"},
      {"0 2 3 1\na 1 8\nf 0\nf 1\n", "line 6: frees id 0 that is not live"},
      {"0 1 3 1\na 0 8\nf 0\nf 0\n", "line 7: frees id 0 that is not live"},
      {"0 1 3 1\na 0 8\nf 0\nr 0 9\n", "line 7: reallocates id 0 that is not live"},
      {"0 1 3 1\na 0 8\na 0 9\nf 0\n", "line 6: allocates live id 0"},
      {"0 3 2 1\na 0 8\nf 0\n", "num_ids 3 but largest allocated id is 0"},
      {"0 1 1 1\na 0 8\n", "unbalanced: 1 blocks live at the end"},
      {"0 1 2 1\na 0 0\nf 0\n", "line 5: size 0 out of range"},
      {"0 1 2 1\na 0 2147483648\nf 0\n", "line 5: size 2147483648 out of range"},
      {"0 1 3 1\na 0 8\nf 0\n", "parse: header says 3 operations, file has 2"},
      {"0 1 2 1\nalloc 0 8\nf 0\n", "parse: bad operation word 'alloc' at operation 0"},
  };
  for (const fault& f : faults)
    EXPECT_EQ(check_text(f.text), f.message) << f.text;
}

TEST(Checker, MeasuresTheTableNumbers) {
  trace t;
  uint32_t ids;
  std::string error;
  ASSERT_TRUE(parse_trace("0 2 6 1\na 0 100\na 1 200\nr 0 400\nf 1\na 1 50\nf 0\n", t, ids, error));
  // one operation short of balanced: measure does not need balance
  trace_numbers n = measure_trace(t);
  EXPECT_EQ(n.ops, 6u);
  EXPECT_EQ(n.ids, 2u);
  EXPECT_EQ(n.peak_live_bytes, 600u);
  EXPECT_EQ(n.reallocs, 1u);
  EXPECT_EQ(n.largest_request, 400u);
  EXPECT_EQ(n.peak_live_blocks, 2u);
}

// ---- Log to trace ----

log_record alloc_rec(uint64_t p, uint64_t size) { return {LOG_ALLOC, 0, 0, size, p}; }
log_record free_rec(uint64_t p) { return {LOG_FREE, 0, p, 0, 0}; }
log_record realloc_rec(uint64_t p, uint64_t size, uint64_t q) { return {LOG_REALLOC, 0, p, size, q}; }
log_record image_rec() { return {LOG_IMAGE, 0, 0, 0, 0}; }

std::string convert(const std::vector<log_record>& log, convert_options o = {}) {
  convert_counts counts;
  std::string text = format_trace(log_to_trace(log, o, counts));
  EXPECT_EQ(check_text(text), "") << text;
  return text.substr(text.find("1\n", text.find('\n', text.find('\n') + 1) + 1) + 2);  // ops only
}

TEST(LogToTrace, CornerCasesOfTheCalls) {
  struct conversion {
    const char* what;
    std::vector<log_record> log;
    const char* ops;
  };
  const conversion cases[] = {
      {"ids reused through the free list", {alloc_rec(0x10, 8), alloc_rec(0x20, 9), free_rec(0x10),
                                            alloc_rec(0x30, 7)},
       "a 0 8\na 1 9\nf 0\na 0 7\nf 0\nf 1\n"},
      {"realloc(NULL, n) allocates", {realloc_rec(0, 12, 0x10), free_rec(0x10)}, "a 0 12\nf 0\n"},
      {"realloc(p, 0) frees", {alloc_rec(0x10, 8), realloc_rec(0x10, 0, 0)}, "a 0 8\nf 0\n"},
      {"realloc moves keep the id", {alloc_rec(0x10, 8), realloc_rec(0x10, 64, 0x90), free_rec(0x90)},
       "a 0 8\nr 0 64\nf 0\n"},
      {"failed realloc changes nothing", {alloc_rec(0x10, 8), realloc_rec(0x10, 64, 0), free_rec(0x10)},
       "a 0 8\nf 0\n"},
      {"realloc of an unknown pointer allocates", {realloc_rec(0x50, 20, 0x60)}, "a 0 20\nf 0\n"},
      {"zero-size requests and unknown frees dropped", {alloc_rec(0x10, 0), free_rec(0x10), free_rec(0x99),
                                                        realloc_rec(0, 0, 0x20), alloc_rec(0x30, 5)},
       "a 0 5\nf 0\n"},
      {"too large requests dropped", {alloc_rec(0x10, 0x80000000ull), free_rec(0x10), alloc_rec(0x20, 4),
                                      realloc_rec(0x20, 0x80000000ull, 0x40), free_rec(0x40)},
       "a 0 4\nf 0\n"},
      {"pointer handed out again while live frees the old block",
       {alloc_rec(0x10, 8), alloc_rec(0x10, 16), free_rec(0x10)}, "a 0 8\nf 0\na 0 16\nf 0\n"},
      {"a new image frees the old image's blocks", {alloc_rec(0x10, 8), image_rec(), alloc_rec(0x10, 3),
                                                    alloc_rec(0x20, 4)},
       "a 0 8\nf 0\na 0 3\na 1 4\nf 0\nf 1\n"},
      {"torn records are skipped", {alloc_rec(0x10, 8), {99, 0, 0, 0, 0}}, "a 0 8\nf 0\n"},
  };
  for (const conversion& c : cases)
    EXPECT_EQ(convert(c.log), c.ops) << c.what;
}

TEST(LogToTrace, MaxOpsAndSkipCalls) {
  std::vector<log_record> log = {alloc_rec(0x10, 8), alloc_rec(0x20, 9), free_rec(0x10), alloc_rec(0x30, 7),
                                 free_rec(0x20)};
  convert_options o;
  o.max_ops = 3;
  EXPECT_EQ(convert(log, o), "a 0 8\na 1 9\nf 0\nf 1\n");
  o.max_ops = UINT64_MAX;
  o.skip_calls = 1;  // 0x10 is unknown: its free is dropped
  EXPECT_EQ(convert(log, o), "a 0 9\na 1 7\nf 0\nf 1\n");
  // A stale pointer needs two operations; with room for one the log ends there.
  o = {};
  o.max_ops = 2;
  EXPECT_EQ(convert({alloc_rec(0x10, 8), alloc_rec(0x20, 4), alloc_rec(0x10, 16)}, o), "a 0 8\na 1 4\nf 0\nf 1\n");
}

// ---- Report filter ----

std::string filter_output(const std::string& output, size_t chunk) {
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
  for (const std::string& r : read)
    names += r + ";";
  return names + "|" + shown;
}

TEST(ReportFilter, KeepsReportLinesAmongAnyTraceBytes) {
  using namespace std::string_literals;
  std::string output =
      "Team Name:tree\nMember 1 :A:a@b\n"
      "Using default tracefiles in /x/traces/\nMeasuring performance with gettimeofday().\n"
      "\nTesting mm malloc\nReading tracefile: amptjp-bal.rep\n"
      "Checking mm_malloc for correctness, [IN MALLOC]\n"
      "0x7f0000000000 \n\n"            // a heap line whose raw byte is a line end
      "0x7f0000000000 \0\n"s           // ... a NUL
      "0x7f0000000000 E\n"             // ... a letter that starts a report line
      "0x7f0000001000 0 \n"
      "Block size=4032\nCame to LL\n7 [IN MALLOC]\nRETURNINH IN HERE\n"
      + std::string(10000, 'B') + "\n"  // a very long line
      "efficiency, [IN FREE]\nand performance.\n[IN REALLOC]\n"
      "Reading tracefile: cccp-bal.rep\n"
      "Checking mm_malloc for correctness, ERROR [trace 1, line 9]: Payload (0x1:0x2) overlaps another payload (0x3:0x4)\n\n"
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
