// The comparison written out: a readable table per trace set (and, on
// request, per trace), CSV, JSON, an SVG chart and an HTML report, all from
// the same results; and the diff against an earlier run's JSON.  Each form
// has its file (render_text.cpp, render_csv.cpp, render_json.cpp with the
// baseline's reader, render_svg.cpp, render_html.cpp), the diff is diff.cpp,
// and render_common.h holds what they share.
#pragma once

#include <string>
#include <vector>

#include "tools/compare/results.h"

namespace compare {

// The figures of an earlier run, as its JSON holds them.
struct baseline_entry {
    std::string set, allocator, file;  // file "" for the totals
    stat_range util, kops;
};

// One line of the diff: a figure of this run against the same of the earlier one.
struct diff_line {
    std::string set, allocator, file;  // file "" for the totals
    stat_range old_util, new_util, old_kops, new_kops;
    bool util_significant = false, kops_significant = false;
};

// A throughput change of a single round on either side is called
// significant beyond this fraction (two copies of one program differ by a
// few percent between runs); with several rounds on both sides, the ranges
// decide.
inline constexpr double single_round_noise = 0.05;

// Reads the figures of a JSON written by --json; "" or what is wrong.
std::string read_baseline(const std::string &text, std::vector<baseline_entry> &out);
std::vector<diff_line> diff_against(const std::vector<set_result> &sets, const std::vector<baseline_entry> &old);

// What a run notes beside its figures.
struct report_notes {
    int parallel = 1;              // timing runs at once
    std::string baseline;          // the earlier run's file, when diffed
    std::vector<diff_line> diff;
};

std::string render_table(const set_result &set);
std::string render_trace_table(const set_result &set);
std::string render_diff(const std::vector<diff_line> &diff, const std::string &baseline);
std::string render_csv(const std::vector<set_result> &sets);
std::string render_json(const std::vector<set_result> &sets, const report_notes &notes = {});
std::string render_svg(const std::vector<set_result> &sets);
std::string render_html(const std::vector<set_result> &sets, const report_notes &notes);

}  // namespace compare
