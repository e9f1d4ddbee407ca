// What the forms of the results share: numbers as the driver prints them
// (whole percentages, whole Kops, whole index points), the throughput
// relative to the C library's allocator (the one derived figure), the names
// shown for the allocators, and the order of the per-trace rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "tools/compare/render.h"
#include "tools/compare/results.h"

namespace compare {

// v in the printf format fmt.
std::string format(const char *fmt, double v);

// Only finite numbers are shown: a NaN (not measured) or an infinity (a
// division gone wrong) is never printed as a figure.
bool measured(double v);

// v in fmt, or `none` when it is not a finite number.
std::string shown(const char *fmt, double v, const char *none);

// A ratio to the C library's allocator: "1.23x", "<0.01x" or "-".
std::string ratio_text(double v);

// "lo-hi" in fmt, or "" for fewer than two rounds.
std::string range_text(const stat_range &r, const char *fmt);

// The allocator's name as the tables show it, with its role.
std::string shown_name(const result_row &r);

// The role as CSV and JSON write it.
const char *role_name(role r);

// Text for XML and HTML: markup characters escaped, control characters dropped.
std::string xml_text(const std::string &s);

// s filled with spaces to width: on the left (right-aligned) when left, else
// on the right; as it is when it is that wide already.
std::string pad(const std::string &s, size_t width, bool left);

// A coordinate or figure of a chart: one decimal.
std::string chart_number(double v);

// The colours of the charts' allocators, in their order.
extern const char *const chart_palette[10];
// The frame of a line chart of the HTML report: the svg element of class
// cls (w by h, scaled to the page's width), its title and its heading, five
// gridlines from 0 to most across the plot area (left, top, pw wide, ph
// high), labelled by label, and the x axis.
std::string line_chart_frame(const char *cls, double w, double h, const std::string &title, const std::string &heading,
                             double left, double top, double pw, double ph, double most, std::string (*label)(double));

// A row's utilization: "-" when not ok, "not measured" for the baselines.
std::string util_text(const result_row &r);

// A ratio to the C library's allocator, marked ~ when within noise.
std::string vs_text(const stat_range &v, bool noise);

// An earlier figure against this run's: points of utilization or percent
// of throughput, "-" where either is missing.
std::string diff_change(const stat_range &o, const stat_range &n, bool percent_points);

// A change with its judgement: "+3 points significant", "-4.8% same",
// "+2.0% not enough rounds to judge"; "-" where either figure is missing.
std::string diff_change_text(const stat_range &o, const stat_range &n, bool percent_points, change c);

// A diff line of an allocator and trace that only one run has.
const char *diff_presence_text(diff_line::presence p);

// The diff's rule, as the tables and the page state it.
inline constexpr char diff_rule[] =
    "Significant: both runs have at least 3 rounds and their ranges (min-max) do not overlap (by chance alone, "
    "2 times in 20 at 3 rounds each, 2 in 252 at 5); fewer rounds on either side: not enough rounds to judge. A "
    "program's utilization on the simulated heap is exact: a change of a whole point is significant.";

// The rows of a per-trace table, trace by trace and within a trace in the
// rows' order: f(row, trace) for every trace each row has.
template <class F>
void for_each_trace_row(const set_result &set, F f) {
    size_t traces = 0;
    for (const result_row &r : set.rows) traces = std::max(traces, r.per_trace.size());
    for (size_t i = 0; i < traces; i++)
        for (const result_row &r : set.rows) {
            if (i >= r.per_trace.size()) continue;
            f(r, r.per_trace[i]);
        }
}

}  // namespace compare
