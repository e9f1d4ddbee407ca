// The pieces the forms of the results share; render_common.h says what each does.
#include "tools/compare/render_common.h"

#include <cmath>
#include <cstdio>

namespace compare {

// The format must take exactly one double. A result longer than 63 characters is cut there, since
// snprintf stays within the buffer and ends the string.
std::string format(const char *fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

bool measured(double v) { return std::isfinite(v); }

std::string shown(const char *fmt, double v, const char *none) { return measured(v) ? format(fmt, v) : none; }

// The finite test comes first because a NaN compares false with 0.01 and would reach the format.
// Without the middle case 0.004 would read "0.00x"; zero takes that case too.
std::string ratio_text(double v) { return !measured(v) ? "-" : v < 0.01 ? "<0.01x" : format("%.2fx", v); }

// One round has no spread, so it gives no range. With "%.0f", 71.6 and 74.2 give "72-74".
std::string range_text(const stat_range &r, const char *fmt) {
    if (r.n < 2 || !measured(r.lo) || !measured(r.hi)) return "";
    return format(fmt, r.lo) + "-" + format(fmt, r.hi);
}

std::string shown_name(const result_row &r) {
    switch (r.role) {
    case role::libc: return r.allocator + " (baseline)";
    case role::preloaded: return r.allocator + " (preloaded)";
    case role::program: return r.allocator;
    }
    return r.allocator;
}

const char *role_name(role r) {
    switch (r) {
    case role::program: return "program";
    case role::libc: return "baseline";
    case role::preloaded: return "preloaded";
    }
    return "?";
}

// The bytes are read as unsigned so that those of UTF-8 characters, 0x80 and up, pass the test
// against 0x20; as negative chars they would be dropped. Of the control characters below 0x20 the
// tab alone is kept, so line breaks vanish and the text runs on.
std::string xml_text(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c >= 0x20 || c == '\t') out += static_cast<char>(c);
        }
    }
    return out;
}

std::string pad(const std::string &s, size_t width, bool left) {
    if (s.size() >= width) return s;
    std::string fill(width - s.size(), ' ');
    return left ? fill + s : s + fill;
}

std::string chart_number(double v) { return format("%.1f", v); }

// The verdict is tested first, so a failed row shows "-" even if it holds a utilization.
std::string util_text(const result_row &r) {
    if (r.verdict != verdict::ok) return "-";
    return measured(r.util_percent) ? format("%.0f%%", r.util_percent) : "not measured";
}

// The noise mark goes only on a ratio that exists; a bare "-" stays unmarked.
std::string vs_text(const stat_range &v, bool noise) {
    std::string t = ratio_text(v.median);
    return t == "-" ? t : t + (noise ? "~" : "");
}

// Utilization is already a percentage, so its change is a difference: 70 to 73 gives "+3 points".
// Throughput changes relative to the old figure: 5000 to 4760 gives "-4.8%". An old throughput of
// zero gives "-" instead of a division by zero.
std::string diff_change(const stat_range &o, const stat_range &n, bool percent_points) {
    if (!measured(o.median) || !measured(n.median)) return "-";
    if (percent_points) return format("%+.0f", n.median - o.median) + " points";
    return o.median > 0 ? format("%+.1f%%", (n.median / o.median - 1) * 100) : "-";
}

std::string diff_change_text(const stat_range &o, const stat_range &n, bool percent_points, change c) {
    std::string t = diff_change(o, n, percent_points);
    return t == "-" || c == change::none ? t : t + " " + change_text(c);
}

const char *diff_presence_text(diff_line::presence p) {
    switch (p) {
    case diff_line::presence::new_row: return "new since the baseline";
    case diff_line::presence::gone: return "gone since the baseline (not in this run)";
    case diff_line::presence::failed_now: return "failed in this run, ok in the baseline";
    case diff_line::presence::both: return "";
    }
    return "";
}

// The extern declaration in the header gives this const array external linkage. An index into it
// must stay below 10.
const char *const chart_palette[10] = {"#3b6ea8", "#d9822b", "#4f9a5b", "#b03a48", "#7b5ea7",
                                       "#2a9d9a", "#a67c00", "#d45d9e", "#5c5c5c", "#8fb339"};

std::string line_chart_frame(const char *cls, double w, double h, const std::string &title, const std::string &heading,
                             double left, double top, double pw, double ph, double most, std::string (*label)(double)) {
    // SVG's y grows downwards, so 0 lies at top + ph and most at top. With top 20, ph 200 and most
    // 80, the value 20 lies at 170. The caller must pass a most above zero, as it is the divisor.
    auto py = [&](double v) { return top + ph - v / most * ph; };
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"";
    o += cls;
    o += "\" viewBox=\"0 0 " + chart_number(w) + " " + chart_number(h) +
         "\" style=\"width:100%;height:auto;max-width:760px;display:block\" font-family=\"sans-serif\" "
         "font-size=\"11\" role=\"img\">\n<title>" +
         xml_text(title) + "</title>\n<text x=\"4\" y=\"14\" font-weight=\"bold\">" + xml_text(heading) + "</text>\n";
    // With most at 80 the lines stand at 0, 20, 40, 60 and 80. Each label ends 4 units left of the
    // plot and sits 4 units lower, to centre its text on the line.
    for (int i = 0; i <= 4; i++) {
        double v = most * i / 4;
        o += "<line x1=\"" + chart_number(left) + "\" y1=\"" + chart_number(py(v)) + "\" x2=\"" +
             chart_number(left + pw) + "\" y2=\"" + chart_number(py(v)) + "\" stroke=\"#e6e6e6\"/>\n<text x=\"" +
             chart_number(left - 4) + "\" y=\"" + chart_number(py(v) + 4) + "\" text-anchor=\"end\">" +
             xml_text(label(v)) + "</text>\n";
    }
    // Drawn after the gridlines, because it lies on the one for zero and has to cover it.
    o += "<line class=\"axis\" x1=\"" + chart_number(left) + "\" y1=\"" + chart_number(top + ph) + "\" x2=\"" +
         chart_number(left + pw) + "\" y2=\"" + chart_number(top + ph) + "\" stroke=\"#333\"/>\n";
    // The svg element is still open here: the caller adds the curves and the closing tag.
    return o;
}

}  // namespace compare
