// Scaling runs (--threads): the list of thread counts, its hold to the
// cores, the footprint read from allocrun-malloc's report, the curves in
// every form (read back from the JSON), a child pinned to its cores, and a
// whole run through allocrun-malloc with a broken allocator among the curves.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <sstream>
#include <utility>

#include "tools/compare/child_run.h"
#include "tools/compare/options.h"
#include "tools/compare/render.h"
#include "tools/compare/scaling.h"

namespace {

using namespace compare;

// Both helpers report in text: the parser returns an empty string when it accepts a list and a
// message when it refuses one, while the hold returns the counts to use and puts its message in
// the note.
TEST(Scaling, ThreadCountsParsedAndHeldToTheCores) {
    // An accepted list comes back sorted and without duplicates, so "8,2,2" gives 2, 8. A leading
    // zero is read as decimal, and 1024 is the largest count allowed.
    const std::pair<const char *, std::vector<int>> good[] = {{"1,2,4,8", {1, 2, 4, 8}},
                                                              {"8,2,2", {2, 8}},
                                                              {"1024", {1024}},
                                                              {"03", {3}}};
    for (const auto &[text, want] : good) {
        std::vector<int> counts;
        EXPECT_EQ(parse_thread_counts(text, counts), "") << text;
        EXPECT_EQ(counts, want) << text;
    }
    // One bad item refuses the whole list. That covers empty items at either end or in the middle,
    // signs, a trailing space, a suffix, and the values just outside the range, 0 and 1025.
    for (const char *bad : {"", "0", "1,,2", "2,", ",2", "x", "1025", "-1", "+2", "2 ", "4k"}) {
        std::vector<int> counts;
        EXPECT_NE(parse_thread_counts(bad, counts), "") << "accepted: \"" << bad << "\"";
    }
    std::string note;
    // With 6 cores, 8 and 16 both become 6 and merge into a single entry, while 1, 2 and 4 stay.
    // The note names just the counts that were lowered.
    EXPECT_EQ(hold_thread_counts({1, 2, 4, 8, 16}, 6, &note), (std::vector<int>{1, 2, 4, 6}));
    EXPECT_EQ(note,
              "--threads 8,16 lowered to 6: this process may use 6 cores (its affinity mask), and each copy's "
              "replay takes one");
    // Every count can collapse into one: 2 and 4 both become 1. The wording then changes to the
    // singular "1 core".
    EXPECT_EQ(hold_thread_counts({2, 4}, 1, &note), (std::vector<int>{1}));
    EXPECT_EQ(note.substr(0, 41), "--threads 2,4 lowered to 1: this process ");
    EXPECT_NE(note.find("may use 1 core (its"), std::string::npos) << note;
    // The same string still holds the previous call's text, so this also proves that the note is
    // cleared when nothing is lowered.
    EXPECT_EQ(hold_thread_counts({1, 4}, 4, &note), (std::vector<int>{1, 4}));
    EXPECT_EQ(note, "");
}

TEST(Scaling, FootprintsOfTheReportSummed) {
    // Rows count only while they belong to the footprint table. The dash row adds nothing, and the
    // "Trace 0 replayed" line ends the table, so the 999999 below it stays out and the sum is
    // 1437696.
    const std::string report =
        "Allocator: malloc of libc.so.6\n\n"
        "Footprint (resident bytes the allocator took during the correctness replay):\n"
        "trace   peak live   footprint\n"
        " 0         752835     1429504\n"
        " 1           4096        8192\n"
        " 2              -           -\n"
        "Trace 0 replayed as 2 copies at once, on 8 threads, one per thread of each copy\n"
        " 9              1      999999\n";
    EXPECT_EQ(footprint_of_report(report), 1429504.0 + 8192);
    // A report without the table gives NaN rather than 0, so an unknown footprint can't pass for
    // an empty one.
    EXPECT_TRUE(std::isnan(footprint_of_report("Results for mm malloc:\n")));
}

// A set with one measured row and two curves: the C library's, and one
// whose run at 4 threads failed.
std::vector<set_result> scaled() {
    set_result set{"default traces", {}};
    result_row libc;
    libc.allocator = "libc malloc";
    libc.program = "/bin/allocrun-malloc";
    libc.role = role::libc;
    libc.verdict = verdict::ok;
    trace_result t{0, "a.rep", "/t/a.rep", {}, {}, {}, {}, {}, {}, false};
    trace_sample s;
    s.verdict = verdict::ok;
    s.ops = 1000;
    s.secs = 0.001;
    s.kops = 1000;
    t.rounds.push_back(s);
    libc.per_trace.push_back(t);
    set.rows.push_back(libc);
    set.scaling.push_back(
        {"libc malloc", role::libc, "", {{1, verdict::ok, "", 1000, 4096}, {4, verdict::ok, "", 3000, 16384}}});
    // NAN stands for a figure that was not measured. The renderers must turn it into a dash or an
    // empty cell, never into a number.
    set.scaling.push_back({"broken",
                           role::preloaded,
                           "/lib/libbroken.so",
                           {{1, verdict::ok, "", 2000, 8192}, {4, verdict::failed, "failed: 1 error", NAN, NAN}}});
    aggregate(set);
    return {set};
}

TEST(Scaling, CurvesInEveryForm) {
    std::vector<set_result> sets = scaled();
    // The ratio is taken against the same allocator's run at its fewest threads: 3000 / 1000 gives
    // 3.00x. The broken allocator's 2000 therefore reads 1.00x, not 2.00x against the C library.
    EXPECT_EQ(render_scaling_table(sets[0]),
              "Scaling: each trace replayed as N copies at once, one replay thread per thread of a copy, pinned to N "
              "cores; throughput over the whole replay and the footprints summed over the traces (the programs' "
              "simulated heaps are single-threaded: no curve):\n"
              "allocator    threads         Kops  vs fewest    footprint\n"
              "libc malloc        1         1000      1.00x        4 KiB\n"
              "libc malloc        4         3000      3.00x       16 KiB\n"
              "broken             1         2000      1.00x        8 KiB\n"
              "broken             4            -          -            -  failed: 1 error\n");
    std::string csv = render_csv(sets);
    EXPECT_NE(csv.find(",too_fast,incomplete,threads,footprint_bytes\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\ndefault traces,0,a.rep,libc malloc,baseline,/bin/allocrun-malloc,,ok,"), std::string::npos)
        << csv;
    // A curve point shares the columns of the trace rows: "scaling" stands in the trace column,
    // the ratio is written as 3.000, and the thread count and footprint in bytes close the line.
    EXPECT_NE(csv.find("\ndefault traces,scaling,,libc malloc,baseline,,,ok,,1,,,,3000,,,,3.000,,,,,,,,4,16384\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\ndefault traces,scaling,,broken,preloaded,,/lib/libbroken.so,failed,failed: 1 error,1,,,,,,,,,"
                       ",,,,,,,4,\n"),
              std::string::npos)
        << csv;
    // 26 commas make 27 columns. Counting them bare works because no field in this fixture
    // contains a comma.
    for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = csv.substr(at, end - at);
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 26) << "every line has every column: " << line;
    }

    std::vector<set_result> back;
    report_notes notes;
    // The round trip is compared through rendered text, since NaN is unequal to itself and the
    // failed point would never match field by field. A failed read stops the test here, before
    // back[0] is touched.
    ASSERT_EQ(read_results(render_json(sets), back, notes), "");
    EXPECT_EQ(render_scaling_table(back[0]), render_scaling_table(sets[0]));
    EXPECT_EQ(render_csv(back), csv);

    std::string html = render_html(sets, notes);
    EXPECT_NE(html.find("<tr><td>broken</td><td>4</td><td>failed: 1 error</td><td>-</td><td>-</td></tr>"),
              std::string::npos)
        << html;
    size_t charts = 0, lines = 0;
    for (size_t at = html.find("class=\"scaling-chart\""); at != std::string::npos;
         at = html.find("class=\"scaling-chart\"", at + 1))
        charts++;
    for (size_t at = html.find("<polyline class=\"scaling\""); at != std::string::npos;
         at = html.find("<polyline class=\"scaling\"", at + 1))
        lines++;
    EXPECT_EQ(charts, 2u) << "throughput and footprint";
    EXPECT_EQ(lines, 4u) << "a line per allocator in each";
    // The C library's throughput: from the left end at a third of the
    // height to the top at the right end; the failed point is left out.
    EXPECT_NE(html.find("points=\"80.0,161.3 628.0,28.0 \""), std::string::npos) << html;
    // The y axis runs from 228 at zero to 28 at the highest throughput, 3000, so 2000 lands at 228
    // - 200 * 2/3 = 94.7. The closing quote shows that no second point follows.
    EXPECT_NE(html.find("points=\"80.0,94.7 \""), std::string::npos) << html;

    // Without curves, every form must leave scaling out entirely, down to the CSV's thread column.
    set_result plain = sets[0];
    plain.scaling.clear();
    EXPECT_EQ(render_scaling_table(plain), "");
    EXPECT_EQ(render_json({plain}).find("scaling"), std::string::npos);
    EXPECT_EQ(render_csv({plain}).find("threads"), std::string::npos);
    EXPECT_EQ(render_html({plain}, notes).find("scaling"), std::string::npos);
}

