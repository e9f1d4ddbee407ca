// Latency profiles in allocrun-compare: the lines a program writes read
// back (lines of no profile passed over), and each output form with them:
// the table's exact rows, the CSV's columns only where a profile exists, the
// JSON read back to the same profile, the HTML's chart per trace.
#include <gtest/gtest.h>

#include "tools/compare/latency.h"
#include "tools/compare/render.h"

namespace {

using namespace compare;

// Parses one text holding two latency profiles among broken lines, then renders results that carry
// them. with_profiles() attaches the parsed profiles to hand-made samples and aggregates the set;
// the table, CSV, JSON and HTML tests each call it with and without profiles, so that a run
// without them is shown to print nothing about latency.
const char *const two_traces =
    "latency 0 2000 tsc 0.408900 20.0 0.000500\n"
    "calls malloc 1000 20.0 40.5 61.7 1000271.7 1000271.7\n"
    "calls realloc 0 0.0 0.0 0.0 0.0 0.0\n"
    "calls free 1000 9.8 9.8 9.8 9.8 10.2\n"
    "slow 1000271.7 404 a 399 16\n"
    "slow 1000131.4 604 a 599 16\n"
    "a line of nothing\n"
    "latency 3 5 clock 1.000000 30.0 0.000001\n"
    "calls malloc 4 10.0 10.0 10.0 10.0 12.0\n"
    "calls realloc 2 150.0 150.0 150.0 150.0 151.0\n"
    "slow 151.0 7 r 1 640\n"
    "latency x broken\n"
    "calls malloc 9 1 1 1 1 1\n";

TEST(Latency, FileReadBack) {
    std::map<int, latency_profile> got = parse_latency(two_traces);
    ASSERT_EQ(got.size(), 2u);
    const latency_profile &a = got.at(0);
    EXPECT_EQ(a.clock, "tsc");
    EXPECT_DOUBLE_EQ(a.overhead_ns, 20.0);
    ASSERT_EQ(a.calls.size(), 2u) << "a kind of call the trace never makes is left out";
    EXPECT_EQ(a.calls[0].kind, "malloc");
    EXPECT_DOUBLE_EQ(a.calls[0].p999, 1000271.7);
    EXPECT_EQ(a.calls[1].kind, "free");
    ASSERT_EQ(a.slow.size(), 2u);
    EXPECT_EQ(a.slow[0].line, 404);
    EXPECT_EQ(a.slow[0].op, "a 399 16");
    // Profiles are keyed by the trace number in their header line, so the second is at 3, not at
    // 1. Had the calls line after the broken header been added to it, it would hold three kinds.
    const latency_profile &b = got.at(3);
    ASSERT_EQ(b.calls.size(), 2u) << "the calls after a broken header belong to no profile";
    EXPECT_EQ(b.slow.at(0).op, "r 1 640");
}

// One program and one baseline on two traces; the program's profile on a.rep only.
std::vector<set_result> with_profiles(bool profiles) {
    set_result set{"set", {}};
    for (role r : {role::program, role::libc}) {
        result_row row;
        row.allocator = r == role::program ? "allocrun-x<y>" : "libc malloc";
        row.program = "/bin/p";
        row.role = r;
        for (int t = 0; t < 2; t++) {
            trace_result tr;
            tr.trace = t;
            tr.file = t == 0 ? "a.rep" : "b.rep";
            trace_sample s;
            s.verdict = verdict::ok;
            s.ops = 1000;
            s.kops = 1000;
            s.secs = 0.001;
            // A baseline's utilization is not measured, which NAN stands for.
            s.util_percent = r == role::program ? 50 : NAN;
            // The second trace borrows the profile numbered 3, and goes without one in the
            // program's row.
            if (profiles && (t == 0 || r == role::libc)) s.latency = parse_latency(two_traces).at(t == 0 ? 0 : 3);
            tr.rounds.push_back(s);
            row.per_trace.push_back(tr);
        }
        set.rows.push_back(row);
    }
    aggregate(set);
    return {set};
}

TEST(Latency, Table) {
    EXPECT_EQ(render_latency_table(with_profiles(false)[0]), "");
    std::string table = render_latency_table(with_profiles(true)[0]);
    // The text from the last "Measured" on is left out of the comparison. Figures of 100 or more
    // lose their decimal (1000271.7 prints as 1000272, 150.0 as 150), and the slowest call stands
    // beside its own kind: "a" on the malloc row, "r" on the realloc row.
    EXPECT_EQ(table.substr(0, table.rfind("Measured")),
              "Latency per call (ns), first round: set\n"
              "trace  allocator               call     calls   p50   p90   p99    p99.9      max  slowest\n"
              "a.rep  allocrun-x<y>           malloc    1000  20.0  40.5  61.7  1000272  1000272  1000272 ns at line "
              "404: a 399 16\n"
              "a.rep  allocrun-x<y>           free      1000   9.8   9.8   9.8      9.8     10.2\n"
              "a.rep  libc malloc (baseline)  malloc    1000  20.0  40.5  61.7  1000272  1000272  1000272 ns at line "
              "404: a 399 16\n"
              "a.rep  libc malloc (baseline)  free      1000   9.8   9.8   9.8      9.8     10.2\n"
              "b.rep  libc malloc (baseline)  malloc       4  10.0  10.0  10.0     10.0     12.0\n"
              "b.rep  libc malloc (baseline)  realloc      2   150   150   150      150      151  151 ns at line 7: r "
              "1 640\n");
}

TEST(Latency, CsvColumnsOnlyWithAProfile) {
    std::string plain = render_csv(with_profiles(false));
    // ",incomplete" is 11 characters long, so a match that starts 11 before the line's end makes
    // it the last column.
    EXPECT_EQ(plain.substr(0, plain.find('\n')).rfind(",incomplete"), plain.find('\n') - 11);
    std::string csv = render_csv(with_profiles(true));
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(csv.substr(at, end - at));
    // Counting commas gives the number of fields because no field in these results is quoted or
    // holds a comma.
    auto fields = [](const std::string &line) { return std::count(line.begin(), line.end(), ',') + 1; };
    for (const std::string &l : lines) EXPECT_EQ(fields(l), fields(lines[0])) << l;
    EXPECT_NE(lines[0].find(",incomplete,malloc_calls,malloc_p50_ns"), std::string::npos);
    EXPECT_NE(lines[0].find("free_max_ns,slowest_ns,slowest_line,slowest_op"), std::string::npos);
    // Each kind of call takes six fields, a count and five times. The trace makes no realloc call,
    // so its count is 0 and its five times are empty, not 0.0.
    EXPECT_NE(lines[1].find(
                  ",1000,20.0,40.5,61.7,1000271.7,1000271.7,0,,,,,,1000,9.8,9.8,9.8,9.8,10.2,1000271.7,404,a 399 16"),
              std::string::npos)
        << lines[1];
    // The line ends in 22 commas: one before the empty "incomplete" field and 21 before the
    // latency fields (three kinds of six, and three for the slowest call).
    EXPECT_EQ(lines[2].substr(lines[2].size() - 22), std::string(21, ',') + ",") << "b.rep has none: empty fields";
}

TEST(Latency, JsonReadsBackAndHtmlHasAChartPerTrace) {
    std::vector<set_result> sets = with_profiles(true);
    std::vector<set_result> back;
    report_notes notes;
    // An empty string means that the text was read; anything else is the error.
    ASSERT_EQ(read_results(render_json(sets), back, notes), "");
    // The round trip is judged by what is rendered from both sides, so a field lost in reading
    // shows up as a difference in the text.
    EXPECT_EQ(render_latency_table(back[0]), render_latency_table(sets[0]));
    EXPECT_EQ(render_json(back), render_json(sets));
    EXPECT_EQ(render_json(with_profiles(false)).find("latency"), std::string::npos);

    std::string html = render_html(sets, notes);
    for (const char *want : {"<h3>Latency per call</h3>", "<table class=\"latency\">", "Latency per call on a.rep",
                             "Latency per call on b.rep", "allocrun-x&lt;y&gt; malloc",
                             "1000272 at line 404: a 399 16; ", "stroke-dasharray=\"4 2\"", "1 ms</text>"})
        EXPECT_NE(html.find(want), std::string::npos) << want;
    EXPECT_EQ(render_html(with_profiles(false), notes).find("Latency per call"), std::string::npos);
}

}  // namespace
