// Scaling runs (scaling.h): the thread counts, the runs per allocator and
// count, and the curves in every form.
#include "tools/compare/scaling.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "tools/compare/child_run.h"
#include "tools/compare/files.h"
#include "tools/compare/json_fields.h"
#include "tools/compare/render_common.h"
#include "tools/compare/stop.h"

namespace compare {

namespace {

using json = nlohmann::ordered_json;

// Measures how the C library's and the preloaded allocators fare as the thread count grows, and
// shows the curves as text, CSV, JSON and HTML with SVG charts. The thread list is parsed, sorted
// and held to the available cores; run_scaling then runs the real-malloc program on each trace at
// each count and adds curves to results that already hold their rows. The renderers read only
// those curves, so curves loaded back from JSON can be shown the same way. Points must stay in
// ascending thread order, as the first one is the base of the speedups. A figure that wasn't
// measured is NAN inside and a dash, an empty cell or null outside.
constexpr int most_threads = 1024;  // ALLOCRUN_THREADS's limit

// The first n of the cores this process may use.
std::vector<int> first_cores(int n) {
    // Core numbers needn't be consecutive: with cores 2, 3 and 6 allowed, n = 2 gives 2 and 3. The
    // list is shorter than n when the mask is, and empty when the mask can't be read.
    std::vector<int> out;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE && static_cast<int>(out.size()) < n; c++)
        if (CPU_ISSET(c, &mine)) out.push_back(c);
    return out;
}

std::string scaling_bytes_text(double b) {
    if (!measured(b)) return "-";
    // A unit is used only from ten of it upwards, which keeps enough digits in small figures: 5
    // MiB shows as 5120 KiB, 10 MiB as 10.0 MiB.
    if (b >= 10.0 * 1024 * 1024 * 1024) return format("%.1f GiB", b / (1024.0 * 1024 * 1024));
    if (b >= 10.0 * 1024 * 1024) return format("%.1f MiB", b / (1024 * 1024));
    return format("%.0f KiB", b / 1024);
}

// A point's throughput against the same allocator's at the fewest threads.
double speedup(const scaling_curve &c, const scaling_point &p) {
    if (c.points.empty() || p.verdict != verdict::ok) return NAN;
    // The front is the fewest threads only because the counts were sorted. With 500 Kops there and
    // 1500 at this point the result is 3. If the first point failed, the whole curve has no
    // speedups.
    const scaling_point &first = c.points.front();
    // Written as a negation so that NAN is turned away along with zero.
    if (first.verdict != verdict::ok || !(first.kops > 0)) return NAN;
    return p.kops / first.kops;
}

std::string point_text(const scaling_point &p) { return p.verdict == verdict::ok ? "" : p.detail; }

const char *const scaling_heading =
    "Scaling: each trace replayed as N copies at once, one replay thread per thread of a copy, pinned to N cores; "
    "throughput over the whole replay and the footprints summed over the traces (the programs' simulated heaps are "
    "single-threaded: no curve)";

}  // namespace

// Returns "" when the list is good and otherwise the text of the complaint; counts may then hold
// the items read before the bad one, so it is usable only after "".
std::string parse_thread_counts(const std::string &text, std::vector<int> &counts) {
    counts.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(item.c_str(), &end, 10);
        // strtol alone would take leading blanks and a sign, hence the test of the first
        // character. errno catches numbers too large for a long, and *end catches trailing text as
        // in "4x".
        if (item.empty() || !(item[0] >= '0' && item[0] <= '9') || errno != 0 || *end != '\0' || n < 1 ||
            n > most_threads)
            return "\"" + item + "\" is not a thread count (1 to " + std::to_string(most_threads) + ")";
        counts.push_back(static_cast<int>(n));
    }
    // getline yields no item after a final comma, so "1,2," would otherwise pass. The emptiness
    // test comes first because back() must not be called on an empty string.
    if (counts.empty() || text.back() == ',') return "a list of thread counts such as 1,2,4,8";
    // Later steps need ascending counts without repeats: "8,2,2,1" becomes 1, 2, 8.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return "";
}

