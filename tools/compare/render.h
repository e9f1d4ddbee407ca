// The comparison written out: a readable table per trace set (and, on
// request, per trace), CSV, JSON, an SVG chart and an HTML report, all from
// the same results; and the diff against an earlier run's JSON.  Each form
// has its file (render_text.cpp, render_csv.cpp, render_json.cpp with the
// baseline's reader, render_svg.cpp, render_html.cpp), the diff is diff.cpp,
// and render_common.h holds what they share.
#pragma once

#include <string>
#include <vector>

#include "tools/compare/machine.h"
#include "tools/compare/results.h"

namespace compare {

// The figures of an earlier run, as its JSON holds them.
struct baseline_entry {
    std::string set, allocator, file;  // file "" for the totals
    stat_range util, kops;
    bool exact_util = false;  // a program's utilization on the simulated heap: the same every round
};

// How a change between two runs is judged.
enum class change { same, significant, not_enough_rounds, none };

// One line of the diff: a figure of this run against the same of the earlier
// one, or an allocator and trace that only one of them has.
struct diff_line {
    std::string set, allocator, file;  // file "" for the totals
    stat_range old_util, new_util, old_kops, new_kops;
    change util = change::none, kops = change::none;
    enum class presence { both, new_row, gone, failed_now } where = presence::both;
};

// Significance needs this many rounds on each side.  The test: the two
// ranges (min-max) of the rounds do not overlap.  For two samples of 3 rounds
// from one distribution that happens with probability 2/20 = 10%; of 5
// rounds, 2/252, under 1%.
inline constexpr int rounds_to_judge = 3;

// The rule for one pair of figures: "significant" when each side has at
// least rounds_to_judge rounds and their ranges do not overlap, "same" when
// they overlap, "not enough rounds" otherwise.  An exact figure (the
// simulated heap's utilization) needs no rounds: a whole point is a change.
change judge_change(const stat_range &old_r, const stat_range &new_r, bool exact);

// Reads the figures of a JSON written by --json; "" or what is wrong (its
// format, or the first impossible value, with where it is).
std::string read_baseline(const std::string &text, std::vector<baseline_entry> &out);
// The largest baseline file read.
inline constexpr size_t baseline_limit = size_t{256} << 20;
std::vector<diff_line> diff_against(const std::vector<set_result> &sets, const std::vector<baseline_entry> &old);

// What a run notes beside its figures.
struct report_notes {
    int parallel = 1;          // timing runs at once; 0: not known
    std::string parallel_how;  // how that is known: "" (as run) or "from the jobs' records"
    std::string baseline;      // the earlier run's file, when diffed
    std::vector<diff_line> diff;
    std::string incomplete;  // why the report is incomplete, "" when it is not
    std::string command;     // the command line that made it
    made_on made;            // when, with which version, on what
};

// The results and notes of a JSON written by --json, to rebuild every report
// from: "" or what is wrong.
std::string read_results(const std::string &text, std::vector<set_result> &sets, report_notes &notes);

std::string render_table(const set_result &set);
std::string render_trace_table(const set_result &set);
std::string render_diff(const std::vector<diff_line> &diff, const std::string &baseline);
// The words of a change in the diff: "significant", "same", "not enough rounds to judge".
const char *change_text(change c);
std::string render_csv(const std::vector<set_result> &sets, const report_notes &notes = {});
std::string render_json(const std::vector<set_result> &sets, const report_notes &notes = {});
std::string render_svg(const std::vector<set_result> &sets);
std::string render_html(const std::vector<set_result> &sets, const report_notes &notes);

}  // namespace compare