// A scaling run's child runs on the cores it is given and no others.
TEST(Scaling, AChildRunsOnItsCoresAlone) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cores;
    // The cores come from this process's own mask, so the test also holds where CPU 0 is not
    // allowed or just one core is.
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; c++)
        if (CPU_ISSET(c, &mine)) cores.push_back(c);
    child_request request;
    request.program = "/bin/sh";
    // The shell may start grep as a further process, and /proc/self is then grep's own entry.
    // Affinity is inherited across fork and exec, so the list is still the one given to the child.
    request.args = {"-c", "grep Cpus_allowed_list /proc/self/status"};
    request.cpus = cores;
    request.keep_stdout = true;
    child_outcome r = run_child(request);
    std::string want = std::to_string(cores.front());
    // The kernel prints neighbouring cores as a range and others as a list: 0 and 1 give "0-1", 0
    // and 2 give "0,2".
    if (cores.size() == 2) want += (cores[1] == cores[0] + 1 ? "-" : ",") + std::to_string(cores[1]);
    EXPECT_EQ(r.stdout_text, "Cpus_allowed_list:\t" + want + "\n");
}

// Runs the built comparison program with the given arguments, keeping its standard output for the
// table checks and stopping it after 60 seconds.
child_outcome run_compare(std::vector<std::string> args) {
    child_request request;
    request.program = COMPARE_PROGRAM;
    request.args = std::move(args);
    request.timeout_secs = 60;
    request.keep_stdout = true;
    return run_child(request);
}

