// SVG charts drawn by hand: horizontal bar charts on a linear or a
// logarithmic axis, line plots of the heap, and the --chart file that stacks
// each set's charts.
#include "tools/compare/render_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tools/compare/render.h"
#include "tools/compare/render_common.h"

namespace compare {

namespace {

// Text cut to n characters, with "..." where it was cut.
std::string fit(const std::string &s, size_t n) { return s.size() <= n ? s : s.substr(0, n - 3) + "..."; }

// The index wraps round the palette, so a chart with more series than the palette has entries
// repeats colours instead of reading past its end.
const char *colour(size_t i) { return chart_palette[i % std::size(chart_palette)]; }

// A horizontal bar chart: groups of bars, one bar per series in each group,
// on a linear axis from 0 or, where the values span more than a decade and a
// half, a logarithmic one.  Drawn into a viewBox that scales to its container.
struct bar {
    // An index into the series and baseline lists handed to bar_chart, which uses it unchecked, so
    // it must be below the size of both.
    size_t series;
    double value;      // NaN: no bar, `note` in its place
    std::string text;  // shown at the bar's end
    std::string note;  // why there is no bar
};
// A group with no bars still gets its label and takes up the gap below it.
struct bar_group {
    std::string label;
    std::vector<bar> bars;
};

// The smallest of 1, 2 and 5 times a power of ten that is at least v.
double nice_step(double v) {
    double p = std::pow(10, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= v * 0.999) return m * p;
    // The candidate 10 already covers the whole decade above p, so this is a fallback that gives
    // the function a value on every path.
    return 10 * p;
}

// A decimal is printed only where the tick is not a whole multiple of its unit: 2000 gives "2K"
// and 1500 gives "1.5K". Ticks between 0 and 1, which a logarithmic axis or a small linear one can
// have, get two significant digits, because "%.0f" would round them to 0 or 1.
std::string tick_label(double t, bool percent) {
    if (percent) return format("%.0f%%", t);
    if (t >= 1e6) return format(std::fmod(t, 1e6) == 0 ? "%.0fM" : "%.1fM", t / 1e6);
    if (t >= 1e3) return format(std::fmod(t, 1e3) == 0 ? "%.0fK" : "%.1fK", t / 1e3);
    return format(t >= 1 || t == 0 ? "%.0f" : "%.2g", t);
}

// A baseline's bars (and legend swatch) are drawn apart from a program's by
// more than their colour: a pale fill inside a dashed outline.
std::string bar_style(size_t series, bool baseline) {
    // The result is a run of attributes to paste into a rect. Legend swatches and bars both take
    // it from here, which keeps them matching.
    std::string c = colour(series);
    return baseline ? "fill=\"" + c + "\" fill-opacity=\"0.35\" stroke=\"" + c +
                          "\" stroke-width=\"1.5\" stroke-dasharray=\"4 2\""
                    : "fill=\"" + c + "\"";
}

// series and baseline run in parallel and must have the same length. The whole layout is computed
// before any output, because the opening tag already needs the final height. After that, elements
// are appended from back to front, as SVG paints later elements over earlier ones.
std::string bar_chart(const std::string &title, const std::string &unit, const std::vector<std::string> &series,
                      const std::vector<bool> &baseline, const std::vector<bar_group> &groups, bool percent) {
    constexpr double width = 640, label_w = 150, right_pad = 60, bar_h = 15, gap = 9, legend_w = 210;
    // Only measured values above zero count towards the range, since zero has no logarithm. If
    // there are none, lo stays infinite and hi stays 0, and the code below has to cope with that.
    double lo = INFINITY, hi = 0;
    for (const bar_group &g : groups)
        for (const bar &b : g.bars)
            if (measured(b.value) && b.value > 0) {
                lo = std::min(lo, b.value);
                hi = std::max(hi, b.value);
            }
    // Testing hi first keeps a chart without positive values on the linear axis. Values from 100
    // to 4000 have a ratio of 40 and get the logarithmic axis; 200 to 4000 has a ratio of 20 and
    // stays linear. Percentages are always linear.
    bool log_scale = !percent && hi > 0 && hi / lo > 30;
    // Utilization runs 0 to 100%, further where a real allocator's footprint
    // (counted in pages) falls below the live bytes.
    double axis_lo = 0,
           axis_hi = percent  ? std::max(100.0, std::ceil(hi / 20) * 20)
                     : hi > 0 ? hi
                              : 1,
           step = percent ? 20 : 0;
    if (log_scale) {
        // The logarithmic axis starts and ends on whole powers of ten: values from 100 to 4000
        // give 100 to 10000. As the values are more than a factor of 30 apart, the two ends
        // differ, and x_of never divides by zero.
        axis_lo = std::pow(10, std::floor(std::log10(lo)));
        axis_hi = std::pow(10, std::ceil(std::log10(hi)));
    } else if (!percent) {
        // Aims at about five steps and rounds the end up to a whole step. A maximum of 4300 gives
        // 860, so a step of 1000 and an axis to 5000. With 0.999 a maximum that sits on a tick,
        // such as 4000, keeps the axis at 4000 even if the division comes out slightly high.
        step = nice_step(axis_hi / 5);
        axis_hi = std::ceil(axis_hi / step * 0.999) * step;
    }
    // The padding on the right leaves room for the figure written after a bar that reaches the end
    // of the axis.
    double plot_w = width - label_w - right_pad;
    // Maps a value to its x position. On an axis from 100 to 10000, the value 1000 lies halfway,
    // at 150 + 0.5 * 430 = 365. Raising v to axis_lo keeps a zero away from the logarithm and puts
    // it on the left edge, and the clamp keeps everything else inside the plot.
    auto x_of = [&](double v) {
        double f = log_scale ? (std::log10(std::max(v, axis_lo)) - std::log10(axis_lo)) /
                                   (std::log10(axis_hi) - std::log10(axis_lo))
                             : v / axis_hi;
        return label_w + std::clamp(f, 0.0, 1.0) * plot_w;
    };
    // Title, legend, then the bars, then the axis with its ticks and unit.
    double legend_rows = series.size() > 1 ? std::ceil(static_cast<double>(series.size()) / 3) : 0;
    // The legend has three entries to a row and is left out for a single series. Four series need
    // two rows, so the bars start at 28 + 36 + 8 = 72.
    double top = 28 + legend_rows * 18 + 8;
    double bars_h = 0;
    // This sum must advance exactly as y does in the drawing loop below, or the axis would cut
    // through the last bars or float away from them.
    for (const bar_group &g : groups) bars_h += static_cast<double>(g.bars.size()) * bar_h + gap;
    double axis_y = top + bars_h;
    double height = axis_y + 40;
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " + chart_number(width) +
                    " " + chart_number(height) + "\" width=\"" + chart_number(width) + "\" height=\"" +
                    chart_number(height) + "\" font-family=\"sans-serif\" font-size=\"12\" role=\"img\">\n";
    o += "<title>" + xml_text(title) + "</title>\n";
    o += "<rect x=\"0\" y=\"0\" width=\"" + chart_number(width) + "\" height=\"" + chart_number(height) +
         "\" fill=\"white\"/>\n";
    o += "<text x=\"6\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" + xml_text(fit(title, 80)) + "</text>\n";
    if (series.size() > 1)
        for (size_t i = 0; i < series.size(); i++) {
            // Column i % 3 and row i / 3; three columns of 210 units fit the width of 640. The row
            // spacing of 18 is the one top was computed with.
            double lx = 6 + static_cast<double>(i % 3) * legend_w, ly = 42 + static_cast<double>(i / 3) * 18;
            o += "<rect class=\"legend\" x=\"" + chart_number(lx) + "\" y=\"" + chart_number(ly - 10) +
                 "\" width=\"12\" height=\"12\" " + bar_style(i, baseline[i]) + "/>\n";
            o += "<text x=\"" + chart_number(lx + 16) + "\" y=\"" + chart_number(ly) + "\">" +
                 xml_text(fit(series[i], 30)) + "</text>\n";
        }
    // Repeated adding or multiplying drifts a little, so the limits are stretched by 0.0001 of the
    // axis end to keep the last tick. The linear loop ends only because step is above zero there:
    // 20 for percentages, otherwise the result of nice_step.
    std::vector<double> ticks;
    if (log_scale)
        for (double t = axis_lo; t <= axis_hi * 1.0001; t *= 10) ticks.push_back(t);
    else
        for (double t = 0; t <= axis_hi * 1.0001; t += step) ticks.push_back(t);
    for (double t : ticks) {
        // The grid line and its label share one x. The lines are written before the bars, so the
        // bars cover them.
        std::string x = chart_number(x_of(t));
        o += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + chart_number(top - 4) + "\" x2=\"" + x + "\" y2=\"" +
             chart_number(axis_y) + "\" stroke=\"#e0e0e0\"/>\n";
        o += "<text class=\"tick\" x=\"" + x + "\" y=\"" + chart_number(axis_y + 14) + "\" text-anchor=\"middle\">" +
             tick_label(t, percent) + "</text>\n";
    }
    o += "<line class=\"axis\" x1=\"" + chart_number(label_w) + "\" y1=\"" + chart_number(axis_y) + "\" x2=\"" +
         chart_number(label_w + plot_w) + "\" y2=\"" + chart_number(axis_y) + "\" stroke=\"#333\"/>\n";
    // The label names the logarithmic scale, because the lengths of the bars are then no longer in
    // proportion to their values.
    o += "<text class=\"axis-label\" x=\"" + chart_number(label_w + plot_w / 2) + "\" y=\"" +
         chart_number(axis_y + 32) + "\" text-anchor=\"middle\">" + xml_text(unit + (log_scale ? " (log scale)" : "")) +
         "</text>\n";
    double y = top;
    for (const bar_group &g : groups) {
        double group_h = static_cast<double>(g.bars.size()) * bar_h;
        // Centred on the height of the group; the 4 units lower the text's baseline so that the
        // letters look centred. The label ends at the axis and grows to the left, so it is cut to
        // fit that margin.
        o += "<text x=\"" + chart_number(label_w - 6) + "\" y=\"" + chart_number(y + group_h / 2 + 4) +
             "\" text-anchor=\"end\">" + xml_text(fit(g.label, 22)) + "</text>\n";
        for (const bar &b : g.bars) {
            if (measured(b.value)) {
                double x1 = x_of(b.value);
                // A bar is at least one unit wide, so that a zero, or a value at the very start of
                // a logarithmic axis, can still be seen. The nested title carries the full text
                // with the range, which a browser shows as a tooltip.
                o += std::string("<rect class=\"bar") + (baseline[b.series] ? " baseline" : "") + "\" x=\"" +
                     chart_number(label_w) + "\" y=\"" + chart_number(y + 1) + "\" width=\"" +
                     chart_number(std::max(1.0, x1 - label_w)) + "\" height=\"" + chart_number(bar_h - 2) + "\" " +
                     bar_style(b.series, baseline[b.series]) + "><title>" + xml_text(series[b.series] + ": " + b.text) +
                     "</title></rect>\n";
                // Only the part before the range is written beside the bar. Without " (" in the
                // text, find returns npos and substr keeps all of it.
                std::string text = b.text.substr(0, b.text.find(" ("));
                o += "<text x=\"" + chart_number(x1 + 4) + "\" y=\"" + chart_number(y + bar_h - 3) +
                     "\" font-size=\"11\">" + xml_text(text) + "</text>\n";
            } else {
                // The reason takes the bar's place and keeps its row, so the bars after it stay
                // where the layout expects them.
                o += "<text class=\"failure\" x=\"" + chart_number(label_w + 4) + "\" y=\"" +
                     chart_number(y + bar_h - 3) + "\" font-size=\"11\" fill=\"#b00020\">" + xml_text(fit(b.note, 70)) +
                     "</text>\n";
            }
            y += bar_h;
        }
        y += gap;
    }
    return o + "</svg>\n";
}

// The median, with the range in brackets when range_text has one to give. bar_chart splits the
// text at " (", so that separator must stay the same in both places.
std::string kops_text(const stat_range &k) {
    std::string r = range_text(k, "%.0f");
    return format("%.0f", k.median) + (r.empty() ? "" : " (" + r + ")");
}

}  // namespace

// The per-set charts: throughput and utilization, one group per allocator
// (the totals) or one group per trace with a bar per allocator.
std::string throughput_chart(const set_result &set, bool per_trace) {
    std::vector<std::string> series;
    std::vector<bool> baseline;
    std::vector<bar_group> groups;
    // For the totals each allocator is a group with one bar, and the two series only tell programs
    // (0) from everything else (1). Both legend entries are there even if the set has rows of one
    // kind only.
    if (!per_trace) {
        series = {"allocator under test", "baseline"};
        baseline = {false, true};
        for (const result_row &r : set.rows) {
            // Where no range was collected (n is 0), the total itself stands in as a range of one
            // value. The note of a row with verdict ok is used only if its kops is no measured
            // value; a failed row gets NaN and shows its detail.
            bar b{r.role == role::program ? 0u : 1u, r.verdict == verdict::ok ? r.kops : NAN,
                  r.verdict == verdict::ok
                      ? kops_text(r.kops_range.n ? r.kops_range : stat_range{r.kops, r.kops, r.kops, 1})
                      : "",
                  r.verdict == verdict::ok ? r.too_fast ? "too fast to measure" : "no throughput" : r.detail};
            groups.push_back({shown_name(r), {b}});
        }
    } else {
        // Every row becomes a series, in order, so the row index i below serves as the series
        // index too.
        for (const result_row &r : set.rows) {
            series.push_back(shown_name(r));
            baseline.push_back(r.role != role::program);
        }
        // Rows may hold different numbers of traces, so the loop runs to the longest list and
        // skips the rows that end earlier.
        size_t traces = 0;
        for (const result_row &r : set.rows) traces = std::max(traces, r.per_trace.size());
        for (size_t t = 0; t < traces; t++) {
            bar_group g;
            for (size_t i = 0; i < set.rows.size(); i++) {
                const result_row &r = set.rows[i];
                if (t >= r.per_trace.size()) continue;
                const trace_result &tr = r.per_trace[t];
                // Traces are matched by position, not by name: the first row that has a trace t
                // names the group for all of them.
                if (g.label.empty()) g.label = tr.file;
                g.bars.push_back(
                    {i, tr.verdict == verdict::ok ? tr.kops.median : NAN,
                     tr.verdict == verdict::ok ? kops_text(tr.kops) : "",
                     tr.verdict == verdict::ok ? tr.too_fast ? "too fast to measure" : "no throughput" : tr.detail});
            }
            groups.push_back(g);
        }
    }
    return bar_chart("Throughput: " + set.name,
                     "Kops/s: thousands of operations per second, " +
                         std::string(set.rounds > 1 ? "median of " + std::to_string(set.rounds) + " rounds"
                                                    : "one round"),
                     series, baseline, groups, false);
}

std::string utilization_chart(const set_result &set, bool per_trace) {
    std::vector<std::string> series;
    std::vector<bool> baseline;
    std::vector<bar_group> groups;
    if (!per_trace) {
        series = {"allocator under test", "baseline"};
        baseline = {false, true};
        for (const result_row &r : set.rows) {
            // A row can succeed and still have no utilization figure. It then gets the note "not
            // measured", while a failed row gives its own detail.
            bool ok = r.verdict == verdict::ok && measured(r.util_percent);
            groups.push_back(
                {shown_name(r),
                 {{r.role == role::program ? 0u : 1u, ok ? r.util_percent : NAN,
                   ok ? format("%.0f%%", r.util_percent) : "", r.verdict == verdict::ok ? "not measured" : r.detail}}});
        }
    } else {
        std::vector<size_t> shown_rows;
        for (size_t i = 0; i < set.rows.size(); i++) {
            // A program always keeps its series, so that its failures show up. A baseline is kept
            // only if at least one of its traces has a measured utilization; otherwise it would
            // add an empty bar to every group.
            bool measured_util = set.rows[i].role == role::program;
            for (const trace_result &t : set.rows[i].per_trace)
                measured_util = measured_util || measured(t.util.median);
            if (measured_util) {
                shown_rows.push_back(i);
                series.push_back(shown_name(set.rows[i]));
                baseline.push_back(set.rows[i].role != role::program);
            }
        }
        size_t traces = 0;
        for (size_t i : shown_rows) traces = std::max(traces, set.rows[i].per_trace.size());
        for (size_t t = 0; t < traces; t++) {
            bar_group g;
            for (size_t k = 0; k < shown_rows.size(); k++) {
                // Once rows are left out, k and the row index differ. The row is looked up through
                // shown_rows, but the bar must carry k, the position in series and baseline.
                const result_row &r = set.rows[shown_rows[k]];
                if (t >= r.per_trace.size()) continue;
                const trace_result &tr = r.per_trace[t];
                if (g.label.empty()) g.label = tr.file;
                bool ok = tr.verdict == verdict::ok && measured(tr.util.median);
                g.bars.push_back({k, ok ? tr.util.median : NAN, ok ? format("%.0f%%", tr.util.median) : "",
                                  tr.verdict == verdict::ok ? "not measured" : tr.detail});
            }
            groups.push_back(g);
        }
    }
    // The last argument selects the percentage axis, which has ticks every 20 and ends at 100 or
    // higher: a largest value of 107 extends it to 120.
    return bar_chart("Utilization: " + set.name,
                     "peak live bytes over the simulated heap (programs) or the footprint in pages (baselines)", series,
                     baseline, groups, true);
}

// Heap size and live requested bytes over one trace's operations.
std::string heap_plot(const trace_result &t, const std::string &who, const std::string &what) {
    constexpr double w = 240, h = 158, left = 46, bottom = 28, top = 32, right = 8;
    // Both maxima start at 1, so the divisions in px and py hold even if every sample is zero.
    double max_op = 1, max_bytes = 1;
    for (const heap_point &p : t.rounds.front().heap) {
        max_op = std::max(max_op, p.op + 1);
        max_bytes = std::max({max_bytes, p.heap, p.live});
    }
    double pw = w - left - right, ph = h - top - bottom;
    // Samples are placed at op + 1, which puts the highest op on the right edge: with max_op 100,
    // op 99 is at x = 46 + 186 = 232.
    auto px = [&](double op) { return left + (op + 1) / max_op * pw; };
    // SVG's y grows downwards, so the value is subtracted from the bottom of the plot: 0 bytes lie
    // at y = 130 and max_bytes at y = 32.
    auto py = [&](double b) { return top + ph - b / max_bytes * ph; };
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"heap-plot\" viewBox=\"0 0 " + chart_number(w) +
                    " " + chart_number(h) + "\" font-family=\"sans-serif\" font-size=\"9\" role=\"img\">\n<title>" +
                    xml_text(who + " on " + t.file + ": " + what + " and live bytes") + "</title>\n";
    o += "<text x=\"4\" y=\"12\" font-size=\"10\" font-weight=\"bold\">" + xml_text(fit(t.file, 40)) + "</text>\n";
    // The unit follows the largest value and holds for all labels of the plot; from 1 MiB (1 << 20
    // bytes) on it is MiB. This condition and the one for div must agree.
    std::string unit = max_bytes >= 1 << 20 ? "MiB" : "KiB";
    double div = max_bytes >= 1 << 20 ? 1 << 20 : 1 << 10;
    // Three grid lines, at zero, half and the full maximum. The maximum is not rounded to a tidy
    // number, so labels below 10 get one decimal.
    for (int i = 0; i <= 2; i++) {
        double b = max_bytes * i / 2;
        o += "<line x1=\"" + chart_number(left) + "\" y1=\"" + chart_number(py(b)) + "\" x2=\"" +
             chart_number(left + pw) + "\" y2=\"" + chart_number(py(b)) + "\" stroke=\"#e6e6e6\"/>\n<text x=\"" +
             chart_number(left - 3) + "\" y=\"" + chart_number(py(b) + 3) + "\" text-anchor=\"end\">" +
             format(b / div >= 10 ? "%.0f" : "%.1f", b / div) + "</text>\n";
    }
    o += "<text x=\"" + chart_number(left - 3) + "\" y=\"" + chart_number(top - 6) + "\" text-anchor=\"end\">" + unit +
         "</text>\n";
    o += "<line class=\"axis\" x1=\"" + chart_number(left) + "\" y1=\"" + chart_number(top + ph) + "\" x2=\"" +
         chart_number(left + pw) + "\" y2=\"" + chart_number(top + ph) + "\" stroke=\"#333\"/>\n";
    o += "<text x=\"" + chart_number(left) + "\" y=\"" + chart_number(h - 14) + "\">0</text><text x=\"" +
         chart_number(left + pw) + "\" y=\"" + chart_number(h - 14) + "\" text-anchor=\"end\">" +
         format("%.0f", max_op) + "</text><text x=\"" + chart_number(left + pw / 2) + "\" y=\"" + chart_number(h - 4) +
         "\" text-anchor=\"middle\">operations</text>\n";
    // The heap line goes first and the live bytes second, so that the live line stays visible
    // where the two meet.
    for (int which = 0; which < 2; which++) {
        std::string pts;
        for (const heap_point &p : t.rounds.front().heap)
            pts += chart_number(px(p.op)) + "," + chart_number(py(which == 0 ? p.heap : p.live)) + " ";
        o += std::string("<polyline class=\"") + (which == 0 ? "heap" : "live") + "\" fill=\"none\" stroke=\"" +
             (which == 0 ? "#3b6ea8" : "#d9822b") + "\" stroke-width=\"1.5\" points=\"" + pts + "\"/>\n";
    }
    return o + "</svg>\n";
}

// Per trace set: the throughput and the utilization per allocator, with
// their axes; failures in place of their bars.
std::string render_svg(const std::vector<set_result> &sets) {
    std::vector<std::string> parts;
    // Has to equal the width bar_chart gives its charts, since they are stacked here without
    // scaling.
    double width = 640, height = 0;
    for (const set_result &set : sets) {
        for (const std::string &chart : {throughput_chart(set, false), utilization_chart(set, false)}) {
            parts.push_back(chart);
        }
    }
    std::string body;
    for (const std::string &p : parts) {
        // Reads the chart's height back from its own opening tag. The searched text is 13
        // characters long, so vb + 13 is where the width starts, and the height follows the next
        // space: "0 0 640 340" gives 340, with atof stopping at the quote. It relies on bar_chart
        // writing the viewBox in exactly this form.
        size_t vb = p.find("viewBox=\"0 0 ");
        double h = std::atof(p.c_str() + p.find(' ', vb + 13) + 1);
        // Nested as an <svg> placed at its offset.
        std::string inner = p;
        // Overwrites the four characters "<svg", so each part must begin with them. The offset is
        // the height used up by the charts before it.
        inner.replace(0, 4, "<svg x=\"0\" y=\"" + chart_number(height) + "\"");
        body += inner;
        height += h + 10;
    }
    // The outer tag is put together last, because the total height is known only after the loop.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + chart_number(width) + "\" height=\"" +
           chart_number(height) + "\" viewBox=\"0 0 " + chart_number(width) + " " + chart_number(height) + "\">\n" +
           body + "</svg>\n";
}

}  // namespace compare