// Expects ascending counts. With 1, 2, 4, 8 on 3 cores the result is 1, 2, 3 and the note names
// 4,8 as lowered.
std::vector<int> hold_thread_counts(const std::vector<int> &counts, int cores, std::string *note) {
    std::vector<int> out;
    std::string lowered;
    for (int n : counts) {
        if (n > cores) lowered += (lowered.empty() ? "" : ",") + std::to_string(n);
        int held = std::min(n, cores);
        // Lowered counts all equal cores and come last, so comparing with the last one kept is
        // enough to drop repeats.
        if (out.empty() || out.back() != held) out.push_back(held);
    }
    *note = lowered.empty()
                ? ""
                : "--threads " + lowered + " lowered to " + std::to_string(cores) + ": this process may use " +
                      std::to_string(cores) + (cores == 1 ? " core" : " cores") +
                      " (its affinity mask), and each copy's replay takes one";
    return out;
}

// Skips to the table's heading, passes over the column titles and adds up the third number of each
// row. The first line that isn't such a row ends the table, so later tables in the report aren't
// added in. NAN means no row was found, as distinct from a sum of 0.
double footprint_of_report(const std::string &stdout_text) {
    std::istringstream in(stdout_text);
    std::string line;
    bool table = false, any = false;
    double sum = 0;
    while (std::getline(in, line)) {
        if (!table) {
            table = line.rfind("Footprint (resident bytes", 0) == 0;
            continue;
        }
        if (line.rfind("trace", 0) == 0) continue;
        int trace = 0;
        long long peak = 0, footprint = 0;
        if (std::sscanf(line.c_str(), "%d %lld %lld", &trace, &peak, &footprint) != 3) break;
        sum += static_cast<double>(footprint);
        any = true;
    }
    return any ? sum : NAN;
}

void run_scaling(const options &o, std::vector<set_result> &results) {
    if (o.threads.empty() || o.malloc_program.empty()) return;
    // results and o.sets are matched by place, so the results must have been built from these same
    // sets in the same order.
    for (size_t s = 0; s < results.size() && s < o.sets.size(); s++) {
        const trace_set &set = o.sets[s];
        set_result &res = results[s];
        for (const result_row &row : res.rows) {
            // Only allocators measured through the real-malloc program have a curve; the programs'
            // own allocators are passed over.
            if (row.role == role::program || row.program != o.malloc_program) continue;
            scaling_curve curve{row.allocator, row.role, row.preload, {}};
            for (int n : o.threads) {
                // Leaving here drops the curve under way, as it is added to the result only after
                // its last count. Curves finished earlier stay.
                if (stop_signal() != 0) return;
                scaling_point p;
                p.threads = n;
                double ops = 0, secs = 0, footprint = 0, wall = 0;
                // A set without files still gets one run, over the program's default list.
                size_t runs = set.files.empty() ? 1 : set.files.size();
                for (size_t f = 0; f < runs && p.verdict != verdict::failed; f++) {
                    child_request request;
                    request.program = o.malloc_program;
                    // No -l here: the program goes through its full checked run, which is why
                    // judge_mm_run reads the report below.
                    request.args = {"-v", "-g"};
                    if (!set.dir.empty()) request.args.insert(request.args.end(), {"-t", set.dir});
                    if (!set.files.empty()) {
                        request.workdir = dir_of(set.files[f]);
                        request.args.insert(request.args.end(), {"-f", base_of(set.files[f])});
                    }
                    request.preload = row.preload;
                    request.env.push_back("ALLOCRUN_THREADS=" + std::to_string(n));
                    // As many cores as copies, so that the replays needn't share one;
                    // hold_thread_counts is what brings the counts down to the cores there are.
                    request.cpus = first_cores(n);
                    request.timeout_secs = o.timeout;
                    // The footprint table is read from the full output further down, so the text
                    // has to be kept.
                    request.keep_stdout = true;
                    // Runs go one at a time and straight to run_child, so they don't enter the
                    // counts of runs_so_far.
                    child_outcome outcome = run_child(request);
                    if (outcome.interrupted) return;
                    wall += outcome.wall_secs;
                    result_row judged;
                    judged.role = row.role;
                    judge_mm_run(judged, outcome, o.timeout);
                    // One failed trace fails the whole point and the rest are skipped. A sum over
                    // fewer traces could not be compared with the other counts.
                    if (judged.verdict != verdict::ok) {
                        p.verdict = judged.verdict;
                        p.detail = judged.detail;
                        break;
                    }
                    p.verdict = verdict::ok;
                    for (const trace_row &t : judged.traces) {
                        // Operations and seconds are summed apart so that long traces weigh more:
                        // 1,000,000 in 0.5 s and 3,000,000 in 1.5 s make 4,000,000 in 2 s, or 2000
                        // Kops.
                        ops += t.ops;
                        secs += t.secs;
                    }
                    double fp = footprint_of_report(outcome.stdout_text);
                    // One NAN would turn the whole sum into NAN, so a report without the table
                    // adds nothing.
                    if (measured(fp)) footprint += fp;
                }
                if (p.verdict == verdict::ok) {
                    p.kops = secs > 0 ? ops / secs / 1000 : NAN;
                    p.footprint = footprint;
                }
                std::fprintf(stderr, "[scaling] %s, %d %s: %s (%.1f s)\n", row.allocator.c_str(), n,
                             n == 1 ? "thread" : "threads", p.verdict == verdict::ok ? "ok" : p.detail.c_str(), wall);
                // Failed points are kept too, so the tables can show the reason at that thread
                // count.
                curve.points.push_back(p);
            }
            res.scaling.push_back(curve);
        }
    }
}

