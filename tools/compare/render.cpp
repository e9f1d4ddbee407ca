// Text forms of the results.  Numbers print as the driver prints them (whole
// percentages, whole Kops, whole index points); the throughput relative to
// the C library's allocator is the one derived figure.
#include "tools/compare/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace compare {

namespace {

// Formats one double with a printf format, so fmt must contain exactly one conversion for a
// double. The buffer takes 63 characters and snprintf cuts what is longer instead of overrunning
// it. Whether v is finite is not looked at here; callers go through shown() or measured() where a
// NaN may arrive.
std::string format(const char *fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Text at or over the width comes back whole, so nothing is cut and a too narrow width shifts the
// columns after it. The size test also keeps the unsigned subtraction from wrapping round. That is
// why the table functions measure their widths over the rows first.
std::string pad_right(const std::string &s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The same rule as pad_right with the blanks in front, which lines numbers up on their last digit.
std::string pad_left(const std::string &s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Only finite numbers are shown: a NaN (not measured) or an infinity (a
// division gone wrong) is never printed as a figure.
bool measured(double v) { return std::isfinite(v); }

// v in fmt, or `none` when it is not a finite number.
std::string shown(const char *fmt, double v, const char *none) { return measured(v) ? format(fmt, v) : none; }

std::string ratio_text(double v) { return !measured(v) ? "-" : v < 0.01 ? "<0.01x" : format("%.2fx", v); }

// A range says something only from two samples on, so one round gives an empty string, which
// kops_text takes as "no range". With n = 3, lo = 1200 and hi = 1350, "%.0f" gives "1200-1350".
std::string range_text(const stat_range &r, const char *fmt) {
    if (r.n < 2 || !measured(r.lo) || !measured(r.hi)) return "";
    return format(fmt, r.lo) + "-" + format(fmt, r.hi);
}

// The label for people: tables and charts tell an allocator's baseline or preloaded run from a
// program of the same name by the suffix. The CSV and JSON carry the plain name and role_name in
// separate fields instead.
std::string shown_name(const result_row &r) {
    switch (r.role) {
    case role::libc: return r.allocator + " (baseline)";
    case role::preloaded: return r.allocator + " (preloaded)";
    case role::program: return r.allocator;
    }
    // The switch has no default, so a compiler can warn when a new role is left out; this return
    // covers a value that matches no case.
    return r.allocator;
}

// The role's spelling in the CSV and JSON results. role::libc is written as "baseline", and
// changing a word here changes the output format for whatever reads those files.
const char *role_name(role r) {
    switch (r) {
    case role::program: return "program";
    case role::libc: return "baseline";
    case role::preloaded: return "preloaded";
    }
    return "?";
}

// Text without a comma, quote or line break passes unchanged. Otherwise the field is wrapped in
// quotes and each quote inside is doubled, so a,"b" becomes "a,""b""". A detail of several lines
// thus stays one CSV field.
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Makes text fit for SVG and HTML: the four markup characters become entities, and control
// characters other than tab are dropped, line breaks included. Callers that want just the first
// line of a detail must therefore cut it before calling, as status_cell does, or the lines run
// together.
std::string xml_text(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // c is unsigned so that the bytes of UTF-8 sequences, 0x80 and up, pass this test. As
            // a signed char they would be negative and be dropped.
            if (c >= 0x20 || c == '\t') out += static_cast<char>(c);
        }
    }
    return out;
}


// Text cut to n characters, with "..." where it was cut.
std::string fit(const std::string &s, size_t n) { return s.size() <= n ? s : s.substr(0, n - 3) + "..."; }

// Fill colours by series index. The first two are written out again in heap_plot for its two
// curves and in render_html for the swatches of their legend, so those places do not follow a
// change made here.
const char *const palette[] = {"#3b6ea8", "#d9822b", "#4f9a5b", "#b03a48", "#7b5ea7",
                               "#2a9d9a", "#a67c00", "#d45d9e", "#5c5c5c", "#8fb339"};
// Wraps round after the last entry, so with ten colours series 10 gets the colour of series 0
// again.
const char *colour(size_t i) { return palette[i % std::size(palette)]; }

// SVG coordinates and sizes, to a tenth of a unit. v must be finite, since "nan" or "inf" would be
// no valid attribute value.
std::string num(double v) { return format("%.1f", v); }

// A horizontal bar chart: groups of bars, one bar per series in each group,
// on a linear axis from 0 or, where the values span more than a decade and a
// half, a logarithmic one.  Drawn into a viewBox that scales to its container.
struct bar {
    // Index into the series names given to bar_chart, picking both the colour and the name in the
    // tooltip. It must be below the number of names, as bar_chart indexes with it unchecked.
    size_t series;
    double value;       // NaN: no bar, `note` in its place
    // The tooltip gets this in full; the label beside the bar is cut at the first " (", which
    // drops a range in parentheses.
    std::string text;   // shown at the bar's end
    std::string note;   // why there is no bar
};
// Bars that share one label at the left, drawn from top to bottom in the order stored. The bars
// may skip a series, since each carries its own index.
struct bar_group {
    std::string label;
    std::vector<bar> bars;
};

// The smallest of 1, 2 and 5 times a power of ten that is at least v.
double nice_step(double v) {
    // p is the power of ten at or below v, so v must be above zero. For v = 340 p is 100, and the
    // loop passes over 100 and 200 and returns 500.
    double p = std::pow(10, std::floor(std::log10(v)));
    // The factor 10 takes what lies above 5p: 680 gives 1000. The 0.999 in the test lets a value a
    // hair over a step keep that step, so 200.1 still gives 200 instead of 500.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= v * 0.999) return m * p;
    // A positive finite v is at most about ten times p, so the loop has normally returned by now.
    return 10 * p;
}

// Shortens an axis figure: 2000000 is "2M", 1500000 is "1.5M" and 2500 is "2.5K". The fmod test
// drops the decimal from whole multiples.
std::string tick_label(double t, bool percent) {
    if (percent) return format("%.0f%%", t);
    if (t >= 1e6) return format(std::fmod(t, 1e6) == 0 ? "%.0fM" : "%.1fM", t / 1e6);
    if (t >= 1e3) return format(std::fmod(t, 1e3) == 0 ? "%.0fK" : "%.1fK", t / 1e3);
    // Below 1 two significant digits are kept, since a logarithmic axis may start at 0.1 or lower,
    // where "%.0f" would print 0. Zero itself takes the whole-number form.
    return format(t >= 1 || t == 0 ? "%.0f" : "%.2g", t);
}

// Works in three steps: find the range of the values and from it the axis, add up the heights so
// that the size is known before the opening element is written, then append the elements from top
// to bottom. A value that is not finite gets its note in place of a bar. Without a positive value
// the axis still gets a usable end, 100 for percentages and 1 otherwise.
std::string bar_chart(const std::string &title, const std::string &unit, const std::vector<std::string> &series,
                      const std::vector<bar_group> &groups, bool percent) {
    // Lengths in viewBox units. label_w holds the group labels left of the plot and right_pad
    // leaves room for the figure after a full-length bar. Three legend columns of 210 make 630,
    // just inside the width of 640.
    constexpr double width = 640, label_w = 150, right_pad = 60, bar_h = 15, gap = 9, legend_w = 210;
    // Zero and negative values are left out of the range because a logarithmic axis cannot place
    // them. If no value is positive, lo stays infinite and hi stays 0, so lo means something only
    // where hi > 0.
    double lo = INFINITY, hi = 0;
    for (const bar_group &g : groups)
        for (const bar &b : g.bars)
            if (measured(b.value) && b.value > 0) {
                lo = std::min(lo, b.value);
                hi = std::max(hi, b.value);
            }
    // Values from 100 to 4000 span a factor of 40 and get a logarithmic axis; 200 to 4000, a
    // factor of 20, stays linear. hi > 0 is tested first so that the division uses a lo that was
    // really set. Percentages stay linear in any case.
    bool log_scale = !percent && hi > 0 && hi / lo > 30;
    // Utilization runs 0 to 100%, further where a real allocator's footprint
    // (counted in pages) falls below the live bytes.
    double axis_lo = 0, axis_hi = percent ? std::max(100.0, std::ceil(hi / 20) * 20) : hi > 0 ? hi : 1,
           step = percent ? 20 : 0;
    if (log_scale) {
        // The ends go outward to whole powers of ten: 130 to 42000 gives an axis from 100 to
        // 100000. The span of more than 30 that led here keeps the ends apart, so x_of does not
        // divide by zero.
        axis_lo = std::pow(10, std::floor(std::log10(lo)));
        axis_hi = std::pow(10, std::ceil(std::log10(hi)));
    } else if (!percent) {
        // Aims at about five steps. For hi = 3400 the raw step of 680 becomes 1000, and the next
        // line moves the end of the axis to 4000.
        step = nice_step(axis_hi / 5);
        // The 0.999 keeps rounding error from adding an empty step when the maximum lies on a
        // tick: 5000 with steps of 1000 ends at 5000. A value that ends up slightly past the end
        // is held there by the clamp in x_of.
        axis_hi = std::ceil(axis_hi / step * 0.999) * step;
    }
    double plot_w = width - label_w - right_pad;
    // Maps a value to its x coordinate, from label_w at the start of the axis over the 430 units
    // of plot_w. On a linear axis to 4000, 3400 is 0.85 of the way, at 515.5; on a logarithmic one
    // from 100 to 100000, 1000 is a third of the way, at 293.3. Raising v to axis_lo first keeps
    // log10 away from zero and negative values.
    auto x_of = [&](double v) {
        double f = log_scale ? (std::log10(std::max(v, axis_lo)) - std::log10(axis_lo)) /
                                   (std::log10(axis_hi) - std::log10(axis_lo))
                             : v / axis_hi;
        return label_w + std::clamp(f, 0.0, 1.0) * plot_w;
    };
    // Title, legend, then the bars, then the axis with its ticks and unit.
    double legend_rows = series.size() > 1 ? std::ceil(static_cast<double>(series.size()) / 3) : 0;
    // Where the bars begin: 28 for the title, 18 for each legend row and 8 of space. Four series
    // need two legend rows, so top is 72; a single series has no legend and top is 36.
    double top = 28 + legend_rows * 18 + 8;
    double bars_h = 0;
    // Must add up as the drawing loop below moves y, bar_h for a bar and gap after a group. If the
    // two differ, the bars run across the axis or stop short of it. Two groups of one bar make 48.
    for (const bar_group &g : groups) bars_h += static_cast<double>(g.bars.size()) * bar_h + gap;
    double axis_y = top + bars_h;
    // The 40 units under the axis hold the tick labels, 14 below it, and the unit, 32 below it.
    double height = axis_y + 40;
    // render_svg relies on this text: it replaces the first four characters and reads the height
    // out of the viewBox, which must begin with "0 0 ", then the width, a blank and the height.
    // The width and height attributes also let a nested copy keep its size.
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " + num(width) + " " +
                    num(height) + "\" width=\"" + num(width) + "\" height=\"" + num(height) +
                    "\" font-family=\"sans-serif\" font-size=\"12\" role=\"img\">\n";
    o += "<title>" + xml_text(title) + "</title>\n";
    // An SVG has no background of its own, so without this the page or viewer behind it would show
    // through.
    o += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"white\"/>\n";
    // The heading is cut to what fits the width; the title element above keeps the name in full.
    o += "<text x=\"6\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" + xml_text(fit(title, 80)) + "</text>\n";
    // With one series the colour distinguishes nothing, so the legend is left out. legend_rows
    // uses the same test, and the two must change together.
    if (series.size() > 1)
        for (size_t i = 0; i < series.size(); i++) {
            // Three entries to a row, using integer division for the row: entry 4 is in column 1
            // of row 1, at x = 216 and y = 60.
            double lx = 6 + static_cast<double>(i % 3) * legend_w, ly = 42 + static_cast<double>(i / 3) * 18;
            o += "<rect class=\"legend\" x=\"" + num(lx) + "\" y=\"" + num(ly - 10) +
                 "\" width=\"12\" height=\"12\" fill=\"" + colour(i) + "\"/>\n";
            o += "<text x=\"" + num(lx + 16) + "\" y=\"" + num(ly) + "\">" + xml_text(fit(series[i], 30)) + "</text>\n";
        }
    // The logarithmic axis has a tick at each power of ten, the linear one at each multiple of
    // step, which must be above zero for the loop to end. The factor 1.0001 keeps the last tick
    // when the repeated multiplying or adding lands a hair beyond axis_hi.
    std::vector<double> ticks;
    if (log_scale)
        for (double t = axis_lo; t <= axis_hi * 1.0001; t *= 10) ticks.push_back(t);
    else
        for (double t = 0; t <= axis_hi * 1.0001; t += step) ticks.push_back(t);
    // The grid comes before the bars because SVG paints in document order, so the bars cover the
    // lines.
    for (double t : ticks) {
        std::string x = num(x_of(t));
        o += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + num(top - 4) + "\" x2=\"" + x + "\" y2=\"" + num(axis_y) +
             "\" stroke=\"#e0e0e0\"/>\n";
        o += "<text class=\"tick\" x=\"" + x + "\" y=\"" + num(axis_y + 14) + "\" text-anchor=\"middle\">" +
             tick_label(t, percent) + "</text>\n";
    }
    o += "<line class=\"axis\" x1=\"" + num(label_w) + "\" y1=\"" + num(axis_y) + "\" x2=\"" + num(label_w + plot_w) +
         "\" y2=\"" + num(axis_y) + "\" stroke=\"#333\"/>\n";
    o += "<text class=\"axis-label\" x=\"" + num(label_w + plot_w / 2) + "\" y=\"" + num(axis_y + 32) +
         "\" text-anchor=\"middle\">" + xml_text(unit + (log_scale ? " (log scale)" : "")) + "</text>\n";
    // Top edge of the current bar. It moves by bar_h for each bar and by gap after each group, as
    // counted in bars_h.
    double y = top;
    for (const bar_group &g : groups) {
        double group_h = static_cast<double>(g.bars.size()) * bar_h;
        // The label is centred on the height of its group; the extra 4 allows for y being the
        // baseline of the text rather than its middle.
        o += "<text x=\"" + num(label_w - 6) + "\" y=\"" + num(y + group_h / 2 + 4) + "\" text-anchor=\"end\">" +
             xml_text(fit(g.label, 22)) + "</text>\n";
        for (const bar &b : g.bars) {
            if (measured(b.value)) {
                double x1 = x_of(b.value);
                // A bar is at least one unit wide, so that a value of zero or one at the very
                // start of a logarithmic axis can still be seen and pointed at. The nested title
                // shows the series and the full text, range included.
                o += "<rect class=\"bar\" x=\"" + num(label_w) + "\" y=\"" + num(y + 1) + "\" width=\"" +
                     num(std::max(1.0, x1 - label_w)) + "\" height=\"" + num(bar_h - 2) + "\" fill=\"" +
                     colour(b.series) + "\"><title>" + xml_text(series[b.series] + ": " + b.text) + "</title></rect>\n";
                // Drops the range to save room: "1200 (1100-1300)" is labelled "1200". Without a "
                // (" find gives npos and substr keeps the whole text.
                std::string text = b.text.substr(0, b.text.find(" ("));
                o += "<text x=\"" + num(x1 + 4) + "\" y=\"" + num(y + bar_h - 3) + "\" font-size=\"11\">" +
                     xml_text(text) + "</text>\n";
            } else {
                // The reason stands where the bar would start, in the failure colour. It keeps a
                // full bar's height, since y moves on either way.
                o += "<text class=\"failure\" x=\"" + num(label_w + 4) + "\" y=\"" + num(y + bar_h - 3) +
                     "\" font-size=\"11\" fill=\"#b00020\">" + xml_text(fit(b.note, 70)) + "</text>\n";
            }
            y += bar_h;
        }
        y += gap;
    }
    return o + "</svg>\n";
}

// "1200 (1100-1300)", or just "1200" where range_text has no range to give. bar_chart cuts its
// label at the " (" written here, so the two must keep the same separator.
std::string kops_text(const stat_range &k) {
    std::string r = range_text(k, "%.0f");
    return format("%.0f", k.median) + (r.empty() ? "" : " (" + r + ")");
}

// The per-set charts: throughput and utilization, one group per allocator
// (the totals) or one group per trace with a bar per allocator.
std::string throughput_chart(const set_result &set, bool per_trace) {
    std::vector<std::string> series;
    std::vector<bar_group> groups;
    if (!per_trace) {
        // The totals use colour for the kind of allocator: series 0 for programs and series 1 for
        // both the C library and the preloaded ones. The names of the allocators become the group
        // labels.
        series = {"allocator under test", "baseline"};
        for (const result_row &r : set.rows) {
            // A failed row gets NAN, so bar_chart shows its detail instead of a bar. Where
            // kops_range holds no samples, a range of one sample is built from kops, so that
            // kops_text prints the figure alone.
            bar b{r.role == role::program ? 0u : 1u, r.verdict == verdict::ok ? r.kops : NAN,
                  r.verdict == verdict::ok ? kops_text(r.kops_range.n ? r.kops_range : stat_range{r.kops, r.kops, r.kops, 1})
                                           : "",
                  r.verdict == verdict::ok ? "no throughput" : r.detail};
            groups.push_back({shown_name(r), {b}});
        }
    } else {
        // One series per row, in row order, so the row index i below serves as the series index
        // and an allocator keeps its colour in all groups, also where another has no bar.
        for (const result_row &r : set.rows) series.push_back(shown_name(r));
        // Rows may hold different numbers of traces, so the loop runs to the longest and the
        // shorter rows are passed over once they end.
        size_t traces = 0;
        for (const result_row &r : set.rows) traces = std::max(traces, r.per_trace.size());
        for (size_t t = 0; t < traces; t++) {
            bar_group g;
            for (size_t i = 0; i < set.rows.size(); i++) {
                const result_row &r = set.rows[i];
                if (t >= r.per_trace.size()) continue;
                // Rows are matched by position: entry t of each row is taken to be the same trace,
                // and the group is labelled by the first row that has one.
                const trace_result &tr = r.per_trace[t];
                if (g.label.empty()) g.label = tr.file;
                g.bars.push_back({i, tr.verdict == verdict::ok ? tr.kops.median : NAN,
                                  tr.verdict == verdict::ok ? kops_text(tr.kops) : "", tr.detail});
            }
            groups.push_back(g);
        }
    }
    return bar_chart("Throughput: " + set.name, "Kops/s", series, groups, false);
}

std::string utilization_chart(const set_result &set, bool per_trace) {
    std::vector<std::string> series;
    std::vector<bar_group> groups;
    if (!per_trace) {
        // One series only, so the chart has no legend and one colour; the allocators are told
        // apart by their group labels.
        series = {"utilization"};
        for (const result_row &r : set.rows) {
            // Two cases lead to no bar and need different notes: a failed run shows its detail, a
            // good run without a utilization figure shows "not measured".
            bool ok = r.verdict == verdict::ok && measured(r.util_percent);
            groups.push_back({shown_name(r),
                              {{0, ok ? r.util_percent : NAN, ok ? format("%.0f%%", r.util_percent) : "",
                                r.verdict == verdict::ok ? "not measured" : r.detail}}});
        }
    } else {
        // Indexes of the rows that take part. Bars below use the position k in this list as their
        // series index, not the index in set.rows, because series holds just the names of these
        // rows.
        std::vector<size_t> shown_rows;
        for (size_t i = 0; i < set.rows.size(); i++) {
            // A program's row is kept even when nothing was measured, so that its bars say so. A
            // baseline or preloaded row is kept only if at least one of its traces has a
            // utilization figure; otherwise it would fill the chart with "not measured".
            bool measured_util = set.rows[i].role == role::program;
            for (const trace_result &t : set.rows[i].per_trace) measured_util = measured_util || measured(t.util.median);
            if (measured_util) {
                shown_rows.push_back(i);
                series.push_back(shown_name(set.rows[i]));
            }
        }
        size_t traces = 0;
        for (size_t i : shown_rows) traces = std::max(traces, set.rows[i].per_trace.size());
        for (size_t t = 0; t < traces; t++) {
            bar_group g;
            for (size_t k = 0; k < shown_rows.size(); k++) {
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
    return bar_chart("Utilization: " + set.name, "peak live bytes / heap size", series, groups, true);
}

// Heap size and live requested bytes over one trace's operations.
std::string heap_plot(const trace_result &t, const std::string &who) {
    // Draws the samples of the trace's first round, so t.rounds must not be empty; render_html
    // checks that and that there are samples before it calls. The margins leave room for the byte
    // figures at the left, the heading above and the operation counts below.
    constexpr double w = 240, h = 158, left = 46, bottom = 28, top = 32, right = 8;
    // Both maxima start at 1 so that the divisions in px and py are defined even when the samples
    // are all zero.
    double max_op = 1, max_bytes = 1;
    for (const heap_point &p : t.rounds.front().heap) {
        // The one added here matches the one in px: with operations up to 99, max_op is 100 and
        // operation 99 falls exactly on the right edge.
        max_op = std::max(max_op, p.op + 1);
        max_bytes = std::max({max_bytes, p.heap, p.live});
    }
    double pw = w - left - right, ph = h - top - bottom;
    auto px = [&](double op) { return left + (op + 1) / max_op * pw; };
    // SVG's y grows downward, so the value is subtracted from the bottom of the plot: 0 bytes lies
    // on the axis and max_bytes at the top margin.
    auto py = [&](double b) { return top + ph - b / max_bytes * ph; };
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"heap-plot\" viewBox=\"0 0 " + num(w) + " " + num(h) +
                    "\" font-family=\"sans-serif\" font-size=\"9\" role=\"img\">\n<title>" +
                    xml_text(who + " on " + t.file) + ": heap size and live bytes</title>\n";
    o += "<text x=\"4\" y=\"12\" font-size=\"10\" font-weight=\"bold\">" + xml_text(fit(t.file, 40)) + "</text>\n";
    // The unit and the divisor below use the same threshold of 1 MiB and must change together, or
    // the figures would not fit their unit.
    std::string unit = max_bytes >= 1 << 20 ? "MiB" : "KiB";
    double div = max_bytes >= 1 << 20 ? 1 << 20 : 1 << 10;
    // Three lines, at nothing, half and the maximum. For a maximum of 3 MiB they read 0.0, 1.5 and
    // 3.0; figures from 10 up are printed without a decimal.
    for (int i = 0; i <= 2; i++) {
        double b = max_bytes * i / 2;
        o += "<line x1=\"" + num(left) + "\" y1=\"" + num(py(b)) + "\" x2=\"" + num(left + pw) + "\" y2=\"" + num(py(b)) +
             "\" stroke=\"#e6e6e6\"/>\n<text x=\"" + num(left - 3) + "\" y=\"" + num(py(b) + 3) +
             "\" text-anchor=\"end\">" + format(b / div >= 10 ? "%.0f" : "%.1f", b / div) + "</text>\n";
    }
    o += "<text x=\"" + num(left - 3) + "\" y=\"" + num(top - 6) + "\" text-anchor=\"end\">" + unit + "</text>\n";
    o += "<line class=\"axis\" x1=\"" + num(left) + "\" y1=\"" + num(top + ph) + "\" x2=\"" + num(left + pw) + "\" y2=\"" +
         num(top + ph) + "\" stroke=\"#333\"/>\n";
    o += "<text x=\"" + num(left) + "\" y=\"" + num(h - 14) + "\">0</text><text x=\"" + num(left + pw) + "\" y=\"" +
         num(h - 14) + "\" text-anchor=\"end\">" + format("%.0f", max_op) + "</text><text x=\"" + num(left + pw / 2) +
         "\" y=\"" + num(h - 4) + "\" text-anchor=\"middle\">operations</text>\n";
    // First the heap size, then the live bytes, which are painted over it where the curves meet.
    // Both use the one scale, so the distance between them can be read off directly.
    for (int which = 0; which < 2; which++) {
        std::string pts;
        for (const heap_point &p : t.rounds.front().heap)
            pts += num(px(p.op)) + "," + num(py(which == 0 ? p.heap : p.live)) + " ";
        o += std::string("<polyline class=\"") + (which == 0 ? "heap" : "live") + "\" fill=\"none\" stroke=\"" +
             (which == 0 ? "#3b6ea8" : "#d9822b") + "\" stroke-width=\"1.5\" points=\"" + pts + "\"/>\n";
    }
    return o + "</svg>\n";
}

// The same escaping serves HTML, and the dropping of control characters comes with it.
std::string html_text(const std::string &s) { return xml_text(s); }

// The cell shows the first line of the detail, since a longer one would swell the table; without a
// line break find gives npos and the text stays whole. The classes "ok" and "bad" are styled by
// the sheet in render_html.
std::string status_cell(verdict v, const std::string &detail) {
    if (v == verdict::ok) return "<td class=\"ok\">ok</td>";
    std::string first = detail.substr(0, detail.find('\n'));
    return "<td class=\"bad\">" + html_text(first) + "</td>";
}

// A failed run gives "-", a good one without a figure "not measured". That text is 12 characters
// long, the width render_table gives this column.
std::string util_text(const result_row &r) {
    if (r.verdict != verdict::ok) return "-";
    return measured(r.util_percent) ? format("%.0f%%", r.util_percent) : "not measured";
}

// Adds "~" to a ratio within noise, as in "1.05x~". A missing ratio stays a plain "-", since there
// is nothing to qualify.
std::string vs_text(const stat_range &v, bool noise) {
    std::string t = ratio_text(v.median);
    return t == "-" ? t : t + (noise ? "~" : "");
}

// Decides whether render_table explains the "~" mark. It looks at the rows' totals and at their
// single traces and stops at the first mark found.
bool any_noise(const set_result &set) {
    for (const result_row &r : set.rows) {
        if (r.noise) return true;
        for (const trace_result &t : r.per_trace)
            if (t.noise) return true;
    }
    return false;
}

// o is the old figure and n the new one. Utilization is already a percentage, so it is compared by
// difference: 85 to 88 gives "+3 points". Throughput is compared by ratio: 1000 to 1100 gives
// "+10.0%", and an old figure of zero gives "-" to avoid the division.
std::string diff_change(const stat_range &o, const stat_range &n, bool percent_points) {
    if (!measured(o.median) || !measured(n.median)) return "-";
    if (percent_points) return format("%+.0f", n.median - o.median) + " points";
    return o.median > 0 ? format("%+.1f%%", (n.median / o.median - 1) * 100) : "-";
}

}  // namespace

std::string render_table(const set_result &set) {
    // Starts at the length of the heading "allocator", so that the heading fits even if the names
    // are shorter; the loop then widens it to the longest name.
    size_t name_width = 9;
    for (const result_row &r : set.rows) name_width = std::max(name_width, shown_name(r).size());
    bool spread = set.rounds > 1;
    size_t range_w = 11;
    for (const result_row &r : set.rows) range_w = std::max(range_w, range_text(r.kops_range, "%.0f").size());
    std::string out = "Trace set: " + set.name + "\n";
    // The blanks in this heading match the widths padded to below: 12 for the utilization, 8 for
    // Kops/s, 5, 7 and 8 for the last figures, with two blanks between columns. Change a width in
    // both places. The range column appears only with more than one round.
    out += pad_right("allocator", name_width) + "          util    Kops/s  " +
           (spread ? pad_right("Kops range", range_w) + "  " : "") + "index  vs libc  geo mean  status\n";
    for (const result_row &r : set.rows) {
        bool ok = r.verdict == verdict::ok;
        std::string kops = ok ? shown("%.0f", r.kops, "-") : "-", index = ok ? shown("%.0f", r.index, "-") : "-";
        std::string rel = ok ? vs_text(r.vs_libc, r.noise) : "-", geo = ok ? ratio_text(r.geomean) : "-";
        // The status comes last and is not padded, so a long detail disturbs no other column.
        std::string status = ok ? "ok" : r.detail;
        out += pad_right(shown_name(r), name_width) + "  " + pad_left(util_text(r), 12) + "  " + pad_left(kops, 8) + "  " +
               (spread ? pad_right(ok ? range_text(r.kops_range, "%.0f") : "", range_w) + "  " : "") +
               pad_left(index, 5) + "  " + pad_left(rel, 7) + "  " + pad_left(geo, 8) + "  " + status + "\n";
    }
    if (spread)
        out += "Median of " + std::to_string(set.rounds) + " rounds, range min-max" +
               (any_noise(set) ? "; ~: the throughput range overlaps libc malloc's, the difference is within noise" : "") +
               ".\n";
    return out;
}

std::string render_trace_table(const set_result &set) {
    // The starting widths are the lengths of the headings "trace", "allocator" and "Kops range".
    size_t file_w = 5, name_w = 9, range_w = 10;
    for (const result_row &r : set.rows) {
        name_w = std::max(name_w, shown_name(r).size());
        for (const trace_result &t : r.per_trace) {
            file_w = std::max(file_w, t.file.size());
            range_w = std::max(range_w, range_text(t.kops, "%.0f").size());
        }
    }
    bool spread = set.rounds > 1;
    std::string out = "Per trace: " + set.name + "\n";
    out += pad_right("trace", file_w) + "  " + pad_right("allocator", name_w) + "   util    Kops/s  " +
           (spread ? pad_right("Kops range", range_w) + "  " : "") + "vs libc  status\n";
    size_t traces = 0;
    for (const result_row &r : set.rows) traces = std::max(traces, r.per_trace.size());
    // The traces form the outer loop, so the allocators' lines for one trace stand together and
    // can be compared. Entries are matched by position, and a row with fewer traces is left out of
    // the later ones.
    for (size_t i = 0; i < traces; i++)
        for (const result_row &r : set.rows) {
            if (i >= r.per_trace.size()) continue;
            const trace_result &t = r.per_trace[i];
            bool ok = t.verdict == verdict::ok;
            out += pad_right(t.file, file_w) + "  " + pad_right(shown_name(r), name_w) + "  " +
                   pad_left(ok ? shown("%.0f%%", t.util.median, "-") : "-", 5) + "  " +
                   pad_left(ok ? shown("%.0f", t.kops.median, "-") : "-", 8) + "  " +
                   (spread ? pad_right(ok ? range_text(t.kops, "%.0f") : "", range_w) + "  " : "") +
                   pad_left(ok ? vs_text(t.vs_libc, t.noise) : "-", 7) + "  " + (ok ? "ok" : t.detail) + "\n";
        }
    return out;
}

std::string render_diff(const std::vector<diff_line> &diff, const std::string &baseline) {
    std::string out = "Against " + baseline + ":\n";
    if (diff.empty()) return out + "no allocator and trace in common\n";
    size_t name_w = 9, file_w = 5;
    for (const diff_line &d : diff) {
        name_w = std::max(name_w, d.allocator.size());
        // An empty file name marks the line for an allocator's totals, printed below as "total"; 5
        // is the length of that word.
        file_w = std::max(file_w, d.file.empty() ? 5 : d.file.size());
    }
    out += pad_right("allocator", name_w) + "  " + pad_right("trace", file_w) +
           "  util old->new  change          Kops/s old->new  change\n";
    for (const diff_line &d : diff) {
        std::string u = shown("%.0f%%", d.old_util.median, "-") + "->" + shown("%.0f%%", d.new_util.median, "-");
        std::string k = shown("%.0f", d.old_kops.median, "-") + "->" + shown("%.0f", d.new_kops.median, "-");
        std::string uc = diff_change(d.old_util, d.new_util, true), kc = diff_change(d.old_kops, d.new_kops, false);
        // The verdict is added only where there is a change to judge; "-" stays alone. The
        // significance flags come from diff_against and are not worked out again here.
        if (uc != "-") uc += d.util_significant ? " significant" : " same";
        if (kc != "-") kc += d.kops_significant ? " significant" : " within noise";
        out += pad_right(d.allocator, name_w) + "  " + pad_right(d.file.empty() ? "total" : d.file, file_w) + "  " +
               pad_left(u, 13) + "  " + pad_right(uc, 14) + "  " + pad_left(k, 15) + "  " + kc + "\n";
    }
    return out;
}

// Each row gives one line per trace and then a line for its totals, with "total" in the trace
// column and no file. Both kinds must fill the 22 columns of the heading in its order. A figure
// that is missing or belongs to a failed run is an empty field, not a zero.
std::string render_csv(const std::vector<set_result> &sets) {
    std::string out = "trace_set,trace,file,allocator,role,program,preload,status,detail,rounds,util_percent,util_min,"
                      "util_max,kops,kops_min,kops_max,index,vs_libc,vs_libc_min,vs_libc_max,geomean_vs_libc,"
                      "within_noise\n";
    for (const set_result &set : sets)
        for (const result_row &r : set.rows) {
            // The four columns that are the same for the lines of one row, with the closing comma
            // included, so the status can follow directly.
            std::string who = csv_field(r.allocator) + "," + role_name(r.role) + "," + csv_field(r.program) + "," +
                              csv_field(r.preload) + ",";
            for (const trace_result &t : r.per_trace) {
                bool ok = t.verdict == verdict::ok;
                // A trace has no index and no geometric mean; the two ",," further down leave
                // those fields empty so that the later columns stay in place.
                out += csv_field(set.name) + "," + std::to_string(t.trace) + "," + csv_field(t.file) + "," + who +
                       verdict_name(t.verdict) + "," + csv_field(t.detail) + "," + std::to_string(t.rounds.size()) + "," +
                       shown("%.0f", ok ? t.util.median : NAN, "") + "," + shown("%.0f", ok ? t.util.lo : NAN, "") + "," +
                       shown("%.0f", ok ? t.util.hi : NAN, "") + "," + shown("%.0f", ok ? t.kops.median : NAN, "") + "," +
                       shown("%.0f", ok ? t.kops.lo : NAN, "") + "," + shown("%.0f", ok ? t.kops.hi : NAN, "") + ",," +
                       shown("%.3f", ok ? t.vs_libc.median : NAN, "") + "," + shown("%.3f", ok ? t.vs_libc.lo : NAN, "") +
                       "," + shown("%.3f", ok ? t.vs_libc.hi : NAN, "") + ",," + (t.noise ? "yes" : "") + "\n";
            }
            bool ok = r.verdict == verdict::ok;
            // The utilization range is written only if the total itself was measured, so no
            // minimum or maximum appears beside an empty percentage.
            out += csv_field(set.name) + ",total,," + who + verdict_name(r.verdict) + "," + csv_field(r.detail) + "," +
                   std::to_string(set.rounds) + "," + shown("%.0f", ok ? r.util_percent : NAN, "") + "," +
                   shown("%.0f", ok && measured(r.util_percent) ? r.util_range.lo : NAN, "") + "," +
                   shown("%.0f", ok && measured(r.util_percent) ? r.util_range.hi : NAN, "") + "," +
                   shown("%.0f", ok ? r.kops : NAN, "") + "," + shown("%.0f", ok ? r.kops_range.lo : NAN, "") + "," +
                   shown("%.0f", ok ? r.kops_range.hi : NAN, "") + "," + shown("%.0f", ok ? r.index : NAN, "") + "," +
                   shown("%.3f", ok ? r.vs_libc.median : NAN, "") + "," + shown("%.3f", ok ? r.vs_libc.lo : NAN, "") +
                   "," + shown("%.3f", ok ? r.vs_libc.hi : NAN, "") + "," + shown("%.3f", ok ? r.geomean : NAN, "") +
                   "," + (r.noise ? "yes" : "") + "\n";
        }
    return out;
}

namespace {

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so a figure that is not finite becomes null, and range_from turns
// null back into NAN.
json number_or_null(double v) { return measured(v) ? json(v) : json(nullptr); }

// The keys here are those range_from reads back; a renamed key would come back as not measured.
json range_json(const stat_range &r) {
    return json{{"median", number_or_null(r.median)}, {"min", number_or_null(r.lo)}, {"max", number_or_null(r.hi)},
                {"n", r.n}};
}

// Reads a range leniently: a value that is no object gives a default range, and a bound that is
// missing, null or no number becomes NAN.
stat_range range_from(const json &j) {
    stat_range r;
    if (!j.is_object()) return r;
    auto get = [&](const char *k) { return j.contains(k) && j[k].is_number() ? j[k].get<double>() : NAN; };
    r.median = get("median");
    r.lo = get("min");
    r.hi = get("max");
    // A count that is missing or no integer becomes 0, so diff_against treats such a range like a
    // single round and does not trust its bounds.
    r.n = j.contains("n") && j["n"].is_number_integer() ? j["n"].get<int>() : 0;
    return r;
}

}  // namespace

// The report as data, and the form read_baseline takes back in. It looks up "trace_sets",
// "results", "traces", "name", "allocator", "status", "file", "util_range" and "kops_range", so
// renaming one of these cuts off the comparison with files already written. The ordered JSON type
// keeps the keys in the order they are added.
std::string render_json(const std::vector<set_result> &sets, const report_notes &notes) {
    json doc;
    doc["format"] = "allocrun-compare results 2";
    doc["parallel_timing_runs"] = notes.parallel;
    json jsets = json::array();
    for (const set_result &set : sets) {
        json jrows = json::array();
        for (const result_row &r : set.rows) {
            // A failed row keeps its status and detail, but its figures become null, so a partial
            // result is not taken for a measurement. The traces and rounds below it carry their
            // own status and figures.
            bool ok = r.verdict == verdict::ok;
            json jr{{"allocator", r.allocator},
                    {"role", role_name(r.role)},
                    {"program", r.program},
                    {"preload", r.preload.empty() ? json(nullptr) : json(r.preload)},
                    {"status", verdict_name(r.verdict)},
                    {"detail", r.detail},
                    {"util_percent", number_or_null(ok ? r.util_percent : NAN)},
                    {"kops", number_or_null(ok ? r.kops : NAN)},
                    {"index", number_or_null(ok ? r.index : NAN)},
                    {"vs_libc", number_or_null(ok ? r.vs_libc.median : NAN)},
                    {"geomean_vs_libc", number_or_null(ok ? r.geomean : NAN)},
                    {"within_noise", r.noise},
                    {"util_range", range_json(ok ? r.util_range : stat_range{})},
                    {"kops_range", range_json(ok ? r.kops_range : stat_range{})},
                    {"vs_libc_range", range_json(ok ? r.vs_libc : stat_range{})}};
            json jt = json::array();
            for (const trace_result &t : r.per_trace) {
                json rounds = json::array();
                for (const trace_sample &s : t.rounds)
                    rounds.push_back(json{{"round", s.round},
                                          {"status", verdict_name(s.verdict)},
                                          {"detail", s.detail},
                                          {"util_percent", number_or_null(s.util_percent)},
                                          {"ops", number_or_null(s.ops)},
                                          {"secs", number_or_null(s.secs)},
                                          {"kops", number_or_null(s.kops)}});
                // Heap samples come from the first round only, as triples of operation, heap size
                // and live bytes. The key is left out when there are none.
                json heap = json::array();
                if (!t.rounds.empty())
                    for (const heap_point &p : t.rounds.front().heap) heap.push_back(json::array({p.op, p.heap, p.live}));
                json one{{"trace", t.trace},
                         {"file", t.file},
                         {"path", t.path},
                         {"status", verdict_name(t.verdict)},
                         {"detail", t.detail},
                         {"util_percent", number_or_null(t.util.median)},
                         {"kops", number_or_null(t.kops.median)},
                         {"vs_libc", number_or_null(t.vs_libc.median)},
                         {"within_noise", t.noise},
                         {"util_range", range_json(t.util)},
                         {"kops_range", range_json(t.kops)},
                         {"vs_libc_range", range_json(t.vs_libc)},
                         {"rounds", rounds}};
                if (!heap.empty()) one["heap"] = heap;
                jt.push_back(one);
            }
            jr["traces"] = jt;
            jrows.push_back(jr);
        }
        jsets.push_back(json{{"name", set.name}, {"rounds", set.rounds}, {"results", jrows}});
    }
    doc["trace_sets"] = jsets;
    return doc.dump(1) + "\n";
}

// Appends to out and returns an empty string on success, else the error text. Only the outer shape
// must be right; a set or result of another shape is skipped, so a success may still add no
// entries.
std::string read_baseline(const std::string &text, std::vector<baseline_entry> &out) {
    // The false turns parse errors into a discarded value instead of an exception, which the next
    // line tests for.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("trace_sets") || !doc["trace_sets"].is_array())
        return "not a JSON file of allocrun-compare's results";
    for (const json &set : doc["trace_sets"]) {
        if (!set.is_object() || !set.contains("results") || !set["results"].is_array()) continue;
        std::string name = set.value("name", "");
        for (const json &r : set["results"]) {
            // Results that did not end "ok" give no entry, and neither do their traces, so an old
            // failure is not compared with a new figure.
            if (!r.is_object() || r.value("status", "") != "ok") continue;
            std::string who = r.value("allocator", "");
            // The entry for the totals, marked by an empty file name; diff_against asks for it the
            // same way. A missing range reads as null, from which range_from makes a default
            // range.
            out.push_back({name, who, "", range_from(r.value("util_range", json())), range_from(r.value("kops_range", json()))});
            if (!r.contains("traces") || !r["traces"].is_array()) continue;
            for (const json &t : r["traces"])
                if (t.is_object() && t.value("status", "") == "ok")
                    out.push_back({name, who, t.value("file", ""), range_from(t.value("util_range", json())),
                                   range_from(t.value("kops_range", json()))});
        }
    }
    return "";
}

// For each good row, pairs its good traces and then its totals with the old entries of the same
// allocator and file. What has no counterpart in the baseline gives no line, and neither does an
// old entry with nothing new to match.
std::vector<diff_line> diff_against(const std::vector<set_result> &sets, const std::vector<baseline_entry> &old) {
    std::vector<diff_line> out;
    auto find = [&](const std::string &set, const std::string &who, const std::string &file) -> const baseline_entry * {
        // Prefers the entry of the set of the same name and otherwise falls back on the first
        // match from another set, so a renamed trace set can still be compared.
        const baseline_entry *any = nullptr;
        for (const baseline_entry &e : old)
            if (e.allocator == who && e.file == file) {
                if (e.set == set) return &e;
                if (!any) any = &e;
            }
        return any;
    };
    auto judge = [](diff_line &d) {
        // Utilization counts as changed from one whole point on, the precision in which it is
        // printed.
        d.util_significant = measured(d.old_util.median) && measured(d.new_util.median) &&
                             std::fabs(d.new_util.median - d.old_util.median) >= 1;
        if (measured(d.old_kops.median) && measured(d.new_kops.median) && d.old_kops.median > 0) {
            // With several rounds on both sides the ranges must not touch: old 1000-1100 against
            // new 1150-1200 is significant, against 1080-1200 it is not. If either side has a
            // single round there is no spread to go by, and the relative change must exceed
            // single_round_noise.
            if (d.old_kops.n > 1 && d.new_kops.n > 1)
                d.kops_significant = d.new_kops.lo > d.old_kops.hi || d.new_kops.hi < d.old_kops.lo;
            else
                d.kops_significant = std::fabs(d.new_kops.median / d.old_kops.median - 1) > single_round_noise;
        }
    };
    for (const set_result &set : sets)
        for (const result_row &r : set.rows) {
            if (r.verdict != verdict::ok) continue;
            for (const trace_result &t : r.per_trace)
                if (const baseline_entry *e = find(set.name, r.allocator, t.file); e && t.verdict == verdict::ok) {
                    diff_line d{set.name, r.allocator, t.file, e->util, t.util, e->kops, t.kops};
                    judge(d);
                    out.push_back(d);
                }
            // The empty file name selects the totals. Their line follows those of the row's
            // traces.
            if (const baseline_entry *e = find(set.name, r.allocator, "")) {
                // The range is passed on only when the total utilization was measured, as in
                // render_csv.
                stat_range util = measured(r.util_percent) ? r.util_range : stat_range{};
                diff_line d{set.name, r.allocator, "", e->util, util, e->kops, r.kops_range};
                judge(d);
                out.push_back(d);
            }
        }
    return out;
}

// Per trace set: the throughput and the utilization per allocator, with
// their axes; failures in place of their bars.
std::string render_svg(const std::vector<set_result> &sets) {
    std::vector<std::string> parts;
    // height is the running offset of the next chart and, after the loop, the height of the whole
    // picture. That is why the body is built before the opening element is written. The width is
    // that of bar_chart and must follow it.
    double width = 640, height = 0;
    for (const set_result &set : sets) {
        for (const std::string &chart : {throughput_chart(set, false), utilization_chart(set, false)}) {
            parts.push_back(chart);
        }
    }
    std::string body;
    for (const std::string &p : parts) {
        // Finds the height bar_chart wrote. The searched text is 13 characters long, so vb + 13 is
        // where the width starts; the blank after it precedes the height, and atof stops at the
        // closing quote. From "0 0 640.0 148.0" h is 148.
        size_t vb = p.find("viewBox=\"0 0 ");
        double h = std::atof(p.c_str() + p.find(' ', vb + 13) + 1);
        // Nested as an <svg> placed at its offset.
        std::string inner = p;
        // The first four characters are the start of the chart's opening element; they are
        // replaced by the same with a position, and its other attributes follow unchanged.
        inner.replace(0, 4, "<svg x=\"0\" y=\"" + num(height) + "\"");
        body += inner;
        // Leaves 10 units between one chart and the next.
        height += h + 10;
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n" + body + "</svg>\n";
}

// Builds one page that needs no other file: the style sheet and the charts are written into it.
// For each set come the summary, the failures, the two charts per trace, the table per trace and
// the heap plots; the comparison with a baseline closes the page.
std::string render_html(const std::vector<set_result> &sets, const report_notes &notes) {
    std::string o = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<title>allocrun-compare report</title>\n<style>\n"
                    "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:1100px;padding:12px;color:#222;"
                    "line-height:1.4}\n"
                    "h1{font-size:1.4em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}"
                    "h3{font-size:1.05em}\n"
                    ".scroll{overflow-x:auto;-webkit-overflow-scrolling:touch;margin:8px 0}\n"
                    "table{border-collapse:collapse;font-size:.9em;min-width:100%}\n"
                    "th,td{padding:3px 8px;border-bottom:1px solid #e3e3e3;text-align:right;white-space:nowrap}\n"
                    "th:first-child,td:first-child,td.bad,td.ok{text-align:left}\n"
                    "td.bad{color:#b00020;white-space:normal;min-width:14em}td.ok{color:#2e7d32}\n"
                    "thead th{background:#f3f3f3;position:sticky;top:0}\n"
                    "svg.chart{width:100%;height:auto;max-width:760px;min-width:500px;display:block}\n"
                    ".multiples{display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:8px}\n"
                    ".multiples svg{width:100%;height:auto;border:1px solid #eee}\n"
                    ".legend span{display:inline-block;margin-right:14px}"
                    ".swatch{display:inline-block;width:18px;height:3px;vertical-align:middle;margin-right:4px}\n"
                    ".note{color:#555;font-size:.9em}ul.failures li{color:#b00020}\n"
                    "</style>\n</head>\n<body>\n<h1>allocrun-compare report</h1>\n";
    // The largest number of rounds of any set decides the wording below and whether the tables
    // have a range column. The text tables decide this for each set by itself.
    int rounds = 1;
    for (const set_result &set : sets) rounds = std::max(rounds, set.rounds);
    o += "<p class=\"note\">" +
         std::string(rounds > 1 ? "Figures are the median of " + std::to_string(rounds) +
                                      " rounds, with their range (min-max); a ratio marked ~ lies within noise: the "
                                      "throughput ranges overlap. "
                                : "One round per measurement: no spread measured (use --repeat). ") +
         "Each allocator's figure for a trace comes from a fresh process; ratios pair runs of the same round. " +
         (notes.parallel > 1 ? "Timing runs ran " + std::to_string(notes.parallel) +
                                   " at once, each on its own core; parallel runs share memory bandwidth, so their "
                                   "throughput is lower and noisier than that of runs one at a time. "
                             : "One timing run at a time. ") +
         "</p>\n";
    for (const set_result &set : sets) {
        o += "<section class=\"set\">\n<h2>Trace set: " + html_text(set.name) + "</h2>\n";
        // The std::string around the optional heading is needed because two character pointers
        // cannot be joined with +. The same test on rounds must guard the heading and its cells,
        // or the columns shift.
        o += "<div class=\"scroll\"><table class=\"summary\">\n<thead><tr><th>allocator</th><th>util</th><th>Kops/s</th>" +
             std::string(rounds > 1 ? "<th>range</th>" : "") +
             "<th>index</th><th>vs libc</th><th>geo mean</th><th>status</th></tr></thead>\n<tbody>\n";
        for (const result_row &r : set.rows) {
            bool ok = r.verdict == verdict::ok;
            o += "<tr><td>" + html_text(shown_name(r)) + "</td><td>" + html_text(util_text(r)) + "</td><td>" +
                 (ok ? shown("%.0f", r.kops, "-") : "-") + "</td>" +
                 (rounds > 1 ? "<td>" + (ok ? range_text(r.kops_range, "%.0f") : "") + "</td>" : "") + "<td>" +
                 (ok ? shown("%.0f", r.index, "-") : "-") + "</td><td>" + (ok ? vs_text(r.vs_libc, r.noise) : "-") +
                 "</td><td>" + (ok ? ratio_text(r.geomean) : "-") + "</td>" + status_cell(r.verdict, r.detail) + "</tr>\n";
        }
        o += "</tbody></table></div>\n";
        // Collected first, so that the heading and the list are written only if something failed.
        // Just the first line of a detail is taken here.
        std::string failures;
        for (const result_row &r : set.rows)
            if (r.verdict != verdict::ok)
                failures += "<li><b>" + html_text(shown_name(r)) + "</b> " + verdict_name(r.verdict) + ": " +
                            html_text(r.detail.substr(0, r.detail.find('\n'))) + "</li>\n";
        if (!failures.empty()) o += "<h3>Failed, crashed and timed-out runs</h3>\n<ul class=\"failures\">\n" + failures + "</ul>\n";
        // The charts here are the per-trace form, with a bar per allocator; render_svg draws the
        // totals instead.
        o += "<h3>Throughput per trace</h3>\n<div class=\"scroll\">" + throughput_chart(set, true) + "</div>\n";
        o += "<h3>Utilization per trace</h3>\n<div class=\"scroll\">" + utilization_chart(set, true) + "</div>\n";
        o += "<h3>Per trace</h3>\n<div class=\"scroll\"><table class=\"per-trace\">\n<thead><tr><th>trace</th>"
             "<th>allocator</th><th>util</th><th>Kops/s</th>" +
             std::string(rounds > 1 ? "<th>range</th>" : "") + "<th>vs libc</th><th>status</th></tr></thead>\n<tbody>\n";
        size_t traces = 0;
        for (const result_row &r : set.rows) traces = std::max(traces, r.per_trace.size());
        for (size_t i = 0; i < traces; i++)
            for (const result_row &r : set.rows) {
                if (i >= r.per_trace.size()) continue;
                const trace_result &t = r.per_trace[i];
                bool ok = t.verdict == verdict::ok;
                o += "<tr><td>" + html_text(t.file) + "</td><td>" + html_text(shown_name(r)) + "</td><td>" +
                     (ok ? shown("%.0f%%", t.util.median, "-") : "-") + "</td><td>" +
                     (ok ? shown("%.0f", t.kops.median, "-") : "-") + "</td>" +
                     (rounds > 1 ? "<td>" + (ok ? range_text(t.kops, "%.0f") : "") + "</td>" : "") + "<td>" +
                     (ok ? vs_text(t.vs_libc, t.noise) : "-") + "</td>" + status_cell(t.verdict, t.detail) + "</tr>\n";
            }
        o += "</tbody></table></div>\n";
        // The heading with the colour legend is written once per set, before the first allocator
        // that has plots, and not at all if none has.
        bool heading = false;
        for (const result_row &r : set.rows) {
            std::string plots;
            // heap_plot reads the first round without checking, so a trace without rounds must be
            // stopped here; one without samples would give an empty plot.
            for (const trace_result &t : r.per_trace)
                if (!t.rounds.empty() && !t.rounds.front().heap.empty()) plots += heap_plot(t, shown_name(r));
            if (plots.empty()) continue;
            if (!heading)
                o += "<h3>Heap size and live bytes over each trace</h3>\n<p class=\"legend\"><span><i class=\"swatch\" "
                     "style=\"background:#3b6ea8\"></i>heap size</span><span><i class=\"swatch\" "
                     "style=\"background:#d9822b\"></i>live requested bytes</span></p>\n";
            heading = true;
            o += "<h4>" + html_text(shown_name(r)) + "</h4>\n<div class=\"multiples\">\n" + plots + "</div>\n";
        }
        o += "</section>\n";
    }
    // notes.baseline names what was compared against; if it is empty there was no comparison and
    // the section is left out. The lines in notes.diff come already judged.
    if (!notes.baseline.empty()) {
        o += "<section class=\"diff\">\n<h2>Against " + html_text(notes.baseline) + "</h2>\n";
        o += "<div class=\"scroll\"><table class=\"diff\">\n<thead><tr><th>allocator</th><th>trace</th><th>util old</th>"
             "<th>util new</th><th>change</th><th>Kops/s old</th><th>Kops/s new</th><th>change</th></tr></thead>\n<tbody>\n";
        for (const diff_line &d : notes.diff) {
            // The same wording as render_diff: a change of "-" gets no verdict, other changes are
            // followed by what the significance flags say.
            std::string uc = diff_change(d.old_util, d.new_util, true), kc = diff_change(d.old_kops, d.new_kops, false);
            o += "<tr><td>" + html_text(d.allocator) + "</td><td>" + html_text(d.file.empty() ? "total" : d.file) +
                 "</td><td>" + shown("%.0f%%", d.old_util.median, "-") + "</td><td>" +
                 shown("%.0f%%", d.new_util.median, "-") + "</td><td>" + uc +
                 (uc == "-" ? "" : d.util_significant ? " significant" : " same") + "</td><td>" +
                 shown("%.0f", d.old_kops.median, "-") + "</td><td>" + shown("%.0f", d.new_kops.median, "-") + "</td><td>" +
                 kc + (kc == "-" ? "" : d.kops_significant ? " significant" : " within noise") + "</td></tr>\n";
        }
        o += "</tbody></table></div>\n</section>\n";
    }
    return o + "</body>\n</html>\n";
}

}  // namespace compare
