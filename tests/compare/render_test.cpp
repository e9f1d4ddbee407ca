// The output forms on one fixed set of results: exact text for the table,
// the CSV and the JSON; the chart's bars and labels.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>

#include "tools/compare/render.h"
#include "tools/compare/render_common.h"
#include "tools/compare/soak.h"

#include <nlohmann/json.hpp>

namespace {

using namespace compare;

// Builds one small set of results by hand and compares what each output form makes of it. This
// function makes a row, with paths that follow its role (a baseline runs the example program, a
// preloaded one also names its library); rounds() adds samples on two traces, and fixed_results()
// puts the rows together and calls aggregate(), which derives the medians, ratios and verdicts.
// Each test gets a fresh copy to change. One that alters samples aggregates again to carry the
// change into the row, while one that alters a row's own fields can render it directly.
result_row row(const char *name, role r, verdict v, const char *detail = "") {
    result_row out;
    out.allocator = name;
    out.program = std::string("/bin/") + (r == role::program ? name : "allocrun-example-quiet");
    if (r == role::preloaded) out.preload = std::string("/lib/lib") + name + ".so.2";
    out.role = r;
    out.verdict = v;
    out.detail = detail;
    return out;
}

// A row's rounds on two traces: per round, the utilization and the Kops of each.
void rounds(result_row &r, std::vector<std::array<double, 4>> figures, verdict v = verdict::ok,
            const char *detail = "") {
    // Replaces whatever traces the row had, so heap points and the like have to be set after this
    // call.
    r.per_trace = {{0, "a.rep", "/t/a.rep", {}, {}, {}, {}, {}, {}, false},
                   {1, "b.rep", "/t/b.rep", {}, {}, {}, {}, {}, {}, false}};
    for (size_t i = 0; i < figures.size(); i++)
        for (int t = 0; t < 2; t++) {
            trace_sample s;
            s.round = static_cast<int>(i);
            // The given verdict and detail apply to the second trace alone; the first stays ok,
            // which makes a row that fails on b.rep but still has figures for a.rep.
            s.verdict = t == 1 ? v : verdict::ok;
            s.detail = t == 1 ? detail : "";
            // Each round lists utilization and Kops for a.rep, then for b.rep, so trace t starts
            // at index t * 2. The utilization given for a baseline is ignored: it becomes NAN, for
            // not measured.
            s.util_percent = r.role == role::program ? figures[i][t * 2] : NAN;
            s.kops = figures[i][t * 2 + 1];
            s.ops = 1000;
            // The time is worked back from the throughput so that the two agree: 1000 operations
            // at 24000 Kops take about 41.7 microseconds. A throughput of 0 gives an infinite
            // time.
            s.secs = s.ops / (s.kops * 1000);
            r.per_trace[static_cast<size_t>(t)].rounds.push_back(s);
        }
}

// Three rounds: the example allocator twice as fast as the C library's on
// a.rep and as fast, within noise, on b.rep; jemalloc ahead everywhere.
std::vector<set_result> fixed_results() {
    set_result set{"default traces", {}};
    set.rows.push_back(row("allocrun-example-quiet", role::program, verdict::ok));
    rounds(set.rows.back(), {{90, 24000, 80, 9000}, {90, 22000, 80, 11000}, {90, 26000, 80, 10000}});
    // Heap points are on the first round only, and are set after rounds(), which would have
    // cleared them.
    set.rows.back().per_trace[0].rounds[0].heap = {{0, 4096, 100}, {9, 8192, 5000}};
    // This row has no samples, so the verdict and detail given here are what the output shows.
    set.rows.push_back(
        row("allocrun-tree-quiet", role::program, verdict::crashed, "crashed: SIGSEGV (Segmentation fault)"));
    set.rows.push_back(row("allocrun-list-quiet", role::program, verdict::ok));
    // Entered as ok, the row becomes failed when aggregated, because b.rep failed in its rounds.
    // The trace's name is then added to the detail, as "(b.rep)" in the table.
    rounds(set.rows.back(), {{70, 100, 60, 100}, {70, 100, 60, 100}, {70, 100, 60, 100}}, verdict::failed,
           "failed: 1 error, first at [trace 0, line 9]: mm_malloc failed.");
    set.rows.push_back(row("libc malloc", role::libc, verdict::ok));
    // The zeros are placeholders for utilization, which a baseline does not have.
    rounds(set.rows.back(), {{0, 12000, 0, 10000}, {0, 11000, 0, 9500}, {0, 13000, 0, 10500}});
    set.rows.push_back(row("jemalloc", role::preloaded, verdict::ok));
    rounds(set.rows.back(), {{0, 30000, 0, 30000}, {0, 31000, 0, 29000}, {0, 29000, 0, 31000}});
    set.rows.push_back(row("mimalloc", role::preloaded, verdict::timed_out, "timed out after 300 s"));
    // Called once all rows are in, since the ratios of the programs' rows need the C library's
    // row, which is added after them.
    aggregate(set);
    return {set};
}

TEST(Render, TableWithSpreadRatiosAndNoise) {
    // A round's total is all its operations over all its time, not the mean of two rates. In the
    // first round 1000 operations at 24000 Kops and 1000 at 9000 take 41.7 and 111.1 microseconds,
    // so 2000 in 152.8 give 13091 Kops. Utilization is the plain mean, 85% from 90% and 80%. The
    // ratio is the median of the rounds' ratios: jemalloc's 2.75, 2.94 and 2.58 give 2.75x.
    std::vector<set_result> sets = fixed_results();
    EXPECT_EQ(sets[0].rounds, 3);
    // Round totals 13091, 14667 and 14444 against the C library's 10909,
    // 10195 and 11617: ratios 1.20, 1.44 and 1.24; per trace 2.00 and 0.95,
    // geometric mean 1.38.
    EXPECT_EQ(render_table(sets[0]),
              "Trace set: default traces\n"
              "allocator                       util    Kops/s  Kops range   index  vs libc  geo mean  status\n"
              "allocrun-example-quiet           85%     14444  13091-14667     91    1.24x     1.38x  ok\n"
              "allocrun-tree-quiet                -         -                   -        -         -  crashed: SIGSEGV "
              "(Segmentation fault)\n"
              "allocrun-list-quiet                -         -                   -        -         -  failed: 1 error, "
              "first at [trace 0, line 9]: mm_malloc failed. (b.rep)\n"
              "libc malloc (baseline)  not measured     10909  10195-11617      -    1.00x     1.00x  ok\n"
              "jemalloc (preloaded)    not measured     29967  29967-30000      -    2.75x     2.74x  ok\n"
              "mimalloc (preloaded)               -         -                   -        -         -  timed out after "
              "300 s\n"
              "Median of 3 rounds, range min-max; ~: the throughput range overlaps libc malloc's, the difference is "
              "within noise.\n");
    // Allocators without samples have no lines here. A ratio too small for two decimals prints as
    // a bound: 100 over 12000 is 0.008, shown as <0.01x. The "~" on b.rep follows from the ranges,
    // 9000-11000 against 9500-10500, which overlap.
    EXPECT_EQ(render_trace_table(sets[0]),
              "Per trace: default traces\n"
              "trace  allocator                util    Kops/s  Kops range   vs libc  status\n"
              "a.rep  allocrun-example-quiet    90%     24000  22000-26000    2.00x  ok\n"
              "a.rep  allocrun-list-quiet       70%       100  100-100       <0.01x  ok\n"
              "a.rep  libc malloc (baseline)      -     12000  11000-13000    1.00x  ok\n"
              "a.rep  jemalloc (preloaded)        -     30000  29000-31000    2.50x  ok\n"
              "b.rep  allocrun-example-quiet    80%     10000  9000-11000    0.95x~  ok\n"
              "b.rep  allocrun-list-quiet         -         -                     -  failed: 1 error, first at [trace "
              "0, "
              "line 9]: mm_malloc failed.\n"
              "b.rep  libc malloc (baseline)      -     10000  9500-10500     1.00x  ok\n"
              "b.rep  jemalloc (preloaded)        -     30000  29000-31000    3.00x  ok\n");
}

TEST(Render, CsvHasARowPerAllocatorAndTraceAndOneForTheTotals) {
    std::vector<set_result> sets = fixed_results();
    // Only the example and the crashed row are kept. The ratios stay although the C library's row
    // is gone, because they were worked out when the set was aggregated.
    sets[0].rows.resize(2);
    // The trace lines leave the index and geometric mean empty, as these belong to the total line
    // alone: 1.380 is the square root of 2.000 times 0.952. The crashed row has no traces and so
    // gives just a total line, with its figures empty.
    EXPECT_EQ(render_csv(sets),
              "trace_set,trace,file,allocator,role,program,preload,status,detail,rounds,util_percent,util_min,util_max,"
              "kops,kops_min,kops_max,index,vs_libc,vs_libc_min,vs_libc_max,geomean_vs_libc,within_noise,heap_capacity,"
              "too_fast,incomplete\n"
              "default traces,0,a.rep,allocrun-example-quiet,program,/bin/allocrun-example-quiet,,ok,,3,90,90,90,24000,"
              "22000,26000,,2.000,2.000,2.000,,,,,\n"
              "default traces,1,b.rep,allocrun-example-quiet,program,/bin/allocrun-example-quiet,,ok,,3,80,80,80,10000,"
              "9000,11000,,0.952,0.900,1.158,,yes,,,\n"
              "default traces,total,,allocrun-example-quiet,program,/bin/allocrun-example-quiet,,ok,,3,85,85,85,14444,"
              "13091,14667,91,1.243,1.200,1.439,1.380,,,,\n"
              "default traces,total,,allocrun-tree-quiet,program,/bin/allocrun-tree-quiet,,crashed,"
              "crashed: SIGSEGV (Segmentation fault),3,,,,,,,,,,,,,,,\n");
}

// The JSON holds every trace by name with its rounds and heap points, and
// reads back as a baseline; the same run against itself changes nothing.
TEST(Render, JsonNamesEveryTraceAndReadsBackAsABaseline) {
    std::vector<set_result> sets = fixed_results();
    std::string json = render_json(sets);
    EXPECT_NE(json.find("\"file\": \"a.rep\""), std::string::npos);
    EXPECT_NE(json.find("\"path\": \"/t/b.rep\""), std::string::npos);
    // The expected text includes the line breaks and indentation, so a change in the JSON's layout
    // breaks this check as well as a change in the numbers.
    EXPECT_NE(json.find("\"heap\": [\n        [\n         0.0,\n         4096.0,\n         100.0"), std::string::npos)
        << json;
    std::vector<baseline_entry> old;
    // An empty string means success; the two bad texts at the end must give a message instead.
    ASSERT_EQ(read_baseline(json, old), "");
    std::vector<diff_line> same = diff_against(sets, old);
    // The three allocators that failed or did not finish give no lines, not even for the a.rep
    // trace that the list allocator passed.
    ASSERT_EQ(same.size(), 9u);  // example: 2 traces + total; libc and jemalloc likewise
    for (const diff_line &d : same) {
        EXPECT_EQ(d.where, diff_line::presence::both) << d.allocator << d.file;
        // Not compared with "same", because the baselines have no utilization to judge.
        EXPECT_NE(d.util, change::significant) << d.allocator << d.file;
        EXPECT_EQ(d.kops, change::same) << d.allocator << d.file;
    }
    // One text is valid JSON of the wrong shape, the other is cut off; both must be refused with a
    // message.
    EXPECT_NE(read_baseline("{\"not\": 1}", old), "");
    EXPECT_NE(read_baseline("[1,", old), "");
}

// The significance rule on its own: ranges of at least 3 rounds each that
// do not overlap; fewer rounds on either side cannot be judged; an exact
// figure (a program's utilization) changes with a whole point.
TEST(Render, DiffJudgesSignificanceOnlyWithEnoughRounds) {
    // A range is written as median, lowest, highest and number of rounds. With the old range at 90
    // to 110, a new one of 70 to 89 lies apart from it and is significant, while 110 to 120 shares
    // the value 110 and counts as overlapping. With exact set, one round is enough: 90 to 91 is a
    // change, 90 to 90.4 is not. An empty range on one side gives no judgement at all.
    const struct {
        stat_range o, n;
        bool exact;
        change want;
    } cases[] = {
        {{100, 90, 110, 3}, {200, 190, 210, 3}, false, change::significant},
        {{100, 90, 110, 3}, {80, 70, 89, 3}, false, change::significant},
        {{100, 90, 110, 3}, {105, 95, 115, 3}, false, change::same},
        {{100, 90, 110, 3}, {111, 110, 120, 3}, false, change::same},  // touching ranges overlap
        {{100, 90, 110, 2}, {200, 190, 210, 5}, false, change::not_enough_rounds},
        {{100, 100, 100, 1}, {300, 300, 300, 1}, false, change::not_enough_rounds},
        {{100, 90, 110, 5}, {200, 190, 210, 2}, false, change::not_enough_rounds},
        {{100, 90, 110, 3}, {}, false, change::none},
        {{90, 90, 90, 1}, {91, 91, 91, 1}, true, change::significant},
        {{90, 90, 90, 1}, {90.4, 90.4, 90.4, 1}, true, change::same},
    };
    for (const auto &c : cases)
        EXPECT_EQ(judge_change(c.o, c.n, c.exact), c.want)
            << c.o.median << " -> " << c.n.median << " n " << c.o.n << "/" << c.n.n;
}

// Against an earlier run: rows paired by allocator and trace (in another
// set by the file's name), judged by the rule; rows only one run has marked.
TEST(Render, DiffPairsRowsAndMarksThoseNewOrGone) {
    std::vector<set_result> sets = fixed_results();
    // Each entry leads to another outcome. On a.rep the throughput ranges are apart (11000-13000
    // against 22000-26000); on b.rep they overlap (9900-11100 against 9000-11000). The jemalloc
    // entry is from another set and is matched by the file's name, but has one round. The list
    // allocator has a total here and failed in this run, and hoard is not in this run at all. An
    // empty file name stands for the total.
    std::vector<baseline_entry> old = {
        {"default traces", "allocrun-example-quiet", "a.rep", {91, 91, 91, 3}, {12000, 11000, 13000, 3}, true},
        {"default traces", "allocrun-example-quiet", "b.rep", {80, 80, 80, 3}, {10500, 9900, 11100, 3}, true},
        {"other set", "jemalloc", "a.rep", {}, {28000, 28000, 28000, 1}},
        {"default traces", "allocrun-list-quiet", "", {70, 70, 70, 3}, {100, 100, 100, 3}, true},
        {"default traces", "hoard", "", {}, {5000, 4000, 6000, 3}},
    };
    // Lines follow the order of this run's rows, with the entries found only in the baseline last.
    // The crashed and the timed-out allocator are in no baseline entry and give no line.
    std::vector<diff_line> d = diff_against(sets, old);
    std::string text = render_diff(d, "old.json");
    EXPECT_EQ(text,
              "Against old.json:\n"
              "allocator               trace  util old->new  change          Kops/s old->new  change\n"
              "allocrun-example-quiet  a.rep       91%->90%  -1 points significant     12000->24000  +100.0% "
              "significant\n"
              "allocrun-example-quiet  b.rep       80%->80%  +0 points same     10500->10000  -4.8% same\n"
              "allocrun-example-quiet  total  new since the baseline\n"
              "allocrun-list-quiet     total  failed in this run, ok in the baseline\n"
              "libc malloc             a.rep  new since the baseline\n"
              "libc malloc             b.rep  new since the baseline\n"
              "libc malloc             total  new since the baseline\n"
              "jemalloc                a.rep           -->-  -                  28000->30000  +7.1% not enough rounds "
              "to judge\n"
              "jemalloc                b.rep  new since the baseline\n"
              "jemalloc                total  new since the baseline\n"
              "hoard                   total  gone since the baseline (not in this run)\n" +
                  std::string(diff_rule) + "\n");
}

TEST(Render, ChartHasAxesTicksALegendAndFailuresThatFit) {
    std::vector<set_result> sets = fixed_results();
    // The rows are changed after aggregation and not aggregated again, so the values set by hand
    // are the ones drawn.
    sets[0].rows[0].allocator = "a<b&c";
    sets[0].rows[1].detail = "crashed: " + std::string(300, 'x');
    sets[0].rows[2].verdict = verdict::ok;  // 100 Kops beside 30000: a log scale
    sets[0].rows[2].kops = 100;
    std::string svg = render_svg(sets);
    // Searching backwards from position 0 can match at the very start only, so this checks how the
    // text begins.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("a&lt;b&amp;c"), std::string::npos);
    EXPECT_EQ(svg.find("a<b"), std::string::npos);
    EXPECT_NE(svg.find("class=\"axis\""), std::string::npos);
    EXPECT_NE(svg.find(">Kops/s: thousands of operations per second, median of 3 rounds (log scale)</text>"),
              std::string::npos)
        << "100 to 30000 spans decades";
    EXPECT_NE(svg.find(">1K</text>"), std::string::npos);
    EXPECT_NE(svg.find(">100%</text>"), std::string::npos);
    EXPECT_NE(svg.find(">85%</text>"), std::string::npos);
    EXPECT_NE(svg.find(">crashed: xxx"), std::string::npos);
    // The detail holds 300 of these in a row. Some must be shown, as the check before this one
    // asks, but not even 100 together.
    EXPECT_EQ(svg.find(std::string(100, 'x')), std::string::npos) << "a long failure is cut to fit";
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// The page: self-contained, sized for phones, a table per set and per trace,
// charts, heap plots, the failures and the diff.
TEST(Render, HtmlPage) {
    std::vector<set_result> sets = fixed_results();
    report_notes notes;
    notes.parallel = 4;
    notes.baseline = "old.json";
    // The baseline entry's empty file name makes it jemalloc's total; it gives the page a diff
    // table to show.
    notes.diff = diff_against(sets, {{"default traces", "jemalloc", "", {}, {1000, 1000, 1000, 1}}});
    std::string html = render_html(sets, notes);
    for (const char *want : {"<meta name=\"viewport\"", "<table class=\"summary\">", "<table class=\"per-trace\">",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\"", "class=\"heap-plot\"",
                             "<polyline class=\"heap\"", "<polyline class=\"live\"", "<ul class=\"failures\">",
                             "timed out after 300 s", "<table class=\"diff\">", "share memory bandwidth"})
        EXPECT_NE(html.find(want), std::string::npos) << want;
    EXPECT_EQ(html.find("http://", html.find("<body")) == std::string::npos ||
                  html.find("http://www.w3.org/2000/svg") != std::string::npos,
              true);
    // The page must work without scripts and without fetching anything, so that it can be opened
    // as a single file.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos) << "nothing loaded from elsewhere";
}

// Whatever numbers reach the output forms, none prints a NaN or an infinity.
TEST(Render, NoFormPrintsANumberThatIsNone) {
    // The rows bring in the values that tend to produce NaN or infinity: throughputs of 0, whose
    // times are infinite, infinite figures, and missing ones with either sign. The C library's
    // throughput is 0 too, so each ratio against it would divide by zero.
    set_result set{"odd numbers", {}};
    set.rows.push_back(row("zeros", role::program, verdict::ok));
    rounds(set.rows.back(), {{0, 0, 0, 0}});
    set.rows.push_back(row("endless", role::program, verdict::ok));
    rounds(set.rows.back(), {{INFINITY, INFINITY, INFINITY, INFINITY}, {INFINITY, INFINITY, INFINITY, INFINITY}});
    set.rows.push_back(row("unmeasured", role::program, verdict::ok));
    rounds(set.rows.back(), {{NAN, -NAN, NAN, -INFINITY}});
    set.rows.push_back(row("libc malloc", role::libc, verdict::ok));
    rounds(set.rows.back(), {{0, 0, 0, 0}});
    set.rows.push_back(row("jemalloc", role::preloaded, verdict::ok));
    rounds(set.rows.back(), {{0, INFINITY, 0, INFINITY}});
    aggregate(set);
    const std::vector<set_result> sets{set};
    for (const std::string &text : {render_table(set), render_trace_table(set), render_csv(sets), render_json(sets),
                                    render_svg(sets), render_html(sets, {})}) {
        std::string lower = text;
        // The cast is needed because tolower() is undefined for negative values, which a plain
        // char can hold for bytes of 0x80 and above.
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Searching the lower-case text for these short forms also finds "-nan", "NaN" and
        // "Infinity". It works because the row names chosen here contain neither.
        EXPECT_EQ(lower.find("nan"), std::string::npos) << text;
        EXPECT_EQ(lower.find("inf"), std::string::npos) << text;
    }
}

// A CSV field with a comma, a quote or a line break is quoted, its quotes
// doubled; others are left as they are.
TEST(Render, CsvQuotesFieldsAndDoublesTheirQuotes) {
    std::vector<set_result> sets = fixed_results();
    // Set after aggregation, as names and details are copied into the output at rendering. The
    // three changed texts cover a comma, quotes and a line break.
    sets[0].name = "set, \"quoted\"";
    sets[0].rows.resize(2);
    sets[0].rows[1].allocator = "tree \"fast\"";
    sets[0].rows[1].detail = "failed: \"x\", then\nmore";
    std::string csv = render_csv(sets);
    EXPECT_NE(csv.find(
                  "\n\"set, \"\"quoted\"\"\",total,,\"tree \"\"fast\"\"\",program,/bin/allocrun-tree-quiet,,crashed,"
                  "\"failed: \"\"x\"\", then\nmore\",3,"),
              std::string::npos)
        << csv;
    // The set's name is quoted on the trace lines as well, while the plain fields beside it stay
    // without quotes.
    EXPECT_NE(csv.find("\n\"set, \"\"quoted\"\"\",0,a.rep,allocrun-example-quiet,program,"), std::string::npos) << csv;
}

// The JSON's per-trace ratios are each trace's own, paired round by round
// with the C library's run of that trace: 2.00 on a.rep, 0.95 on b.rep.
TEST(Render, JsonHoldsEachTracesOwnRatio) {
    nlohmann::json doc = nlohmann::json::parse(render_json(fixed_results()));
    const nlohmann::json &example = doc["trace_sets"][0]["results"][0];
    ASSERT_EQ(example["allocator"], "allocrun-example-quiet");
    const nlohmann::json &a = example["traces"][0], &b = example["traces"][1];
    EXPECT_EQ(a["file"], "a.rep");
    EXPECT_DOUBLE_EQ(a["vs_libc"].get<double>(), 2.0);
    // Each round on a.rep gives the same ratio (24000/12000, 22000/11000, 26000/13000), so the
    // lowest is 2.0 as well.
    EXPECT_DOUBLE_EQ(a["vs_libc_range"]["min"].get<double>(), 2.0);
    EXPECT_EQ(b["file"], "b.rep");
    // On b.rep the three rounds give 0.900, 1.158 and 0.952. The median is the third round's, and
    // the range runs from the first round's to the second's.
    EXPECT_NEAR(b["vs_libc"].get<double>(), 10000.0 / 10500, 1e-9);
    EXPECT_NEAR(b["vs_libc_range"]["min"].get<double>(), 9000.0 / 10000, 1e-9);
    EXPECT_NEAR(b["vs_libc_range"]["max"].get<double>(), 11000.0 / 9500, 1e-9);
    EXPECT_EQ(b["within_noise"], true);
    EXPECT_EQ(a["within_noise"], false);
    // The ratio of the totals is again one round's own: the third, with 14444 against 11617 Kops.
    EXPECT_NEAR(example["vs_libc"].get<double>(), 14444.444444 / 11617.021277, 1e-6);
}

// Every text the page takes from elsewhere (names, files, errors, the
// command line) is escaped in its cell: no markup gets through.
TEST(Render, HtmlEscapesEveryCell) {
    std::vector<set_result> sets = fixed_results();
    sets[0].name = "set <b>";
    // The name already holds "&amp", which must come out as "&amp;amp": text that looks escaped is
    // escaped again, so the reader sees the name as it is.
    sets[0].rows[0].allocator = "ex<i>&amp";
    sets[0].rows[0].per_trace[0].file = "t<1>.rep";
    sets[0].rows[1].detail = "crashed: <script>alert(1)</script> & \"q\"";
    // These details sit in the samples, so the set has to be aggregated again for the row's own
    // detail to follow. The crashed row above has no samples and keeps the text given to it.
    for (trace_sample &x : sets[0].rows[2].per_trace[1].rounds) x.detail = "failed: <u>x</u>";
    aggregate(sets[0]);
    report_notes notes;
    notes.command = "allocrun-compare --html '<x>.html'";
    notes.baseline = "old<1>.json";
    // The entry uses the changed set and allocator names, so that it pairs with the row and the
    // diff table shows them escaped too.
    notes.diff = diff_against(sets, {{"set <b>", "ex<i>&amp", "", {}, {1000, 1000, 1000, 1}}});
    std::string html = render_html(sets, notes);
    for (const char *raw : {"<script>", "<b>\n", "ex<i>", "t<1>", "<u>x", "<x>.html", "old<1>", "set <b>"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    for (const char *escaped :
         {"<td>ex&lt;i&gt;&amp;amp</td>", "<td>t&lt;1&gt;.rep</td>",
          "crashed: &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot;</td>", "failed: &lt;u&gt;x&lt;/u&gt;",
          "&lt;x&gt;.html", "Against old&lt;1&gt;.json", "Trace set: set &lt;b&gt;"})
        EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
}

// The page stands on its own: when, how and on what it was made; every
// failed trace once with its first error, never "failed: failed:"; the
// baselines apart from the programs by more than colour; axes that say what
// each figure is over.
TEST(Render, HtmlSaysWhereItComesFrom) {
    std::vector<set_result> sets = fixed_results();
    // One failed round out of three is enough to fail the trace. The list allocator now fails on
    // both traces, a.rep with this error and b.rep with the one it had.
    sets[0].rows[2].per_trace[0].rounds[1].verdict = verdict::failed;
    sets[0].rows[2].per_trace[0].rounds[1].detail = "failed: 2 errors, first at [trace 0, line 3]: x";
    sets[0].rows[2].verdict = verdict::not_run;  // judged again from its traces
    for (auto &t : sets[0].rows[0].per_trace)
        for (auto &x : t.rounds) x.capacity = 20971520;
    aggregate(sets[0]);
    report_notes notes;
    notes.parallel = 2;
    notes.command = "allocrun-compare --repeat 3";
    notes.made = {"2026-12-25 21:14:03 UTC", "0.1.0 (git 7a313e4)", "Some CPU @ 3 GHz", "Linux 6.1 x86_64", "box", 4};
    std::string html = render_html(sets, notes);
    for (const char *want :
         {"<dt>Made</dt><dd>2026-12-25 21:14:03 UTC</dd>", "<dd>allocrun-compare --repeat 3</dd>",
          "<dd>0.1.0 (git 7a313e4)</dd>", "<dd>Some CPU @ 3 GHz</dd>",
          "<dd>4 this process could use; 2 timing runs at once, each on its own core</dd>", "<dd>Linux 6.1 x86_64</dd>",
          "<dt>Simulated heap</dt><dd>20 MiB", "<dt>Rounds</dt><dd>3 per measurement</dd>",
          "<li>a.rep: failed: 2 errors, first at [trace 0, line 3]: x</li>",
          "<li>b.rep: failed: 1 error, first at [trace 0, line 9]: mm_malloc failed.</li>",
          "<td class=\"kind-baseline\">baseline</td>", "class=\"bar baseline\"", "stroke-dasharray",
          "peak live bytes over the simulated heap (programs) or the footprint in pages (baselines)",
          "Kops/s: thousands of operations per second, median of 3 rounds"})
        EXPECT_NE(html.find(want), std::string::npos) << want;
    EXPECT_EQ(html.find("failed: failed:"), std::string::npos);
    // The summary has room for one error: the first failed trace's, with the number of others
    // after it.
    EXPECT_NE(render_table(sets[0]).find(
                  "  failed: 2 errors, first at [trace 0, line 3]: x (a.rep and 1 more trace)\n"),
              std::string::npos)
        << render_table(sets[0]);
    // Equal positions mean that the first "heap size" in the page is the one in the legend. Only a
    // program has heap points here, so the legend does not mention footprints.
    EXPECT_EQ(html.find("heap size"), html.find("heap size</span>")) << "the heap plots' legend only";
}

}  // namespace

namespace {

// The fixed results with long runs: the example allocator's heap the same
// every round, jemalloc's footprint rising, on both traces.
std::vector<set_result> soak_results() {
    std::vector<set_result> sets = fixed_results();
    for (result_row &r : sets[0].rows) {
        // A point is the footprint and the live bytes after a round; 4096 of 8192 is a utilization
        // of 50%. The points go on the first sample of each trace, and rows without them show
        // dashes.
        if (r.allocator == "allocrun-example-quiet")
            for (trace_result &t : r.per_trace) t.rounds[0].soak = {{8192, 4096}, {8192, 4096}, {8192, 4096}};
        if (r.allocator == "jemalloc") {
            r.per_trace[0].rounds[0].soak = {{4096, 2048}, {8192, 2048}, {16384, 2048}};
            r.per_trace[1].rounds[0].soak = {{4096, 1024}, {4096, 1024}, {8192, 1024}};
        }
    }
    return sets;
}

}  // namespace

// A long run (--soak): the rounds of each allocator summed over the traces
// in the table, in two more CSV columns per trace and total, in the JSON
// (read back as it was), and in the page as a table and a line per
// allocator; without one, none of it (the CSV's columns as before).
TEST(Render, LongRunRoundsInEveryForm) {
    std::vector<set_result> sets = soak_results();
    // Footprints are added over the two traces, utilizations averaged. For jemalloc the first
    // round is 4096 + 4096 bytes, 8 KiB, with 50% and 25% averaging 37.5%, shown as 38%; the last
    // is 16384 + 8192, 24 KiB, with 12.5% shown as 12%. Growth compares the last round with the
    // first: 24 KiB over 8 KiB is +200%.
    EXPECT_EQ(render_soak_table(sets[0]),
              "Long run, 3 rounds of each trace back to back without a fresh start: per round, the footprint summed "
              "over "
              "the traces (programs: the simulated heap) and the mean utilization:\n"
              "allocator                        round 1           round 2           round 3  growth\n"
              "allocrun-example-quiet        16 KiB 50%        16 KiB 50%        16 KiB 50%     +0%\n"
              "allocrun-tree-quiet                    -                 -                 -       -\n"
              "allocrun-list-quiet                    -                 -                 -       -\n"
              "libc malloc (baseline)                 -                 -                 -       -\n"
              "jemalloc (preloaded)           8 KiB 38%        12 KiB 25%        24 KiB 12%   +200%\n"
              "mimalloc (preloaded)                   -                 -                 -       -\n");
    std::string csv = render_csv(sets);
    EXPECT_NE(csv.find(",too_fast,incomplete,soak_footprint_bytes,soak_util_percent\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",0,a.rep,jemalloc,preloaded,/bin/allocrun-example-quiet,/lib/libjemalloc.so.2,ok,,3,"),
              std::string::npos)
        << csv;
    // The rounds share one cell, separated by spaces, so the number of columns does not depend on
    // the number of rounds.
    EXPECT_NE(csv.find(",4096 8192 16384,50 25 12\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",total,,jemalloc,"), std::string::npos);
    EXPECT_NE(csv.find(",8192 12288 24576,38 25 12\n"), std::string::npos) << "the totals: " << csv;
    // A row without a long run still gets the two extra fields, left empty, which keeps all lines
    // the same length.
    EXPECT_NE(csv.find(",allocrun-tree-quiet,program,/bin/allocrun-tree-quiet,,crashed,crashed: SIGSEGV (Segmentation "
                       "fault),3,,,,,,,,,,,,,,,,,\n"),
              std::string::npos)
        << "a row without a long run: empty cells\n"
        << csv;

    std::vector<set_result> back;
    report_notes notes;
    // Reading the JSON back must keep the rounds: the table and the whole CSV are rendered again
    // from what was read and compared with the first.
    ASSERT_EQ(read_results(render_json(sets), back, notes), "");
    EXPECT_EQ(render_soak_table(back[0]), render_soak_table(sets[0]));
    EXPECT_EQ(render_csv(back), csv);

    std::string html = render_html(sets, notes);
    EXPECT_NE(html.find("<table class=\"soak\">"), std::string::npos);
    EXPECT_NE(html.find("<td>jemalloc (preloaded)</td><td>8 KiB 38%</td><td>12 KiB 25%</td><td>24 KiB 12%</td>"
                        "<td>+200%</td></tr>"),
              std::string::npos)
        << html;
    // Counting starts at the chart.
    size_t chart = html.find("class=\"soak-chart\"");
    ASSERT_NE(chart, std::string::npos);
    size_t lines = 0;
    // Moving on by one character from a match is enough to find the next one without finding the
    // same again.
    for (size_t at = html.find("<polyline class=\"soak\"", chart); at != std::string::npos;
         at = html.find("<polyline class=\"soak\"", at + 1))
        lines++;
    EXPECT_EQ(lines, 2u) << "a line for each allocator with a long run";
    // jemalloc's line rises to the top of the plot, dashed as a baseline's.
    EXPECT_NE(html.find("stroke-dasharray=\"5 3\" stroke-width=\"2\" points=\"70.0,174.7 349.0,138.0 628.0,28.0 \""),
              std::string::npos)
        << html.substr(chart);

    std::vector<set_result> plain = fixed_results();
    // Without long runs the word itself must be missing from the page and the JSON, so not even an
    // empty section or key may be left.
    EXPECT_EQ(render_soak_table(plain[0]), "");
    EXPECT_EQ(render_html(plain, notes).find("soak"), std::string::npos);
    EXPECT_EQ(render_json(plain).find("soak"), std::string::npos);
}

// A baseline's plot over a trace is its footprint, a program's its heap.
TEST(Render, BaselinesPlotTheirFootprint) {
    std::vector<set_result> sets = fixed_results();
    // Row 4 is jemalloc. A baseline's footprint is kept in the same field as a program's heap
    // size, and the row's role decides what the plot calls it.
    sets[0].rows[4].per_trace[0].rounds[0].heap = {{0, 8192, 100}, {9, 12288, 5000}};
    std::string html = render_html(sets, report_notes{});
    // The heading and legend name both kinds because the page now has both: jemalloc's points from
    // here and the example allocator's from fixed_results().
    EXPECT_NE(html.find("<h3>Heap size or footprint and live bytes over each trace</h3>"), std::string::npos);
    EXPECT_NE(html.find("heap size (programs) or footprint (baselines)</span>"), std::string::npos);
    EXPECT_NE(html.find("<title>jemalloc (preloaded) on a.rep: footprint and live bytes</title>"), std::string::npos);
    EXPECT_NE(html.find("<title>allocrun-example-quiet on a.rep: heap size and live bytes</title>"), std::string::npos);
}