bool has_scaling(const std::vector<set_result> &sets) {
    return std::any_of(sets.begin(), sets.end(), [](const set_result &s) { return !s.scaling.empty(); });
}

std::string render_scaling_table(const set_result &set) {
    if (set.scaling.empty()) return "";
    // Nine is the width of the heading "allocator"; longer names widen the column.
    size_t name_w = 9;
    for (const scaling_curve &c : set.scaling) name_w = std::max(name_w, c.allocator.size());
    std::string out = std::string(scaling_heading) + ":\n" + pad("allocator", name_w, false) +
                      "  threads         Kops  vs fewest    footprint\n";
    for (const scaling_curve &c : set.scaling)
        for (const scaling_point &p : c.points) {
            bool ok = p.verdict == verdict::ok;
            // The widths 7, 11, 9 and 11 match the spacing of the heading line above, so the two
            // change together. A failed point shows dashes and its reason after the last column.
            out += pad(c.allocator, name_w, false) + "  " + pad(std::to_string(p.threads), 7, true) + "  " +
                   pad(ok ? shown("%.0f", p.kops, "-") : "-", 11, true) + "  " +
                   pad(ok ? shown("%.2fx", speedup(c, p), "-") : "-", 9, true) + "  " +
                   pad(ok ? scaling_bytes_text(p.footprint) : "-", 11, true) + (ok ? "" : "  " + p.detail) + "\n";
        }
    return out;
}

std::string scaling_csv_header() { return ",threads,footprint_bytes"; }
// Lines that aren't scaling rows add these two empty cells, which keeps the number of columns the
// same as under scaling_csv_header.
std::string scaling_csv_empty() { return ",,"; }

