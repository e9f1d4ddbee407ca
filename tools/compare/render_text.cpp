// The tables on standard output: one per trace set, one per trace on
// request, and the diff against an earlier run, in columns padded to fit.
#include "tools/compare/render.h"

#include <algorithm>
#include <string>

#include "tools/compare/render_common.h"

namespace compare {

namespace {

// Text as wide as the column or wider is returned whole, not cut. The test also keeps the unsigned
// subtraction from wrapping round to a huge count. Width is counted in bytes.
std::string pad_right(const std::string &s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Puts the blanks in front, which lines up figures at their last digit.
std::string pad_left(const std::string &s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// True as soon as the totals of one allocator or any single trace is marked as noise; render_table
// uses it to decide whether to explain the "~" mark.
bool any_noise(const set_result &set) {
    for (const result_row &r : set.rows) {
        if (r.noise) return true;
        for (const trace_result &t : r.per_trace)
            if (t.noise) return true;
    }
    return false;
}

// Searches totals and traces in the same way, for the note about replays too fast to time.
bool any_too_fast(const set_result &set) {
    for (const result_row &r : set.rows) {
        if (r.too_fast) return true;
        for (const trace_result &t : r.per_trace)
            if (t.too_fast) return true;
    }
    return false;
}

}  // namespace

std::string render_table(const set_result &set) {
    // The length of the heading "allocator", so the column never gets narrower than its title.
    size_t name_width = 9;
    for (const result_row &r : set.rows) name_width = std::max(name_width, shown_name(r).size());
    bool spread = set.rounds > 1;
    size_t range_w = 11;
    for (const result_row &r : set.rows) range_w = std::max(range_w, range_text(r.kops_range, "%.0f").size());
    std::string out = "Trace set: " + set.name + "\n";
    // The blanks in this heading are counted by hand to match the padding of the rows: two between
    // columns, then 12 for util, 8 for Kops/s, 5 for index, 7 for vs libc and 8 for geo mean. A
    // change to one side needs the same change to the other.
    out += pad_right("allocator", name_width) + "          util    Kops/s  " +
           (spread ? pad_right("Kops range", range_w) + "  " : "") + "index  vs libc  geo mean  status\n";
    for (const result_row &r : set.rows) {
        // A failed row shows dashes for its throughput, index and ratios, and its detail as the
        // status.
        bool ok = r.verdict == verdict::ok;
        std::string kops = ok ? r.too_fast ? "too fast" : shown("%.0f", r.kops, "-") : "-",
                    index = ok ? shown("%.0f", r.index, "-") : "-";
        std::string rel = ok ? vs_text(r.vs_libc, r.noise) : "-", geo = ok ? ratio_text(r.geomean) : "-";
        std::string status = ok ? "ok" : r.detail;
        // The status comes last and is not padded, so a long failure detail cannot push other
        // columns out of line.
        out += pad_right(shown_name(r), name_width) + "  " + pad_left(util_text(r), 12) + "  " + pad_left(kops, 8) +
               "  " + (spread ? pad_right(ok ? range_text(r.kops_range, "%.0f") : "", range_w) + "  " : "") +
               pad_left(index, 5) + "  " + pad_left(rel, 7) + "  " + pad_left(geo, 8) + "  " + status + "\n";
    }
    if (spread)
        out +=
            "Median of " + std::string(set.short_rounds ? "up to " : "") + std::to_string(set.rounds) +
            " rounds, range min-max" +
            (any_noise(set) ? "; ~: the throughput range overlaps libc malloc's, the difference is within noise" : "") +
            ".\n";
    // Stands outside the test for several rounds, as does the next note, so both can also appear
    // under a table without a range column.
    if (set.short_rounds) out += "Some measurements have fewer rounds: the report is incomplete.\n";
    if (any_too_fast(set)) out += "too fast: timed at 0 s, too fast to measure; no throughput figure.\n";
    return out;
}

std::string render_trace_table(const set_result &set) {
    // The starting widths are those of the headings "trace", "allocator" and "Kops range"; the
    // loop only widens them.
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
    for_each_trace_row(set, [&](const result_row &r, const trace_result &t) {
        bool ok = t.verdict == verdict::ok;
        // A failed trace gets dashes and its detail. One timed at 0 s has the verdict ok and a
        // utilization, but the words "too fast" in place of its Kops/s.
        out += pad_right(t.file, file_w) + "  " + pad_right(shown_name(r), name_w) + "  " +
               pad_left(ok ? shown("%.0f%%", t.util.median, "-") : "-", 5) + "  " +
               pad_left(ok ? t.too_fast ? "too fast" : shown("%.0f", t.kops.median, "-") : "-", 8) + "  " +
               (spread ? pad_right(ok ? range_text(t.kops, "%.0f") : "", range_w) + "  " : "") +
               pad_left(ok ? vs_text(t.vs_libc, t.noise) : "-", 7) + "  " + (ok ? "ok" : t.detail) + "\n";
    });
    return out;
}

std::string render_diff(const std::vector<diff_line> &diff, const std::string &baseline) {
    std::string out = "Against " + baseline + ":\n";
    // Without any lines the heading and the closing rule are dropped, and one sentence says why
    // there is no table.
    if (diff.empty()) return out + "no allocator and trace in either run\n";
    size_t name_w = 9, file_w = 5;
    for (const diff_line &d : diff) {
        name_w = std::max(name_w, d.allocator.size());
        // A line with an empty file name holds an allocator's totals and is printed as "total",
        // which takes 5 characters.
        file_w = std::max(file_w, d.file.empty() ? 5 : d.file.size());
    }
    out += pad_right("allocator", name_w) + "  " + pad_right("trace", file_w) +
           "  util old->new  change          Kops/s old->new  change\n";
    for (const diff_line &d : diff) {
        // Old and new are joined before padding, so the arrow is part of the column's text: 85 and
        // 90 give "85%->90%". A missing side is meant to show as "-".
        std::string u = shown("%.0f%%", d.old_util.median, "-") + "->" + shown("%.0f%%", d.new_util.median, "-");
        std::string k = shown("%.0f", d.old_kops.median, "-") + "->" + shown("%.0f", d.new_kops.median, "-");
        std::string line =
            pad_right(d.allocator, name_w) + "  " + pad_right(d.file.empty() ? "total" : d.file, file_w) + "  ";
        // With only one run to go by there is no change to work out, so the text for the kind of
        // presence replaces all the figures.
        if (d.where != diff_line::presence::both) {
            out += line + diff_presence_text(d.where) + "\n";
            continue;
        }
        // The widths 13, 14 and 15 match the blanks in the heading above. The last change is left
        // unpadded because nothing follows it.
        out += line + pad_left(u, 13) + "  " + pad_right(diff_change_text(d.old_util, d.new_util, true, d.util), 14) +
               "  " + pad_left(k, 15) + "  " + diff_change_text(d.old_kops, d.new_kops, false, d.kops) + "\n";
    }
    return out + diff_rule + "\n";
}

}  // namespace compare
