// Text forms of the results.  Numbers print as the driver prints them (whole
// percentages, whole Kops, whole index points); the throughput relative to
// the C library's allocator is the one derived figure.
#include "tools/compare/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace compare {

namespace {

std::string format(const char *fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string pad_right(const std::string &s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string pad_left(const std::string &s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Only finite numbers are shown: a NaN (not measured) or an infinity (a
// division gone wrong) is never printed as a figure.
bool measured(double v) { return std::isfinite(v); }

// v in fmt, or `none` when it is not a finite number.
std::string shown(const char *fmt, double v, const char *none) { return measured(v) ? format(fmt, v) : none; }

// The C library's throughput in this set, or NaN when its run failed.
double libc_kops(const set_result &set) {
    for (const result_row &r : set.rows)
        if (r.role == role::libc && r.verdict == verdict::ok) return r.kops;
    return NAN;
}

double vs_libc(const result_row &r, double libc) {
    return r.verdict == verdict::ok && measured(r.kops) && measured(libc) && libc > 0 ? r.kops / libc : NAN;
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

std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string json_number(const char *fmt, double v) { return shown(fmt, v, "null"); }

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

}  // namespace

std::string render_table(const set_result &set) {
    size_t name_width = 9;
    for (const result_row &r : set.rows) name_width = std::max(name_width, shown_name(r).size());
    double libc = libc_kops(set);
    std::string out = "Trace set: " + set.name + "\n";
    out += pad_right("allocator", name_width) + "          util    Kops/s  index  vs libc  status\n";
    for (const result_row &r : set.rows) {
        std::string util, kops = "-", index = "-", rel = "-";
        if (r.verdict == verdict::ok) {
            util = measured(r.util_percent) ? format("%.0f%%", r.util_percent) : "not measured";
            kops = shown("%.0f", r.kops, "-");
            index = shown("%.0f", r.index, "-");
            double v = vs_libc(r, libc);
            if (measured(v)) rel = v < 0.01 ? "<0.01x" : format("%.2fx", v);
        } else {
            util = "-";
        }
        std::string status = r.verdict == verdict::ok ? "ok" : r.detail;
        out += pad_right(shown_name(r), name_width) + "  " + pad_left(util, 12) + "  " + pad_left(kops, 8) + "  " +
               pad_left(index, 5) + "  " + pad_left(rel, 7) + "  " + status + "\n";
    }
    return out;
}

std::string render_csv(const std::vector<set_result> &sets) {
    std::string out = "trace_set,allocator,role,program,preload,status,detail,util_percent,kops,index,vs_libc\n";
    for (const set_result &set : sets) {
        double libc = libc_kops(set);
        for (const result_row &r : set.rows) {
            bool ok = r.verdict == verdict::ok;
            out += csv_field(set.name) + "," + csv_field(r.allocator) + "," + role_name(r.role) + "," +
                   csv_field(r.program) + "," + csv_field(r.preload) + "," + verdict_name(r.verdict) + "," +
                   csv_field(r.detail) + "," + shown("%.0f", ok ? r.util_percent : NAN, "") + "," +
                   shown("%.0f", ok ? r.kops : NAN, "") + "," + shown("%.0f", ok ? r.index : NAN, "") + "," +
                   shown("%.3f", vs_libc(r, libc), "") + "\n";
        }
    }
    return out;
}

std::string render_json(const std::vector<set_result> &sets) {
    std::string out = "{\n  \"trace_sets\": [";
    for (size_t s = 0; s < sets.size(); s++) {
        const set_result &set = sets[s];
        double libc = libc_kops(set);
        out += s ? ",\n" : "\n";
        out += "    {\n      \"name\": " + json_string(set.name) + ",\n      \"results\": [";
        for (size_t i = 0; i < set.rows.size(); i++) {
            const result_row &r = set.rows[i];
            bool ok = r.verdict == verdict::ok;
            out += i ? ",\n" : "\n";
            out += "        {\"allocator\": " + json_string(r.allocator) + ", \"role\": \"" + role_name(r.role) +
                   "\", \"program\": " + json_string(r.program) +
                   ", \"preload\": " + (r.preload.empty() ? "null" : json_string(r.preload)) + ",\n";
            out += "         \"status\": \"" + std::string(verdict_name(r.verdict)) +
                   "\", \"detail\": " + json_string(r.detail) +
                   ", \"util_percent\": " + json_number("%.0f", ok ? r.util_percent : NAN) +
                   ", \"kops\": " + json_number("%.0f", ok ? r.kops : NAN) +
                   ", \"index\": " + json_number("%.0f", ok ? r.index : NAN) +
                   ", \"vs_libc\": " + json_number("%.3f", vs_libc(r, libc)) + ",\n";
            out += "         \"traces\": [";
            for (size_t t = 0; t < r.traces.size(); t++) {
                const trace_row &tr = r.traces[t];
                out += t ? ", " : "";
                out += "{\"trace\": " + std::to_string(tr.trace) + ", \"valid\": " + (tr.valid ? "true" : "false");
                if (tr.valid)
                    out += ", \"util_percent\": " + json_number("%.0f", r.role == role::program ? tr.util_percent : NAN) +
                           ", \"ops\": " + json_number("%.0f", tr.ops) + ", \"secs\": " + json_number("%.6f", tr.secs) +
                           ", \"kops\": " + json_number("%.0f", tr.kops);
                out += "}";
            }
            out += "]}";
        }
        out += "\n      ]\n    }";
    }
    out += "\n  ]\n}\n";
    return out;
}

// Per trace set, one line per allocator: a throughput bar (scaled to the
// fastest in the set) and a utilization bar (0 to 100%).
std::string render_svg(const std::vector<set_result> &sets) {
    constexpr int width = 960, row_h = 26, label_w = 260, bar_x1 = 280, bar_w1 = 320, bar_x2 = 680, bar_w2 = 200;
    int height = 20;
    for (const set_result &set : sets) height += 70 + row_h * static_cast<int>(set.rows.size());
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    int y = 20;
    for (const set_result &set : sets) {
        double max_kops = 0;
        for (const result_row &r : set.rows)
            if (r.verdict == verdict::ok && std::isfinite(r.kops)) max_kops = std::max(max_kops, r.kops);
        out += "<text x=\"10\" y=\"" + std::to_string(y + 16) + "\" font-size=\"16\" font-weight=\"bold\">Trace set: " +
               xml_text(set.name) + "</text>\n";
        out += "<text x=\"" + std::to_string(bar_x1) + "\" y=\"" + std::to_string(y + 40) +
               "\" font-weight=\"bold\">Throughput (Kops/s)</text>\n";
        out += "<text x=\"" + std::to_string(bar_x2) + "\" y=\"" + std::to_string(y + 40) +
               "\" font-weight=\"bold\">Utilization</text>\n";
        y += 50;
        for (const result_row &r : set.rows) {
            std::string ty = std::to_string(y + 17);
            out += "<text x=\"" + std::to_string(label_w) + "\" y=\"" + ty + "\" text-anchor=\"end\">" +
                   xml_text(shown_name(r)) + "</text>\n";
            if (r.verdict != verdict::ok) {
                out += "<text x=\"" + std::to_string(bar_x1) + "\" y=\"" + ty + "\" fill=\"#b00020\">" +
                       xml_text(r.detail) + "</text>\n";
                y += row_h;
                continue;
            }
            double frac = max_kops > 0 && measured(r.kops) ? r.kops / max_kops : 0;
            int w1 = static_cast<int>(frac * bar_w1 + 0.5);
            const char *colour = r.role == role::program ? "#3b6ea8" : "#8c8c8c";
            out += "<rect x=\"" + std::to_string(bar_x1) + "\" y=\"" + std::to_string(y + 4) + "\" width=\"" +
                   std::to_string(w1) + "\" height=\"18\" fill=\"" + colour + "\"/>\n";
            out += "<text x=\"" + std::to_string(bar_x1 + w1 + 6) + "\" y=\"" + ty + "\">" + shown("%.0f", r.kops, "-") +
                   "</text>\n";
            if (measured(r.util_percent)) {
                int w2 = static_cast<int>(std::clamp(r.util_percent, 0.0, 100.0) / 100 * bar_w2 + 0.5);
                out += "<rect x=\"" + std::to_string(bar_x2) + "\" y=\"" + std::to_string(y + 4) + "\" width=\"" +
                       std::to_string(w2) + "\" height=\"18\" fill=\"#4f9a5b\"/>\n";
                out += "<text x=\"" + std::to_string(bar_x2 + w2 + 6) + "\" y=\"" + ty + "\">" +
                       format("%.0f%%", r.util_percent) + "</text>\n";
            } else {
                out += "<text x=\"" + std::to_string(bar_x2) + "\" y=\"" + ty + "\" fill=\"#8c8c8c\">not measured</text>\n";
            }
            y += row_h;
        }
        y += 20;
    }
    out += "</svg>\n";
    return out;
}

}  // namespace compare
