// The self-contained HTML report: per trace set the summary table, the
// failures, the charts per trace, the per-trace table and the heap plots;
// then the diff against an earlier run.
#include "tools/compare/render.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/compare/latency.h"
#include "tools/compare/render_common.h"
#include "tools/compare/scaling.h"
#include "tools/compare/soak.h"
#include "tools/compare/render_svg.h"

namespace compare {

namespace {

// Builds the report as one string, with each helper returning a finished piece of markup that
// render_html appends in page order: head, made block, note on the figures, a section per trace
// set, then the diff. The helpers keep no state; what they share is the results, the notes and the
// largest round count over all sets, which decides for the whole page whether a range column
// appears. Names, file names and error details pass through html_text on their way into the tables
// and lists. A part with nothing to show, such as the failures, the heap plots or the diff, adds
// no heading either.
std::string html_text(const std::string &s) { return xml_text(s); }

// The cell holds the first line of the detail, so a long error does not stretch the table:
// "crashed\nmore" shows "crashed". Without a newline, find gives npos and substr keeps the whole
// text. The classes ok and bad set the colour in page_head's style, and bad also lets the text
// wrap.
std::string status_cell(verdict v, const std::string &detail) {
    if (v == verdict::ok) return "<td class=\"ok\">ok</td>";
    std::string first = detail.substr(0, detail.find('\n'));
    return "<td class=\"bad\">" + html_text(first) + "</td>";
}

// A capacity in bytes as the page shows it: "20 MiB", "20971528 bytes".
std::string capacity_text(double bytes) {
    // A dash stands for an unmeasured capacity. made_block tests measured itself first, so the
    // dash does not get into its list of capacities.
    if (!measured(bytes)) return "-";
    // Dividing by 1048576, a power of two, is exact in a double, so comparing with floor is
    // reliable: 20971520 gives exactly 20 and prints as MiB, while 20971528 gives a fraction and
    // prints in bytes, so that the odd 8 bytes are not rounded away.
    double mib = bytes / (1 << 20);
    return mib == std::floor(mib) ? format("%.0f MiB", mib) : format("%.0f bytes", bytes);
}

// The tables also append this word to "kind-" to form a class name, and page_head's style has a
// rule for kind-baseline, so a new wording here needs the same change there.
const char *kind_text(role r) { return r == role::program ? "program" : "baseline"; }

// When, how and on what the page was made.
std::string made_block(const std::vector<set_result> &sets, const report_notes &notes) {
    // Distinct capacities in the order first met, compared by their shown text. A run in which the
    // rounds all used 20 MiB lists it once.
    std::vector<std::string> capacities;
    // Starting at 1 keeps the text below sensible when there are no sets; otherwise it ends as the
    // largest count of any set.
    int rounds = 1;
    for (const set_result &set : sets) {
        rounds = std::max(rounds, set.rounds);
        for (const result_row &r : set.rows)
            for (const trace_result &t : r.per_trace)
                for (const trace_sample &x : t.rounds)
                    if (measured(x.capacity) &&
                        std::find(capacities.begin(), capacities.end(), capacity_text(x.capacity)) == capacities.end())
                        capacities.push_back(capacity_text(x.capacity));
    }
    std::string caps;
    for (const std::string &c : capacities) caps += (caps.empty() ? "" : ", ") + c;
    const made_on &m = notes.made;
    // An empty value becomes "not known". The callers below rely on this and leave a string empty
    // when they have nothing to say. The value is escaped here, so they pass plain text.
    auto item = [](const char *what, const std::string &value) {
        return "<dt>" + std::string(what) + "</dt><dd>" + html_text(value.empty() ? "not known" : value) + "</dd>\n";
    };
    // A count of 0 or less means the cores are not known. With 8 cores and 4 runs the text is "8
    // this process could use; 4 timing runs at once, each on its own core"; without a core count
    // the "; " is dropped too. A parallel value below 1 adds nothing.
    std::string cores = m.cores > 0 ? std::to_string(m.cores) + " this process could use" : "";
    if (notes.parallel > 1)
        cores +=
            (cores.empty() ? "" : "; ") + std::to_string(notes.parallel) + " timing runs at once, each on its own core";
    else if (notes.parallel == 1) cores += (cores.empty() ? "" : "; ") + std::string("one timing run at a time");
    // The remark on programs and baselines is added only to a list that has capacities. Added to
    // an empty one, it would keep item from writing "not known".
    return "<dl class=\"made\">\n" + item("Made", m.when) + item("Command", notes.command) +
           item("allocrun version", m.version) + item("CPU", m.cpu) + item("Cores", cores) + item("Kernel", m.kernel) +
           item("Host", m.host) +
           item("Simulated heap", caps.empty() ? "" : caps + " (programs; the baselines use the real heap)") +
           item("Rounds",
                std::to_string(rounds) + (rounds > 1 ? " per measurement" : " per measurement (no spread measured)")) +
           "</dl>\n";
}

// Every failed trace of a row with its first error, once; the row's own
// error where it failed as a whole.
std::string failure_items(const result_row &r) {
    // Meant for a row that did not end ok, as render_html calls it. Traces that ended ok are
    // passed over, and of a detail with several lines only the first is kept.
    std::string items;
    for (const trace_result &t : r.per_trace)
        if (t.verdict != verdict::ok)
            items += "<li>" + html_text(t.file) + ": " + html_text(t.detail.substr(0, t.detail.find('\n'))) + "</li>\n";
    // No trace carries an error of its own, so the row's detail is the only explanation there is.
    // Where a trace did fail, the row's detail is left out in favour of the list below.
    if (items.empty())
        return "<li><b>" + html_text(shown_name(r)) + "</b>: " + html_text(r.detail.substr(0, r.detail.find('\n'))) +
               "</li>\n";
    return "<li><b>" + html_text(shown_name(r)) + "</b>:\n<ul>\n" + items + "</ul></li>\n";
}

}  // namespace

namespace {

// The page's head and its style, up to the heading.
std::string page_head() {
    // Leaves body open; render_html closes it after the last section. The class names in the style
    // are a contract with the markup written by the other functions, such as scroll, multiples,
    // swatch, failures and incomplete: renaming one means changing both sides.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>allocrun-compare report</title>\n<style>\n"
           "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:1100px;padding:12px;color:#222;"
           "line-height:1.4}\n"
           "h1{font-size:1.4em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}"
           "h3{font-size:1.05em}\n"
           ".scroll{overflow-x:auto;-webkit-overflow-scrolling:touch;margin:8px 0}\n"
           "table{border-collapse:collapse;font-size:.9em;min-width:100%}\n"
           "h1,h2,h3,h4,p,li,dd{overflow-wrap:anywhere}\n"
           "dl.made{display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;font-size:.9em;margin:8px 0}"
           "dl.made dt{font-weight:bold}dl.made dd{margin:0}\n"
           ".incomplete{background:#fff3cd;border:1px solid #e0b000;padding:6px 10px}\n"
           "td.kind-baseline{font-style:italic}\n"
           "th,td{padding:3px 8px;border-bottom:1px solid #e3e3e3;text-align:right;white-space:nowrap}\n"
           "th:first-child,td:first-child,td.bad,td.ok{text-align:left}\n"
           "td.bad{color:#b00020;white-space:normal;min-width:14em}td.ok{color:#2e7d32}\n"
           "thead th{background:#f3f3f3;position:sticky;top:0}\n"
           "svg.chart{width:100%;height:auto;max-width:760px;display:block}\n"
           ".multiples{display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:8px}\n"
           ".multiples svg{width:100%;height:auto;border:1px solid #eee}\n"
           ".legend span{display:inline-block;margin-right:14px}"
           ".swatch{display:inline-block;width:18px;height:3px;vertical-align:middle;margin-right:4px}\n"
           ".note{color:#555;font-size:.9em}ul.failures li{color:#b00020}\n"
           "</style>\n</head>\n<body>\n<h1>allocrun-compare report</h1>\n";
}

// What the figures are: rounds, fresh processes, runs at once, baselines.
std::string about_figures(const report_notes &notes, int rounds) {
    // The first sentence depends on the page's largest round count, so it speaks of medians as
    // soon as one set has two rounds. For the runs at once there are three cases: above 1, exactly
    // 1, and any other value, which reads as not known. Each alternative ends in a space because
    // the next sentence follows directly.
    return "<p class=\"note\">" +
           std::string(rounds > 1 ? "Figures are the median of " + std::to_string(rounds) +
                                        " rounds, with their range (min-max); a ratio marked ~ lies within noise: the "
                                        "throughput ranges overlap. "
                                  : "One round per measurement: no spread measured (use --repeat). ") +
           "Each allocator's figure for a trace comes from a fresh process; ratios pair runs of the same round. " +
           (notes.parallel > 1 ? "Timing runs ran up to " + std::to_string(notes.parallel) + " at once" +
                                     (notes.parallel_how.empty() ? "" : " (" + notes.parallel_how + ")") +
                                     ", each on its own core; parallel runs share memory bandwidth, so their "
                                     "throughput is lower and noisier than that of runs one at a time. "
            : notes.parallel == 1
                ? "One timing run at a time" +
                      (notes.parallel_how.empty() ? std::string() : " (" + notes.parallel_how + ")") + ". "
                : std::string("How many timing runs ran at once is not known. ")) +
           "Baselines (the C library's and preloaded allocators, through the real heap) are marked in the tables' kind "
           "column and drawn as pale bars in a dashed outline; their utilization is over the footprint the allocator "
           "took, counted in "
           "pages, a program's over its simulated heap. " +
           "</p>\n";
}

// The set's summary table, a row per allocator.
std::string summary_table(const set_result &set, int rounds) {
    // The rounds passed in are the page's, not the set's own, so the tables of all sets have the
    // same columns. The header and the rows must test rounds > 1 alike, or the cells after the
    // throughput would shift against their headings.
    std::string o;
    o += "<div class=\"scroll\"><table "
         "class=\"summary\">\n<thead><tr><th>allocator</th><th>kind</th><th>heap</th><th>util</th><th>Kops/s</th>" +
         std::string(rounds > 1 ? "<th>range</th>" : "") +
         "<th>index</th><th>vs libc</th><th>geo mean</th><th>status</th></tr></thead>\n<tbody>\n";
    for (const result_row &r : set.rows) {
        // Throughput, index and ratios are shown only for a row that ended ok; otherwise they are
        // dashes, the range cell stays empty, and the status cell gives the reason.
        bool ok = r.verdict == verdict::ok;
        // The nested conditional is read with ok first and too_fast second: a failed row gets a
        // dash even if too_fast is set, and a row too fast to measure gets words in place of a
        // number.
        o += "<tr><td>" + html_text(shown_name(r)) + "</td><td class=\"kind-" + kind_text(r.role) + "\">" +
             kind_text(r.role) + "</td><td>" + (r.role == role::program ? capacity_text(r.capacity) : "real heap") +
             "</td><td>" + html_text(util_text(r)) + "</td><td>" +
             (ok ? r.too_fast ? "too fast to measure" : shown("%.0f", r.kops, "-") : "-") + "</td>" +
             (rounds > 1 ? "<td>" + (ok ? range_text(r.kops_range, "%.0f") : "") + "</td>" : "") + "<td>" +
             (ok ? shown("%.0f", r.index, "-") : "-") + "</td><td>" + (ok ? vs_text(r.vs_libc, r.noise) : "-") +
             "</td><td>" + (ok ? ratio_text(r.geomean) : "-") + "</td>" + status_cell(r.verdict, r.detail) + "</tr>\n";
    }
    o += "</tbody></table></div>\n";
    return o;
}

// The table of every trace of every allocator.
std::string per_trace_table(const set_result &set, int rounds) {
    // The order of the rows is that of for_each_trace_row; the lambda only appends one row to o
    // per call. As in the summary, the range heading and the range cell depend on the same test.
    std::string o;
    o += "<h3>Per trace</h3>\n<div class=\"scroll\"><table class=\"per-trace\">\n<thead><tr><th>trace</th>"
         "<th>allocator</th><th>kind</th><th>util</th><th>Kops/s</th>" +
         std::string(rounds > 1 ? "<th>range</th>" : "") + "<th>vs libc</th><th>status</th></tr></thead>\n<tbody>\n";
    for_each_trace_row(set, [&](const result_row &r, const trace_result &t) {
        // This is the trace's own verdict, not its allocator's, so traces that ended ok keep their
        // figures in a row that failed elsewhere.
        bool ok = t.verdict == verdict::ok;
        o += "<tr><td>" + html_text(t.file) + "</td><td>" + html_text(shown_name(r)) + "</td><td class=\"kind-" +
             kind_text(r.role) + "\">" + kind_text(r.role) + "</td><td>" +
             (ok ? shown("%.0f%%", t.util.median, "-") : "-") + "</td><td>" +
             (ok ? t.too_fast ? "too fast to measure" : shown("%.0f", t.kops.median, "-") : "-") + "</td>" +
             (rounds > 1 ? "<td>" + (ok ? range_text(t.kops, "%.0f") : "") + "</td>" : "") + "<td>" +
             (ok ? vs_text(t.vs_libc, t.noise) : "-") + "</td>" + status_cell(t.verdict, t.detail) + "</tr>\n";
    });
    o += "</tbody></table></div>\n";
    return o;
}

// The small multiples of the heap (or footprint) and live bytes over each
// trace, per allocator.
std::string heap_plots(const set_result &set) {
    std::string o;
    // The heading waits for the first allocator that has a plot, so a set without heap curves
    // gives an empty string.
    bool heading = false;
    // A baseline's plot shows its footprint where a program's shows the heap.
    bool footprints = false;
    // A pass of its own, because the heading and legend are written before the first plot and must
    // already know whether any baseline will show a footprint. The test for empty rounds comes
    // before front(), which must not be called on an empty vector.
    for (const result_row &r : set.rows)
        for (const trace_result &t : r.per_trace)
            footprints |= r.role != role::program && !t.rounds.empty() && !t.rounds.front().heap.empty();
    for (const result_row &r : set.rows) {
        std::string plots;
        for (const trace_result &t : r.per_trace)
            if (!t.rounds.empty() && !t.rounds.front().heap.empty())
                plots += heap_plot(t, shown_name(r), r.role == role::program ? "heap size" : "footprint");
        // An allocator without curves gets no name line, and skipping it before the heading is
        // written leaves that to the next one that has some.
        if (plots.empty()) continue;
        if (!heading)
            o += std::string("<h3>") + (footprints ? "Heap size or footprint" : "Heap size") +
                 " and live bytes over each trace</h3>\n<p class=\"legend\"><span><i class=\"swatch\" "
                 "style=\"background:#3b6ea8\"></i>" +
                 (footprints ? "heap size (programs) or footprint (baselines)" : "heap size") +
                 "</span><span><i class=\"swatch\" "
                 "style=\"background:#d9822b\"></i>live requested bytes</span></p>\n";
        heading = true;
        o += "<h4>" + html_text(shown_name(r)) + "</h4>\n<div class=\"multiples\">\n" + plots + "</div>\n";
    }
    return o;
}

// The comparison with a baseline file (--baseline).
std::string diff_section(const report_notes &notes) {
    // Without a baseline name the result stays empty and the page has no diff section.
    std::string o;
    if (!notes.baseline.empty()) {
        o += "<section class=\"diff\">\n<h2>Against " + html_text(notes.baseline) + "</h2>\n";
        o +=
            "<div class=\"scroll\"><table class=\"diff\">\n<thead><tr><th>allocator</th><th>trace</th><th>util old</th>"
            "<th>util new</th><th>change</th><th>Kops/s old</th><th>Kops/s "
            "new</th><th>change</th></tr></thead>\n<tbody>\n";
        for (const diff_line &d : notes.diff) {
            // An empty file name marks the line for the allocator as a whole, shown as "total".
            o += "<tr><td>" + html_text(d.allocator) + "</td><td>" + html_text(d.file.empty() ? "total" : d.file) +
                 "</td>";
            // A line found on only one side has nothing to compare, so one cell says so. Its
            // colspan of 6 covers the three utilization and three throughput columns and must
            // follow any change to the header.
            if (d.where != diff_line::presence::both) {
                o += "<td colspan=\"6\">" + std::string(diff_presence_text(d.where)) + "</td></tr>\n";
                continue;
            }
            o += "<td>" + shown("%.0f%%", d.old_util.median, "-") + "</td><td>" +
                 shown("%.0f%%", d.new_util.median, "-") + "</td><td>" +
                 diff_change_text(d.old_util, d.new_util, true, d.util) + "</td><td>" +
                 shown("%.0f", d.old_kops.median, "-") + "</td><td>" + shown("%.0f", d.new_kops.median, "-") +
                 "</td><td>" + diff_change_text(d.old_kops, d.new_kops, false, d.kops) + "</td></tr>\n";
        }
        o += "</tbody></table></div>\n<p class=\"note\">" + std::string(diff_rule) + "</p>\n</section>\n";
    }
    return o;
}

}  // namespace

std::string render_html(const std::vector<set_result> &sets, const report_notes &notes) {
    std::string o = page_head();
    // Placed ahead of everything else, so that the reader knows the figures are partial before
    // meeting them.
    if (!notes.incomplete.empty())
        o += "<p class=\"incomplete\"><b>Incomplete:</b> " + html_text(notes.incomplete) +
             ". The figures are of what finished; a measurement with fewer rounds, or none, is marked.</p>\n";
    o += made_block(sets, notes);
    int rounds = 1;
    // Taken over all sets before the first section, since the note above them and both tables in
    // each must agree on it.
    for (const set_result &set : sets) rounds = std::max(rounds, set.rounds);
    o += about_figures(notes, rounds);
    for (const set_result &set : sets) {
        o += "<section class=\"set\">\n<h2>Trace set: " + html_text(set.name) + "</h2>\n";
        o += summary_table(set, rounds);
        // The note names the set's own round count, which can be lower than the page's: with sets
        // of 3 and 5 rounds, the first one says 3.
        if (set.short_rounds)
            o += "<p class=\"note\">Some measurements have fewer than " + std::to_string(set.rounds) +
                 " rounds: their figures are of the rounds that ran.</p>\n";
        // Collected before the heading is written, so that a set in which each row ended ok has no
        // empty list of failures.
        std::string failures;
        for (const result_row &r : set.rows)
            if (r.verdict != verdict::ok) failures += failure_items(r);
        if (!failures.empty())
            o += "<h3>Failed, crashed and timed-out runs</h3>\n<ul class=\"failures\">\n" + failures + "</ul>\n";
        o += "<h3>Throughput per trace</h3>\n<div class=\"scroll\">" + throughput_chart(set, true) + "</div>\n";
        o += "<h3>Utilization per trace</h3>\n<div class=\"scroll\">" + utilization_chart(set, true) + "</div>\n";
        o += per_trace_table(set, rounds);
        o += latency_section(set);
        // Like the latency section before it, this returns an empty string when no trace has the
        // data, so it can be appended without a test.
        o += heap_plots(set);
        o += render_soak_html(set);
        o += render_scaling_html(set);
        o += "</section>\n";
    }
    // Stands outside the loop because it covers the whole earlier run rather than one trace set.
    o += diff_section(notes);
    return o + "</body>\n</html>\n";
}

}  // namespace compare
