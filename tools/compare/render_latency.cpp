// Latency profiles shown (latency.h): the table on standard output, the
// CSV's columns, and the HTML's chart per trace, which puts every
// allocator's distribution of each kind of call on one logarithmic axis.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/compare/latency.h"
#include "tools/compare/render_common.h"

namespace compare {

namespace {

// Shows the latency figures as a text table, as CSV fields and as an HTML section, all built on
// two lookups: profile_of finds a trace's first-round profile and calls_of the figures for one
// kind of call, each giving null when there is none. This list sets the order of rows, chart lines
// and CSV columns, and its words must equal both latency_calls::kind and the results of kind_of.
// The table and the charts leave out what is missing, whereas the CSV writes empty fields to keep
// its columns in line.
const char *const kinds[] = {"malloc", "realloc", "free"};

// The pointer leads into the trace's own first round, so it holds only as long as t lives and its
// rounds are not changed. Later rounds are not looked at.
const latency_profile *profile_of(const trace_result &t) {
    return !t.rounds.empty() && !t.rounds.front().latency.empty() ? &t.rounds.front().latency : nullptr;
}

// Returns a pointer into p, with the same limit on its life, or null for a kind the profile has no
// entry for. The callers test for null and skip that kind.
const latency_calls *calls_of(const latency_profile &p, const std::string &kind) {
    for (const latency_calls &c : p.calls)
        if (c.kind == kind) return &c;
    return nullptr;
}

// Nanoseconds: whole ones from 100 on, one decimal below.
std::string ns_text(double v) { return shown(v >= 100 ? "%.0f" : "%.1f", v, "-"); }

std::string slowest_text(const latency_profile &p) {
    if (p.slow.empty()) return "";
    const latency_slow &s = p.slow.front();
    return ns_text(s.ns) + " ns at line " + std::to_string(s.line) + ": " + s.op;
}

// The kind of call of an operation as the trace writes it ("a 7 512": malloc).
std::string kind_of(const std::string &op) {
    // Only the first letter counts. An empty or other operation gives "", which equals none of the
    // kinds, so the text table then shows the slowest call on no row.
    return op.empty() ? "" : op[0] == 'a' ? "malloc" : op[0] == 'r' ? "realloc" : op[0] == 'f' ? "free" : "";
}

// One trace's chart: a row per allocator and kind of call, each a line from
// p50 to the maximum with marks at p50, p90, p99 and p99.9 and a dot at the
// maximum.
std::string trace_chart(const set_result &set, size_t trace_index) {
    // The colour is the allocator's index in the set, so the up to three lines of one allocator
    // look alike and keep their colour from chart to chart.
    struct row {
        std::string label;
        size_t colour;
        bool baseline;
        latency_calls calls;
    };
    std::vector<row> rows;
    std::string file;
    for (size_t i = 0; i < set.rows.size(); i++) {
        const result_row &r = set.rows[i];
        // Allocators may have fewer traces than the longest row, up to which latency_section
        // counts.
        if (trace_index >= r.per_trace.size()) continue;
        const trace_result &t = r.per_trace[trace_index];
        const latency_profile *p = profile_of(t);
        if (p == nullptr) continue;
        // Each row with a profile overwrites the name, which relies on the same index meaning the
        // same trace for every allocator.
        file = t.file;
        for (const char *k : kinds)
            if (const latency_calls *c = calls_of(*p, k))
                rows.push_back({shown_name(r) + " " + k, i, r.role != role::program, *c});
    }
    if (rows.empty()) return "";
    // Start values that any positive time replaces. Zeros are skipped because they have no
    // logarithm; a call within the cost of a reading shows as 0.0.
    double lo = INFINITY, hi = 0;
    for (const row &r : rows)
        for (double v : {r.calls.p50, r.calls.max})
            if (measured(v) && v > 0) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    // No positive time was found, so there is no scale to draw on and the trace gets no chart.
    if (!(hi > 0)) return "";
    // The axis runs between whole powers of ten: times from 35 to 4200 ns give 10 to 10000.
    double axis_lo = std::pow(10, std::floor(std::log10(lo))), axis_hi = std::pow(10, std::ceil(std::log10(hi)));
    // When all times are the same power of ten, say 100, both ends would be 100 and x_of would
    // divide by zero; this stretches the axis to 1000.
    if (axis_hi <= axis_lo) axis_hi = axis_lo * 10;
    constexpr double width = 640, label_w = 230, right_pad = 20, row_h = 16;
    // The height grows with the rows: three of them put the axis at 30 + 48 + 6 = 84 and make the
    // chart 124 high, the last 40 holding the tick labels and the caption.
    double plot_w = width - label_w - right_pad, top = 30, axis_y = top + static_cast<double>(rows.size()) * row_h + 6,
           height = axis_y + 40;
    // Maps a time to its place by its share of the logarithmic span. On an axis from 10 to 10000,
    // 100 ns is a third of the way along the 390 wide plot, so x is 230 + 130 = 360. A zero is
    // raised to the axis start first and lands on the left edge.
    auto x_of = [&](double v) {
        double f =
            (std::log10(std::max(v, axis_lo)) - std::log10(axis_lo)) / (std::log10(axis_hi) - std::log10(axis_lo));
        return label_w + std::clamp(f, 0.0, 1.0) * plot_w;
    };
    std::string title = "Latency per call on " + file;
    std::string o =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart latency-chart\" viewBox=\"0 0 " + chart_number(width) +
        " " + chart_number(height) + "\" width=\"" + chart_number(width) + "\" height=\"" + chart_number(height) +
        "\" font-family=\"sans-serif\" font-size=\"11\" role=\"img\">\n<title>" + xml_text(title) + "</title>\n";
    o += "<rect x=\"0\" y=\"0\" width=\"" + chart_number(width) + "\" height=\"" + chart_number(height) +
         "\" fill=\"white\"/>\n";
    o += "<text x=\"6\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" + xml_text(title) + "</text>\n";
    // A tick per power of ten. The small margin keeps the last one if the repeated multiplication
    // ends slightly above axis_hi.
    for (double t = axis_lo; t <= axis_hi * 1.0001; t *= 10) {
        std::string x = chart_number(x_of(t));
        o += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + chart_number(top - 4) + "\" x2=\"" + x + "\" y2=\"" +
             chart_number(axis_y) + "\" stroke=\"#e0e0e0\"/>\n<text class=\"tick\" x=\"" + x + "\" y=\"" +
             chart_number(axis_y + 14) + "\" text-anchor=\"middle\">" +
             (t >= 1e6   ? format("%.0f ms", t / 1e6)
              : t >= 1e3 ? format("%.0f us", t / 1e3)
                         : format("%.0f ns", t)) +
             "</text>\n";
    }
    o += "<line class=\"axis\" x1=\"" + chart_number(label_w) + "\" y1=\"" + chart_number(axis_y) + "\" x2=\"" +
         chart_number(label_w + plot_w) + "\" y2=\"" + chart_number(axis_y) +
         "\" stroke=\"#333\"/>\n<text class=\"axis-label\" x=\"" + chart_number(label_w + plot_w / 2) + "\" y=\"" +
         chart_number(axis_y + 32) +
         "\" text-anchor=\"middle\">time of one call, ns (log scale): p50, p90, p99 and p99.9 marked, the dot the "
         "maximum</text>\n";
    double y = top;
    for (const row &r : rows) {
        const latency_calls &c = r.calls;
        // Wraps around, so with more allocators than colours some share one.
        std::string colour = chart_palette[r.colour % std::size(chart_palette)];
        double mid = y + row_h / 2;
        // The group's title gives the exact figures, which a logarithmic line can only hint at;
        // browsers show it as a tooltip.
        o += "<g class=\"latency-row\"><title>" +
             xml_text(r.label + ": " + format("%.0f", c.count) + " calls, p50 " + ns_text(c.p50) + " ns, p90 " +
                      ns_text(c.p90) + ", p99 " + ns_text(c.p99) + ", p99.9 " + ns_text(c.p999) + ", max " +
                      ns_text(c.max)) +
             "</title>\n<text x=\"" + chart_number(label_w - 6) + "\" y=\"" + chart_number(mid + 4) +
             "\" text-anchor=\"end\">" + xml_text(r.label) + "</text>\n";
        std::string dash = r.baseline ? " stroke-dasharray=\"4 2\"" : "";
        // The thick line covers p50 to p99.9, and the thin one after it the tail up to the
        // maximum. A baseline has both dashed.
        o += "<line x1=\"" + chart_number(x_of(c.p50)) + "\" y1=\"" + chart_number(mid) + "\" x2=\"" +
             chart_number(x_of(c.p999)) + "\" y2=\"" + chart_number(mid) + "\" stroke=\"" + colour +
             "\" stroke-width=\"5\"" + dash + "/>\n";
        o += "<line x1=\"" + chart_number(x_of(c.p999)) + "\" y1=\"" + chart_number(mid) + "\" x2=\"" +
             chart_number(x_of(c.max)) + "\" y2=\"" + chart_number(mid) + "\" stroke=\"" + colour +
             "\" stroke-width=\"1.5\"" + dash + "/>\n";
        // Drawn after the lines, since SVG paints in document order and the marks would otherwise
        // be covered by the thick one.
        for (double v : {c.p50, c.p90, c.p99, c.p999})
            o += "<line class=\"mark\" x1=\"" + chart_number(x_of(v)) + "\" y1=\"" + chart_number(mid - 6) +
                 "\" x2=\"" + chart_number(x_of(v)) + "\" y2=\"" + chart_number(mid + 6) + "\" stroke=\"#222\"/>\n";
        o += "<circle cx=\"" + chart_number(x_of(c.max)) + "\" cy=\"" + chart_number(mid) + "\" r=\"3\" fill=\"" +
             colour + "\"/>\n</g>\n";
        y += row_h;
    }
    return o + "</svg>\n";
}

}  // namespace

std::string render_latency_table(const set_result &set) {
    struct line {
        std::string cells[10];
    };
    // The header is the first line and takes part in the column widths. A size of 1 further down
    // therefore means that no trace had latency figures.
    std::vector<line> lines{{{"trace", "allocator", "call", "calls", "p50", "p90", "p99", "p99.9", "max", "slowest"}}};
    for_each_trace_row(set, [&](const result_row &r, const trace_result &t) {
        const latency_profile *p = profile_of(t);
        if (p == nullptr) return;
        // The slowest call on the row of its kind.
        std::string slow_kind = p->slow.empty() ? "" : kind_of(p->slow.front().op);
        for (const char *k : kinds)
            if (const latency_calls *c = calls_of(*p, k))
                lines.push_back(
                    {{t.file, shown_name(r), k, format("%.0f", c->count), ns_text(c->p50), ns_text(c->p90),
                      ns_text(c->p99), ns_text(c->p999), ns_text(c->max), slow_kind == k ? slowest_text(*p) : ""}});
    });
    if (lines.size() == 1) return "";
    // The widest cell of each column, found in a first pass because a line can be padded only once
    // all are known.
    size_t width[10] = {};
    for (const line &l : lines)
        for (size_t i = 0; i < 10; i++) width[i] = std::max(width[i], l.cells[i].size());
    std::string o = "Latency per call (ns), first round: " + set.name + "\n";
    for (const line &l : lines) {
        std::string text;
        for (size_t i = 0; i < 10; i++) {
            // The columns from calls to max hold numbers, which pad is told. The last column is
            // not padded, and trailing spaces are cut where it is empty.
            bool number = i >= 3 && i <= 8;
            if (i > 0) text += "  ";
            text += i == 9 ? l.cells[i] : pad(l.cells[i], width[i], number);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        o += text + "\n";
    }
    return o +
           "Measured in a replay of its own, each call between two readings of the cycle counter, their cost "
           "taken off; slowest: the slowest call of the trace, at its line; 0.0: within the cost of a reading.\n";
}

// Starts with a comma because it continues a header already begun. Six columns for each of three
// kinds and three for the slowest call make 21, and latency_csv_fields must write the same number
// in the same order.
std::string latency_csv_header() {
    std::string o;
    for (const char *k : kinds)
        for (const char *f : {"_calls", "_p50_ns", "_p90_ns", "_p99_ns", "_p999_ns", "_max_ns"})
            o += std::string(",") + k + f;
    return o + ",slowest_ns,slowest_line,slowest_op";
}

std::string latency_csv_fields(const latency_profile &p) {
    std::string o;
    for (const char *k : kinds) {
        const latency_calls *c = p.empty() ? nullptr : calls_of(p, k);
        if (c == nullptr) {
            // Both texts fill six columns. Without a profile all are empty; with one that lacks
            // this kind, the count is 0 and the five times are empty, so "not measured" and "not
            // called" stay distinct.
            o += p.empty() ? ",,,,,," : ",0,,,,,";
            continue;
        }
        o += ',';
        o += format("%.0f", c->count);
        // A time that was not measured leaves its field empty, not a dash, so the column stays
        // numeric.
        for (double v : {c->p50, c->p90, c->p99, c->p999, c->max}) {
            o += ',';
            o += shown("%.1f", v, "");
        }
    }
    // Three empty fields for time, line and operation keep the row as long as the header.
    if (p.slow.empty()) return o + ",,,";
    return o + "," + shown("%.1f", p.slow.front().ns, "") + "," + std::to_string(p.slow.front().line) + "," +
           p.slow.front().op;
}

std::string latency_section(const set_result &set) {
    size_t traces = 0;
    // The longest row sets the number of charts to try; trace_chart passes over allocators that
    // have fewer traces.
    for (const result_row &r : set.rows) traces = std::max(traces, r.per_trace.size());
    std::string charts;
    for (size_t i = 0; i < traces; i++)
        if (std::string chart = trace_chart(set, i); !chart.empty())
            charts += "<div class=\"scroll\">" + chart + "</div>\n";
    // The charts are built first because they decide whether there is a section at all; the table
    // is then placed ahead of them.
    if (charts.empty()) return "";
    std::string table =
        "<div class=\"scroll\"><table class=\"latency\">\n<thead><tr><th>trace</th><th>allocator</th>"
        "<th>call</th><th>calls</th><th>p50 ns</th><th>p90 ns</th><th>p99 ns</th><th>p99.9 ns</th>"
        "<th>max ns</th><th>slowest calls</th></tr></thead>\n<tbody>\n";
    for_each_trace_row(set, [&](const result_row &r, const trace_result &t) {
        const latency_profile *p = profile_of(t);
        if (p == nullptr) return;
        // All the recorded slow calls of the trace, where the text table names just the first.
        std::string slow;
        for (const latency_slow &s : p->slow)
            slow += (slow.empty() ? "" : "; ") + ns_text(s.ns) + " at line " + std::to_string(s.line) + ": " + s.op;
        // The slow calls belong to the trace and not to one kind, so they go on the first row
        // written for it, whichever kind that is, and the other rows leave the cell empty.
        bool first = true;
        for (const char *k : kinds)
            if (const latency_calls *c = calls_of(*p, k)) {
                table += "<tr><td>" + xml_text(t.file) + "</td><td>" + xml_text(shown_name(r)) + "</td><td>" + k +
                         "</td><td>" + format("%.0f", c->count) + "</td><td>" + ns_text(c->p50) + "</td><td>" +
                         ns_text(c->p90) + "</td><td>" + ns_text(c->p99) + "</td><td>" + ns_text(c->p999) +
                         "</td><td>" + ns_text(c->max) + "</td><td>" + (first ? xml_text(slow) : "") + "</td></tr>\n";
                first = false;
            }
    });
    table += "</tbody></table></div>\n";
    return "<h3>Latency per call</h3>\n<p class=\"note\">The time of one call in nanoseconds, from a replay of its own "
           "after the timed ones (first round): each call between two readings of the cycle counter, the cost of "
           "reading it taken off, counted in histograms with logarithmic buckets (within 1/16 of the value). The "
           "slowest calls are named with their trace lines. A shared machine's interrupts and other processes land "
           "in the maximum and the p99.9 first.</p>\n" +
           table + charts;
}

}  // namespace compare
