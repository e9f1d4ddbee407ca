// The report parser on captured program output: a sound run with trace lines
// all around the report, a run with correctness errors, and a run that died
// with a fatal message; fed whole and in arbitrary pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "tools/compare/report_parser.h"
#include "tools/compare/results.h"
#include "tools/compare/soak.h"

namespace {

using namespace compare;

// Feeds captured or hand-written program output to the report parser and checks the fields it
// fills, then hands such reports, with the way the run ended, to the judges that set a row's
// verdict, detail and figures. The fixtures are read in binary so that the parser gets their bytes
// unchanged; a file that cannot be opened gives an empty text, which the checks on its contents
// then reject. The last test reads long-run rounds from a file of its own.
std::string fixture(const std::string &name) {
    std::ifstream in(std::string(COMPARE_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReportParser, KeepsBothTablesAndTheIndexAmongTraceLines) {
    run_report r = parse_report(fixture("ok_run.txt"));
    ASSERT_TRUE(r.libc.seen);
    ASSERT_EQ(r.libc.rows.size(), 2u);
    EXPECT_EQ(r.libc.rows[1].trace, 1);
    EXPECT_DOUBLE_EQ(r.libc.rows[1].secs, 0.0003);
    EXPECT_TRUE(r.libc.totals_numeric);
    EXPECT_DOUBLE_EQ(r.libc.kops, 15389);
    ASSERT_EQ(r.mm.rows.size(), 2u);
    EXPECT_TRUE(r.mm.rows[0].valid);
    EXPECT_DOUBLE_EQ(r.mm.rows[0].util_percent, 89);
    EXPECT_DOUBLE_EQ(r.mm.rows[0].ops, 5694);
    EXPECT_DOUBLE_EQ(r.mm.rows[0].kops, 2847);
    EXPECT_DOUBLE_EQ(r.mm.util_percent, 92);
    EXPECT_DOUBLE_EQ(r.mm.ops, 11542);
    EXPECT_DOUBLE_EQ(r.mm.kops, 3847);
    EXPECT_TRUE(r.index_seen);
    EXPECT_DOUBLE_EQ(r.util_points, 55);
    EXPECT_DOUBLE_EQ(r.thru_points, 40);
    // The index is the sum of its two parts: 55 for utilization and 40 for throughput.
    EXPECT_DOUBLE_EQ(r.index, 95);
    EXPECT_EQ(r.correct, 2);
    EXPECT_TRUE(r.perfidx_seen);
    EXPECT_DOUBLE_EQ(r.perfidx, 95);
    // A sound run leaves this at -1, which keeps "no such count in the report" apart from a count
    // of 0.
    EXPECT_EQ(r.terminated_errors, -1);
    EXPECT_EQ(r.error_lines, 0);
    EXPECT_EQ(r.default_tracedir, "/traces/");
}

TEST(ReportParser, CountsErrorsAndReadsTheDashForms) {
    run_report r = parse_report(fixture("error_run.txt"));
    EXPECT_EQ(r.error_lines, 2);
    EXPECT_EQ(r.first_error, "[trace 1, line 12]: mm_malloc failed.");
    EXPECT_EQ(r.terminated_errors, 2);
    ASSERT_EQ(r.mm.rows.size(), 3u);
    EXPECT_TRUE(r.mm.rows[0].valid);
    EXPECT_FALSE(r.mm.rows[1].valid);
    EXPECT_EQ(r.mm.rows[2].trace, 2);
    // The totals line is there but holds dashes, so seen and numeric are kept apart: a reader of
    // the totals has to check totals_numeric, not just that the line came.
    EXPECT_TRUE(r.mm.totals_seen);
    EXPECT_FALSE(r.mm.totals_numeric);
    EXPECT_FALSE(r.index_seen);
    EXPECT_EQ(r.correct, 1);
    EXPECT_DOUBLE_EQ(r.perfidx, 0);
}

TEST(ReportParser, SameReportWhateverThePiecesTheStreamComesIn) {
    // The line of 10000 characters is longer than the largest piece (300 bytes), so it has to be
    // put together from many calls of feed().
    const std::string text = fixture("ok_run.txt") + std::string(10000, 'x') + "\n" + fixture("error_run.txt");
    run_report whole = parse_report(text);
    // A fixed seed makes the pieces the same in each run of the test, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        report_parser p;
        for (size_t at = 0; at < text.size();) {
            // The first round feeds single bytes, which splits the text at each possible place;
            // the later ones take 1 to 300 bytes at a time.
            size_t n = round == 0 ? 1 : 1 + rng() % 300;
            n = std::min(n, text.size() - at);
            p.feed(text.data() + at, n);
            at += n;
        }
        // The end of the stream is announced before the report is read, so that text still held
        // back can be dealt with.
        p.finish();
        const run_report &r = p.report();
        ASSERT_EQ(r.mm.rows.size(), whole.mm.rows.size()) << "round " << round;
        EXPECT_EQ(r.libc.rows.size(), whole.libc.rows.size());
        EXPECT_EQ(r.error_lines, whole.error_lines);
        EXPECT_EQ(r.first_error, whole.first_error);
        EXPECT_EQ(r.terminated_errors, whole.terminated_errors);
        EXPECT_EQ(r.index_seen, whole.index_seen);
        EXPECT_EQ(r.last_line, "perfidx:0");
    }
    // The joined text holds two reports. The sound run's numeric baseline totals outlast the
    // second report, while the error count comes from the second, since the first has none.
    EXPECT_TRUE(whole.libc.totals_numeric);
    EXPECT_EQ(whole.terminated_errors, 2);
}

// Each run is judged from how it ended and from what its report says.
TEST(Verdict, FromTheEndOfTheRunAndItsReport) {
    struct judged {
        const char *name;
        child_outcome::end how;
        int code;
        const char *fixture;
        verdict expect;
        const char *detail;
    };
    // The end of the run outranks the text: a timeout fails a run whose report is sound, and a
    // signal hides the fatal message that an exit status of 1 would show. An exit status of 0 is
    // not enough either, as the run without a report shows.
    const judged cases[] = {
        {"sound", child_outcome::end::exited, 0, "ok_run.txt", verdict::ok, ""},
        {"errors", child_outcome::end::exited, 0, "error_run.txt", verdict::failed,
         "failed: 2 errors, first at [trace 1, line 12]: mm_malloc failed."},
        {"fatal", child_outcome::end::exited, 1, "fatal_run.txt", verdict::failed,
         "failed: exit status 1: mm_malloc failed in eval_mm_util"},
        {"signal", child_outcome::end::signaled, 6, "fatal_run.txt", verdict::crashed, "crashed: SIGABRT (Aborted)"},
        {"timeout", child_outcome::end::timed_out, 0, "ok_run.txt", verdict::timed_out, "timed out after 5 s"},
        {"cut short", child_outcome::end::exited, 0, "fatal_run.txt", verdict::failed, "failed: no report"},
    };
    for (const judged &c : cases) {
        child_outcome run;
        run.how = c.how;
        run.code = c.code;
        run.report = parse_report(fixture(c.fixture));
        result_row row;
        // The last argument is the time limit in seconds, which the timeout's message repeats.
        judge_mm_run(row, run, 5);
        EXPECT_EQ(row.verdict, c.expect) << c.name;
        EXPECT_EQ(row.detail, c.detail) << c.name;
        if (c.expect == verdict::ok) {
            EXPECT_DOUBLE_EQ(row.util_percent, 92);
            EXPECT_DOUBLE_EQ(row.kops, 3847);
            EXPECT_DOUBLE_EQ(row.index, 95);
        }
    }
}

// A NaN or an infinity in a report, or a utilization above 100%, is never
// turned into a score.
TEST(Verdict, NoScoreFromANumberThatIsNone) {
    const std::string head = "Results for mm malloc:\ntrace  valid  util     ops      secs\t  Kops\n";
    // The index lines here are all numbers, so in the cases that use this tail the table alone can
    // be the cause of the failure.
    const std::string sound_tail = "\nPerf index = 0 (util) + 0 (thru) = 0/100\ncorrect:1\nperfidx:0\n";
    struct judged {
        const char *name;
        std::string text;
        const char *detail;
    };
    // Each case has one kind of bad figure, and the message must say where it stands. The index
    // counts as bad from either of its two lines, "Perf index" or "perfidx". The last case holds
    // only real numbers, but 250% is refused for being above 100%.
    const judged cases[] = {
        {"index",
         head + " 0       yes    0%       0  0.000000\t     0\nTotal           0%       0  0.000000\t     0\n"
                "\nPerf index = 0 (util) + -nan (thru) = -nan/100\ncorrect:1\nperfidx:-nan\n",
         "failed: not a number in the report: the index"},
        {"perfidx",
         head + " 0       yes   50%      10  0.000010\t  1000\nTotal          50%      10  0.000010\t  1000\n"
                "\nPerf index = 30 (util) + 1 (thru) = 31/100\ncorrect:1\nperfidx:inf\n",
         "failed: not a number in the report: the index"},
        {"row",
         head + " 0       yes  inf%      10  0.000010\t  1000\nTotal           0%      10  0.000010\t  1000\n" +
             sound_tail,
         "failed: not a number in the report: util of trace 0"},
        {"totals",
         head + " 0       yes    0%       0  0.000000\t     0\nTotal           0%       0  0.000000\t  -nan\n" +
             sound_tail,
         "failed: not a number in the report: the total Kops"},
        {"over 100%",
         head + " 0       yes  250%      10  0.000010\t  1000\nTotal         250%      10  0.000010\t  1000\n" +
             sound_tail,
         "failed: utilization 250% on trace 0, above 100%"},
    };
    for (const judged &c : cases) {
        child_outcome run;
        run.how = child_outcome::end::exited;
        run.report = parse_report(c.text);
        result_row row;
        judge_mm_run(row, run, 5);
        EXPECT_EQ(row.verdict, verdict::failed) << c.name;
        EXPECT_EQ(row.detail, c.detail) << c.name;
        // The row must keep NaN for its throughput, so that nothing later takes a figure from a
        // refused report.
        EXPECT_TRUE(std::isnan(row.kops)) << c.name;
    }
    child_outcome run;
    run.how = child_outcome::end::exited;
    // Both the trace's row and the total are -nan here; the message names the row of trace 0, and
    // the libc phase it belongs to.
    run.report = parse_report(
        "Results for libc malloc:\ntrace  valid  util     ops      secs\t  Kops\n"
        " 0       yes    0%       0  0.000000\t  -nan\n"
        "Total           0%       0  0.000000\t  -nan\n");
    result_row row;
    judge_libc_run(row, run, 5);
    EXPECT_EQ(row.verdict, verdict::failed);
    EXPECT_EQ(row.detail, "failed: not a number in the report: Kops of trace 0 in the libc phase");
}

// Runs over traces of no operations fold into no throughput, not 0/0.
TEST(Verdict, RunsOfNoOperationsFoldIntoZeros) {
    result_row zero;
    zero.verdict = verdict::ok;
    zero.util_percent = 0;
    zero.kops = 0;
    zero.index = 0;
    // One valid trace with no operations and no time. Dividing one by the other would give NaN,
    // which compares unequal to 0 and would fail the checks below.
    zero.traces = {{0, true, 0, 0, 0, 0}};
    result_row folded = combine_runs({zero, zero});
    EXPECT_EQ(folded.verdict, verdict::ok);
    EXPECT_EQ(folded.kops, 0);
    EXPECT_EQ(folded.util_percent, 0);
    EXPECT_EQ(folded.index, 0);
}

TEST(Verdict, BaselineCountsWhenItsTableCameBeforeTheRunEndedBadly) {
    child_outcome run;
    run.how = child_outcome::end::signaled;
    run.code = 11;
    // The crash came after the baseline's table was complete, so its 15389 Kops still count
    // although the run ended with signal 11.
    run.report = parse_report(fixture("ok_run.txt"));
    result_row row;
    judge_libc_run(row, run, 5);
    EXPECT_EQ(row.verdict, verdict::ok);
    EXPECT_DOUBLE_EQ(row.kops, 15389);
    EXPECT_TRUE(std::isnan(row.util_percent));
    run.report = parse_report(fixture("fatal_run.txt"));
    // The same signal with the other report is a crash. The row is used again on purpose of the
    // check: judging must replace the ok verdict it already holds.
    judge_libc_run(row, run, 5);
    EXPECT_EQ(row.verdict, verdict::crashed);
}

// A preloaded baseline that the loader ignored measured the C library's
// allocator: it is no result of the library's.
TEST(Verdict, APreloadTheLoaderIgnoredIsAFailedBaseline) {
    child_outcome run;
    run.how = child_outcome::end::exited;
    run.report = parse_report(fixture("ok_run.txt"));
    // The run exits normally with a sound report, so the loader's message on standard error is the
    // one sign that the library was not used. The reason in its parentheses goes into the detail.
    run.stderr_tail =
        "ERROR: ld.so: object '/lib/libx.so' from LD_PRELOAD cannot be preloaded (wrong ELF class: "
        "ELFCLASS32): ignored.\n";
    result_row row;
    row.role = role::preloaded;
    judge_libc_run(row, run, 5);
    EXPECT_EQ(row.verdict, verdict::failed);
    EXPECT_EQ(row.detail, "failed: not preloaded: wrong ELF class: ELFCLASS32");
    // The same run judged as the plain C library passes: that row has no preload that could have
    // been ignored.
    row.role = role::libc;
    judge_libc_run(row, run, 5);
    EXPECT_EQ(row.verdict, verdict::ok);
}

}  // namespace

// A long run's file as a program appends it (ALLOCRUN_SOAK_FILE): the rounds
// of each trace by its number, in order; a failed round ends its trace's
// rounds, and a line out of order or not of numbers is none.
TEST(SoakFile, ReadsTheRoundsOfEachTraceUpToAFailedOne) {
    // The process number in the name keeps test processes that run at the same time from sharing
    // the file.
    std::string path = testing::TempDir() + "soak-" + std::to_string(getpid()) + ".txt";
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before it is read.
    std::ofstream(path) << "soak 0 17 3\n1 4096 100\n2 8192 100\n3 12288 100\n"
                           "soak 4 5 3\n1 4096 10\nfailed 2\n3 4096 10\n"
                           "soak 7 5 3\n1 x y\n2 4096 10\n1 -5 10\n";
    std::map<int, std::vector<soak_point>> rounds = read_soak_file(path);
    ASSERT_EQ(rounds.size(), 3u);
    ASSERT_EQ(rounds[0].size(), 3u);
    EXPECT_DOUBLE_EQ(rounds[0][2].footprint, 12288);
    EXPECT_DOUBLE_EQ(rounds[0][2].live, 100);
    // Round 3 follows "failed 2" and is dropped, though its line is well formed.
    ASSERT_EQ(rounds[4].size(), 1u);
    // Trace 7 keeps its entry but gets no rounds: one line has letters for numbers, one is a round
    // 2 with no round 1 before it, and one has a negative footprint.
    EXPECT_TRUE(rounds[7].empty());
    std::remove(path.c_str());
    EXPECT_TRUE(read_soak_file(path).empty()) << "no file: no rounds";
}
