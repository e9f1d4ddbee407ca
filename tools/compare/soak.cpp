// Long runs (soak.h): the rounds read back, summed and shown.
#include "tools/compare/soak.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tools/compare/render_common.h"

namespace compare {

// A file that cannot be opened gives an empty map, the same as a file with no rounds. Each line is
// tried as a trace header, then as a failure mark, then as a round; a line that fits none of these
// is skipped.
std::map<int, std::vector<soak_point>> read_soak_file(const std::string &path) {
    std::map<int, std::vector<soak_point>> rounds;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return rounds;
    char line[256];
    // Points into the map's current list; std::map keeps its elements in place when others are
    // added, so the pointer survives later insertions. While it is null, round lines are dropped
    // because no header has named their trace.
    std::vector<soak_point> *now = nullptr;
    bool over = false;  // a round failed: the trace's later lines are none of its rounds
    while (std::fgets(line, sizeof line, f)) {
        int trace = 0, ops = 0, asked = 0, round = 0;
        double footprint = 0, live = 0;
        if (std::sscanf(line, "soak %d %d %d", &trace, &ops, &asked) == 3) {
            now = &rounds[trace];
            // A second header for the same trace starts its list over, so rounds of two runs are
            // never mixed.
            now->clear();
            over = false;
        } else if (std::strncmp(line, "failed ", 7) == 0) {
            // Holds until the next header; rounds already stored for the trace are kept.
            over = true;
        } else if (now != nullptr && !over && std::sscanf(line, "%d %lf %lf", &round, &footprint, &live) == 3 &&
                   round == static_cast<int>(now->size()) + 1 && std::isfinite(footprint) && footprint >= 0 &&
                   std::isfinite(live) && live >= 0) {
            // Reached only if the round number continues the list from 1, so index k always holds
            // round k + 1. After rounds 1 and 2, a line numbered 4 is ignored, and so is 5, since
            // the list still waits for 3. Infinite, NaN and negative figures are refused here,
            // which lets the sums and charts go without such checks.
            now->push_back({footprint, live});
        }
    }
    std::fclose(f);
    return rounds;
}

// The row gets as many rounds as its shortest trace: with traces of 5 and 3 rounds, 3 totals. Each
// total therefore covers the same traces and the totals can be compared with each other.
std::vector<soak_total> soak_totals(const result_row &r) {
    size_t rounds = 0;
    bool first = true;
    for (const trace_result &t : r.per_trace) {
        // The long run is kept in the first measured round of a trace, so only front() is looked
        // at. A trace without rounds counts as 0 and empties the whole result.
        size_t n = t.rounds.empty() ? 0 : t.rounds.front().soak.size();
        rounds = first ? n : std::min(rounds, n);
        first = false;
    }
    std::vector<soak_total> totals(rounds);
    for (size_t k = 0; k < rounds; k++) {
        double util = 0;
        for (const trace_result &t : r.per_trace) {
            // front() is valid here: a trace without rounds would have made the count 0 and the
            // loop would not run. The same holds for the division by the number of traces below.
            const soak_point &p = t.rounds.front().soak[k];
            totals[k].footprint += p.footprint;
            util += p.footprint > 0 ? p.live / p.footprint : 0;
        }
        // A mean of ratios, so each trace weighs the same whatever its size. Footprints 100 and
        // 300 with live bytes 80 and 150 give 0.8 and 0.5, hence 65%, not 230/400 = 57.5%.
        totals[k].util_percent = 100 * util / static_cast<double>(r.per_trace.size());
    }
    return totals;
}

bool has_soak(const set_result &set) {
    for (const result_row &r : set.rows)
        for (const trace_result &t : r.per_trace)
            if (!t.rounds.empty() && !t.rounds.front().soak.empty()) return true;
    return false;
}

bool has_soak(const std::vector<set_result> &sets) {
    return std::any_of(sets.begin(), sets.end(), [](const set_result &s) { return has_soak(s); });
}

namespace {

// Appends word to a list of words separated by spaces.
void append_word(std::string &list, const std::string &word) {
    if (!list.empty()) list += ' ';
    list += word;
}

// The most rounds of any row.
size_t most_rounds(const set_result &set) {
    // Taken over single traces, so it can exceed the length of a row's soak_totals, which stops at
    // the shortest trace. Callers must check an index against the row's own totals.
    size_t n = 0;
    for (const result_row &r : set.rows)
        for (const trace_result &t : r.per_trace)
            if (!t.rounds.empty()) n = std::max(n, t.rounds.front().soak.size());
    return n;
}

// The rounds shown (from 0): all up to 10, else 10 from the first to the last.
std::vector<size_t> shown_rounds(size_t n) {
    std::vector<size_t> out;
    if (n <= 10) {
        for (size_t k = 0; k < n; k++) out.push_back(k);
        return out;
    }
    // Integer division spreads the picks: n = 20 gives 0, 2, 4, 6, 8, 10, 12, 14, 16, 19. With n
    // at least 11 the step is above 1, so no index repeats, and i = 9 lands exactly on n - 1.
    for (size_t i = 0; i < 10; i++) out.push_back(i * (n - 1) / 9);
    return out;
}

std::string soak_bytes_text(double b) {
    // The switch comes at 10 MiB, so 9 MiB is still shown as "9216 KiB".
    if (b >= 10 * 1024 * 1024) return format("%.1f MiB", b / (1024 * 1024));
    return format("%.0f KiB", b / 1024);
}

std::string cell(const soak_total &t) { return soak_bytes_text(t.footprint) + " " + format("%.0f%%", t.util_percent); }

// The growth from the first round to the last: "+12%", or "-" for fewer than two.
std::string growth(const std::vector<soak_total> &t) {
    // The negated comparison guards the division below against a first footprint of zero.
    if (t.size() < 2 || !(t.front().footprint > 0)) return "-";
    return format("%+.0f%%", 100 * (t.back().footprint / t.front().footprint - 1));
}

std::string soak_heading(size_t rounds) {
    return "Long run, " + std::to_string(rounds) +
           " rounds of each trace back to back without a fresh start: per round, the footprint summed over the "
           "traces (programs: the simulated heap) and the mean utilization";
}

}  // namespace

std::string render_soak_table(const set_result &set) {
    size_t n = most_rounds(set);
    if (n == 0) return "";
    std::vector<size_t> shown = shown_rounds(n);
    size_t name_w = 9;
    for (const result_row &r : set.rows) name_w = std::max(name_w, shown_name(r).size());
    constexpr size_t cell_w = 16;
    std::string out = soak_heading(n) + (shown.size() < n ? "; 10 of the rounds shown" : "") + ":\n";
    out += pad("allocator", name_w, false);
    for (size_t k : shown) out += "  " + pad("round " + std::to_string(k + 1), cell_w, true);
    out += "  growth\n";
    for (const result_row &r : set.rows) {
        std::vector<soak_total> t = soak_totals(r);
        out += pad(shown_name(r), name_w, false);
        // A row with fewer rounds than the longest trace gets "-" in the columns it lacks.
        for (size_t k : shown) out += "  " + pad(k < t.size() ? cell(t[k]) : "-", cell_w, true);
        out += "  " + pad(growth(t), 6, true) + "\n";
    }
    return out;
}

// Both lists get one entry per round, so their positions match; a zero footprint counts as 0%.
// Without rounds the result is ",,", which keeps the column count of the line.
std::string soak_csv_fields(const std::vector<soak_point> &rounds) {
    std::string bytes, util;
    for (const soak_point &p : rounds) {
        append_word(bytes, format("%.0f", p.footprint));
        append_word(util, format("%.0f", p.footprint > 0 ? 100 * p.live / p.footprint : 0));
    }
    return "," + bytes + "," + util;
}

std::string soak_csv_fields(const std::vector<soak_total> &rounds) {
    std::string bytes, util;
    for (const soak_total &t : rounds) {
        append_word(bytes, format("%.0f", t.footprint));
        append_word(util, format("%.0f", t.util_percent));
    }
    return "," + bytes + "," + util;
}

std::string render_soak_html(const set_result &set) {
    size_t n = most_rounds(set);
    if (n == 0) return "";
    std::vector<size_t> shown = shown_rounds(n);
    std::string o = "<h3>Long run</h3>\n<p class=\"note\">" + xml_text(soak_heading(n)) +
                    (shown.size() < n ? "; 10 of the rounds shown in the table" : "") + ".</p>\n";
    o += "<div class=\"scroll\"><table class=\"soak\">\n<thead><tr><th>allocator</th>";
    for (size_t k : shown) o += "<th>round " + std::to_string(k + 1) + "</th>";
    o += "<th>growth</th></tr></thead>\n<tbody>\n";
    std::vector<std::vector<soak_total>> totals;
    // Starts at 1 so that the scale in py never divides by zero when all footprints are 0.
    double most = 1;
    for (const result_row &r : set.rows) {
        // One entry per row, empty ones included, so that totals[i] belongs to set.rows[i] in the
        // chart loop.
        totals.push_back(soak_totals(r));
        o += "<tr><td>" + xml_text(shown_name(r)) + "</td>";
        for (size_t k : shown)
            o += "<td>" + (k < totals.back().size() ? xml_text(cell(totals.back()[k])) : "-") + "</td>";
        o += "<td>" + growth(totals.back()) + "</td></tr>\n";
        for (const soak_total &t : totals.back()) most = std::max(most, t.footprint);
    }
    o += "</tbody></table></div>\n";
    // The chart: the footprint of each round, a line per allocator (dashed
    // for the baselines), from 0 up.
    constexpr double w = 640, left = 70, right = 12, top = 28, ph = 220, bottom = 40;
    size_t lines = 0;
    for (const auto &t : totals) lines += t.empty() ? 0 : 1;
    double legend = 16.0 * static_cast<double>(lines), h = top + ph + bottom + legend, pw = w - left - right;
    // Spreads rounds over the plot width of 640 - 70 - 12 = 558: with n = 5, k = 2 falls at 70 +
    // 0.5 * 558 = 349. A single round sits in the middle, which also avoids dividing by n - 1 = 0.
    auto px = [&](size_t k) { return left + (n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.5) * pw; };
    // SVG's y grows downwards, so the largest footprint maps to the top edge and 0 to the bottom
    // one.
    auto py = [&](double b) { return top + ph - b / most * ph; };
    o += line_chart_frame("soak-chart", w, h, set.name + ": footprint per round of the long run",
                          "Footprint per round: " + set.name, left, top, pw, ph, most, soak_bytes_text);
    o += "<text x=\"" + chart_number(px(0)) + "\" y=\"" + chart_number(top + ph + 14) +
         "\" text-anchor=\"middle\">1</text><text x=\"" + chart_number(px(n - 1)) + "\" y=\"" +
         chart_number(top + ph + 14) + "\" text-anchor=\"middle\">" + std::to_string(n) + "</text><text x=\"" +
         chart_number(left + pw / 2) + "\" y=\"" + chart_number(top + ph + 30) +
         "\" text-anchor=\"middle\">round</text>\n";
    // Counts drawn lines only, so skipped rows leave no gap in the legend, while the colour
    // follows the row index i.
    size_t line = 0;
    for (size_t i = 0; i < set.rows.size(); i++) {
        if (totals[i].empty()) continue;
        const char *c = chart_palette[i % std::size(chart_palette)];
        bool baseline = set.rows[i].role != role::program;
        std::string pts;
        for (size_t k = 0; k < totals[i].size(); k++)
            pts += chart_number(px(k)) + "," + chart_number(py(totals[i][k].footprint)) + " ";
        // Begins with the quote that closes the stroke attribute and leaves its own value open;
        // the text appended after it supplies the closing quote in both places.
        std::string dash = baseline ? "\" stroke-dasharray=\"5 3" : "";
        o += "<polyline class=\"soak\" fill=\"none\" stroke=\"" + std::string(c) + dash +
             "\" stroke-width=\"2\" points=\"" + pts + "\"/>\n";
        double y = top + ph + bottom + 16.0 * static_cast<double>(line++) + 4;
        o += "<line x1=\"" + chart_number(left) + "\" y1=\"" + chart_number(y) + "\" x2=\"" + chart_number(left + 24) +
             "\" y2=\"" + chart_number(y) + "\" stroke=\"" + c + dash + "\" stroke-width=\"2\"/><text x=\"" +
             chart_number(left + 30) + "\" y=\"" + chart_number(y + 4) + "\">" + xml_text(shown_name(set.rows[i])) +
             "</text>\n";
    }
    return o + "</svg>\n";
}

}  // namespace compare