// Through allocrun-malloc: a curve per allocator at 1 and at all the cores
// (the 1024 asked lowered to them, with the note), the broken allocator
// failing at each count, the status a failure's.
TEST(Scaling, AWholeRunShowsACurvePerAllocator) {
    child_outcome r = run_compare({"--preload", COMPARE_BROKEN_OVERLAP, "--threads", "1,1024", "--malloc-program",
                                   COMPARE_MALLOC, "-f", COMPARE_FAULTS_TRACE, COMPARE_EXAMPLE});
    // One failing allocator sets the exit status, even though the C library's curve is measured in
    // full.
    EXPECT_EQ(r.code, 1) << r.stderr_tail;
    int cores = usable_cores();
    EXPECT_NE(r.stderr_tail.find("--threads 1024 lowered to " + std::to_string(cores) + ": "), std::string::npos)
        << r.stderr_tail;
    const std::string &out = r.stdout_text;
    size_t at = out.find("\nScaling: ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string table = out.substr(at);
    for (int n : {1, cores}) {
        std::string line;
        std::istringstream rows(table);
        for (std::string l; std::getline(rows, l);) {
            // The allocator's name contains a space, so its 11 characters are skipped before the
            // thread count is read; otherwise the extraction would stop at a word.
            std::istringstream words(l.substr(l.rfind("libc malloc", 0) == 0 ? 11 : 0));
            int threads = 0;
            if (l.rfind("libc malloc ", 0) == 0 && words >> threads && threads == n) line = l;
        }
        ASSERT_NE(line, "") << n << " threads: " << table;
        if (n == 1) {
            EXPECT_NE(line.find("1.00x"), std::string::npos) << line;
        }
        // A dash in the last column has no space after it and would slip past this check; the KiB
        // check below catches a missing footprint.
        EXPECT_EQ(line.find(" - "), std::string::npos) << "measured: " << line;
        EXPECT_NE(line.find("KiB"), std::string::npos) << line;
    }
    size_t broken = table.find("\nmalloc_broken_overlap");
    ASSERT_NE(broken, std::string::npos) << table;
    EXPECT_NE(table.find("failed: 1 error, first at [trace 0, line ", broken), std::string::npos) << table;
    // The position is an index into the whole output, so the search starts at the scaling table
    // and ignores the program's rows in earlier tables.
    EXPECT_EQ(out.find("allocrun-example-quiet ", at), std::string::npos) << "no curve of a program: " << table;
}

// Refused before any run: a list that is none, scaling runs without
// allocrun-malloc, and --threads with a rebuild.
TEST(Scaling, RefusesWhatCannotScale) {
    // Each case pairs the arguments with the message expected on standard error. For a bad list,
    // the message quotes both the whole text and the item at fault.
    const std::pair<std::vector<std::string>, std::string> cases[] =
        {{{"--threads", "1,x", "-f", COMPARE_EXAMPLE_TRACE, COMPARE_EXAMPLE},
          "allocrun-compare: --threads 1,x: \"x\" is not a thread count (1 to 1024)"},
         {{"--no-malloc-program", "--threads", "2", "-f", COMPARE_EXAMPLE_TRACE, COMPARE_EXAMPLE},
          "allocrun-compare: --threads: the scaling runs go through allocrun-malloc, and there is none"},
         {{"--from", "r.json", "--threads", "2"}, "--threads excludes --from"}};
    for (const auto &[args, says] : cases) {
        child_outcome r = run_compare(args);
        EXPECT_NE(r.code, 0) << says;
        EXPECT_NE(r.stderr_tail.find(says), std::string::npos) << r.stderr_tail;
        EXPECT_EQ(r.stderr_tail.find("[1/"), std::string::npos) << "nothing ran: " << r.stderr_tail;
    }
}

}  // namespace