std::string scaling_csv_rows(const set_result &set, const std::string &incomplete, const std::string &between) {
    auto field = [](const std::string &s) {
        // Only text holding a comma, a quote or a line break is quoted, with inner quotes doubled:
        // a "b" becomes "a ""b""".
        if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
        std::string q = "\"";
        for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out;
    for (const scaling_curve &c : set.scaling)
        for (const scaling_point &p : c.points) {
            bool ok = p.verdict == verdict::ok;
            // The columns of a totals line: kops, and vs_libc holding the
            // throughput against the fewest threads'.
            std::vector<std::string> cells{field(set.name),
                                           "scaling",
                                           "",
                                           field(c.allocator),
                                           role_name(c.role),
                                           "",
                                           field(c.preload),
                                           verdict_name(p.verdict),
                                           field(point_text(p)),
                                           "1",
                                           "",
                                           "",
                                           "",  // util_percent, util_min, util_max
                                           shown("%.0f", ok ? p.kops : NAN, ""),
                                           "",
                                           "",
                                           "",  // kops, kops_min, kops_max, index
                                           shown("%.3f", speedup(c, p), ""),
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           incomplete};
            // The cells are matched to the header by position alone, so a column added to the
            // totals line needs its cell in the list above too.
            std::string line;
            for (size_t i = 0; i < cells.size(); i++) line += (i ? "," : "") + cells[i];
            // between is put in as it comes, so it must bring its own leading comma. Passing NAN
            // for a failed point leaves its cells empty.
            out += line + between + "," + std::to_string(p.threads) + "," + shown("%.0f", ok ? p.footprint : NAN, "") +
                   "\n";
        }
    return out;
}

// JSON has no NAN, so a figure that is missing or belongs to a failed point is written as null;
// the status beside it tells which.
json scaling_json(const std::vector<scaling_curve> &curves) {
    json out = json::array();
    for (const scaling_curve &c : curves) {
        json points = json::array();
        for (const scaling_point &p : c.points) {
            bool ok = p.verdict == verdict::ok;
            points.push_back(
                json{{"threads", p.threads},
                     {"status", verdict_name(p.verdict)},
                     {"detail", p.detail},
                     {"kops", ok && measured(p.kops) ? json(p.kops) : json(nullptr)},
                     {"footprint_bytes", ok && measured(p.footprint) ? json(p.footprint) : json(nullptr)}});
        }
        out.push_back(json{{"allocator", c.allocator},
                           {"role", role_name(c.role)},
                           {"preload", c.preload.empty() ? json(nullptr) : json(c.preload)},
                           {"points", points}});
    }
    return out;
}

// Takes input that may be incomplete: a set without a list of curves gives none, and an entry that
// isn't an object is passed over while the rest are still read.
std::vector<scaling_curve> scaling_from_json(const json &set) {
    std::vector<scaling_curve> out;
    if (!set.contains("scaling") || !set["scaling"].is_array()) return out;
    for (const json &jc : set["scaling"]) {
        if (!jc.is_object()) continue;
        scaling_curve c;
        c.allocator = jc.value("allocator", "");
        // Programs have no curves, so whatever isn't "preloaded" is taken as the C library.
        c.role = jc.value("role", "") == "preloaded" ? role::preloaded : role::libc;
        c.preload = jc.contains("preload") && jc["preload"].is_string() ? jc["preload"].get<std::string>() : "";
        if (jc.contains("points") && jc["points"].is_array())
            for (const json &jp : jc["points"]) {
                if (!jp.is_object() || !jp.contains("threads") || !jp["threads"].is_number_integer()) continue;
                scaling_point p;
                p.threads = jp["threads"].get<int>();
                // The same range as parse_thread_counts. It also bounds what curve_chart uses for
                // its axis, whose search starts from these limits.
                if (p.threads < 1 || p.threads > most_threads) continue;
                p.verdict = verdict_from(jp.value("status", ""));
                p.detail = jp.value("detail", "");
                p.kops = number_in(jp, "kops");
                p.footprint = number_in(jp, "footprint_bytes");
                // An ok point with no usable throughput keeps its place and shows as unmeasured,
                // instead of being dropped from the curve.
                if (p.verdict == verdict::ok && !(measured(p.kops) && p.kops >= 0)) p.kops = NAN;
                if (!(measured(p.footprint) && p.footprint >= 0)) p.footprint = NAN;
                c.points.push_back(p);
            }
        out.push_back(c);
    }
    return out;
}

namespace {

// One chart: a figure of every point against its thread count, a line per
// allocator (the x axis linear from the fewest threads to the most).
std::string curve_chart(const set_result &set, const char *title, double (*figure)(const scaling_point &),
                        std::string (*label)(double)) {
    // Starts from the wrong ends so that the first point sets both. With no points at all lo is
    // still above hi, which the test after the loop evens out.
    int lo = most_threads, hi = 1;
    double most = 0;
    for (const scaling_curve &c : set.scaling)
        for (const scaling_point &p : c.points) {
            lo = std::min(lo, p.threads);
            hi = std::max(hi, p.threads);
            if (p.verdict == verdict::ok && measured(figure(p))) most = std::max(most, figure(p));
        }
    if (lo > hi) lo = hi;
    // py divides by most, so a chart with nothing above zero is scaled to 1.
    if (!(most > 0)) most = 1;
    constexpr double w = 640, left = 80, right = 12, top = 28, ph = 200, bottom = 40;
    // Each allocator adds a 16-unit legend line below the plot: two make the height 28 + 200 + 40
    // + 32 = 300. The plot is 640 - 80 - 12 = 548 wide.
    double legend = 16.0 * static_cast<double>(set.scaling.size()), h = top + ph + bottom + legend,
           pw = w - left - right;
    // With counts from 1 to 8, the point for 4 lies 3/7 of the way across, at about 315. A single
    // count would divide by zero, so it goes to the middle, at 354.
    auto px = [&](int t) { return left + (hi > lo ? static_cast<double>(t - lo) / (hi - lo) : 0.5) * pw; };
    // SVG's y grows downwards, so the largest value lands at 28, the top, and zero at 228.
    auto py = [&](double v) { return top + ph - v / most * ph; };
    std::string o = line_chart_frame("scaling-chart", w, h, set.name + ": " + title,
                                     std::string(title) + ": " + set.name, left, top, pw, ph, most, label);
    std::vector<int> ticks;
    for (const scaling_curve &c : set.scaling)
        for (const scaling_point &p : c.points) ticks.push_back(p.threads);
    // Curves can have different counts; sorting and removing repeats puts one label under each
    // count used.
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    for (int t : ticks)
        o += "<text x=\"" + chart_number(px(t)) + "\" y=\"" + chart_number(top + ph + 14) +
             "\" text-anchor=\"middle\">" + std::to_string(t) + "</text>\n";
    o += "<text x=\"" + chart_number(left + pw / 2) + "\" y=\"" + chart_number(top + ph + 30) +
         "\" text-anchor=\"middle\">threads</text>\n";
    for (size_t i = 0; i < set.scaling.size(); i++) {
        const scaling_curve &c = set.scaling[i];
        // Colours repeat once there are more allocators than the palette holds.
        const char *colour = chart_palette[i % std::size(chart_palette)];
        std::string pts, dots;
        for (const scaling_point &p : c.points) {
            // A failed point gets no dot, and the line joins its neighbours directly.
            if (p.verdict != verdict::ok || !measured(figure(p))) continue;
            pts += chart_number(px(p.threads)) + "," + chart_number(py(figure(p))) + " ";
            dots += "<circle cx=\"" + chart_number(px(p.threads)) + "\" cy=\"" + chart_number(py(figure(p))) +
                    "\" r=\"3\" fill=\"" + colour + "\"><title>" +
                    xml_text(c.allocator + ", " + std::to_string(p.threads) + " threads: " + label(figure(p))) +
                    "</title></circle>\n";
        }
        // The dots come after the line so that they are drawn on top of it and their tooltips can
        // be reached.
        o += "<polyline class=\"scaling\" fill=\"none\" stroke=\"" + std::string(colour) +
             "\" stroke-width=\"2\" points=\"" + pts + "\"/>\n" + dots;
        double y = top + ph + bottom + 16.0 * static_cast<double>(i) + 4;
        o += "<line x1=\"" + chart_number(left) + "\" y1=\"" + chart_number(y) + "\" x2=\"" + chart_number(left + 24) +
             "\" y2=\"" + chart_number(y) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/><text x=\"" +
             chart_number(left + 30) + "\" y=\"" + chart_number(y + 4) + "\">" + xml_text(c.allocator) + "</text>\n";
    }
    return o + "</svg>\n";
}

// Plain functions, because curve_chart takes its figure and label as function pointers.
double kops_of(const scaling_point &p) { return p.kops; }
double footprint_of(const scaling_point &p) { return p.footprint; }
std::string kops_label(double v) { return format("%.0f Kops", v); }

}  // namespace

std::string render_scaling_html(const set_result &set) {
    if (set.scaling.empty()) return "";
    std::string o = "<h3>Scaling</h3>\n<p class=\"note\">" + xml_text(scaling_heading) + ".</p>\n";
    o += "<div class=\"scroll\"><table class=\"scaling\">\n<thead><tr><th>allocator</th><th>threads</th><th>Kops</th>"
         "<th>vs fewest</th><th>footprint</th></tr></thead>\n<tbody>\n";
    for (const scaling_curve &c : set.scaling)
        for (const scaling_point &p : c.points) {
            bool ok = p.verdict == verdict::ok;
            // There is no column for the reason, so a failed point's detail stands in the Kops
            // cell. It is escaped like the names, since it may hold characters that mean something
            // in HTML.
            o += "<tr><td>" + xml_text(c.allocator) + "</td><td>" + std::to_string(p.threads) + "</td><td>" +
                 (ok ? shown("%.0f", p.kops, "-") : xml_text(p.detail)) + "</td><td>" +
                 (ok ? shown("%.2fx", speedup(c, p), "-") : "-") + "</td><td>" +
                 (ok ? scaling_bytes_text(p.footprint) : "-") + "</td></tr>\n";
        }
    o += "</tbody></table></div>\n";
    // Two charts from the same points, as throughput and footprint have different units and
    // scales.
    o += curve_chart(set, "Throughput against threads", kops_of, kops_label);
    o += curve_chart(set, "Footprint against threads", footprint_of, scaling_bytes_text);
    return o;
}

}  // namespace compare
