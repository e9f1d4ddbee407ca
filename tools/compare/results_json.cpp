// A results JSON read back: its figures as the baseline of a later run, each
// value checked (the file may come from anywhere), and the whole of it to
// rebuild every report from (--from).
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/compare/json_fields.h"
#include "tools/compare/render.h"
#include "tools/compare/render_common.h"
#include "tools/compare/scaling.h"

namespace compare {

namespace {

using json = nlohmann::ordered_json;

// The largest figures that can be true: a utilization in percent (a
// page-counted footprint can fall below the live bytes, so above 100%), and
// thousands of operations per second.
constexpr double max_util_percent = 1e6, max_kops = 1e12;

// Tests that the document is an object with a string "format" before reading it, since indexing a
// const json by a missing key is undefined. Formats 2 and 3 both pass here, which is enough for
// read_baseline(); read_results() narrows it to 3.
bool known_format(const json &doc) {
    if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_string()) return false;
    std::string f = doc["format"].get<std::string>();
    return f == "allocrun-compare results 2" || f == "allocrun-compare results 3";
}

// Six significant digits, for error messages only: 1e12 prints as 1e+12, 101.25 as it stands.
std::string figure(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A range as written by range_json, checked: "" or what is wrong.
std::string range_from(const json &j, double max, stat_range &r) {
    // Clears the caller's range first, so a null leaves NaN figures and n 0, which is the valid
    // form of "not measured".
    r = {};
    if (j.is_null()) return "";
    if (!j.is_object()) return "not a range (median, min, max, n)";
    double *slots[] = {&r.median, &r.lo, &r.hi};
    const char *keys[] = {"median", "min", "max"};
    for (int i = 0; i < 3; i++) {
        // A missing or null figure stays NaN for now; whether it may be absent depends on n and is
        // decided below.
        if (!j.contains(keys[i]) || j[keys[i]].is_null()) continue;
        if (!j[keys[i]].is_number()) return std::string(keys[i]) + " is not a number";
        double v = j[keys[i]].get<double>();
        // Zero and max itself pass. With max_util_percent, 250 is accepted while -1 and 2000000
        // are refused by name.
        if (!std::isfinite(v) || v < 0 || v > max) return std::string(keys[i]) + " " + figure(v) + " is impossible";
        *slots[i] = v;
    }
    if (j.contains("n") && !j["n"].is_null()) {
        // The upper bound is tested as a long long, so the narrowing to int below cannot overflow.
        if (!j["n"].is_number_integer() || j["n"].get<long long>() < 0 || j["n"].get<long long>() > 1000000)
            return "n is not a count of rounds";
        r.n = j["n"].get<int>();
    }
    bool any = measured(r.median) || measured(r.lo) || measured(r.hi);
    // This check and the next tie n to the figures: n 0 goes with none of the three, a positive n
    // with all of them. The order checks that follow therefore never meet a half-filled range.
    if (any && r.n == 0) return "figures of no rounds";
    if (r.n > 0 && !(measured(r.median) && measured(r.lo) && measured(r.hi))) return "rounds without their figures";
    if (measured(r.lo) && measured(r.hi) && r.lo > r.hi) return "min " + figure(r.lo) + " above max " + figure(r.hi);
    if (measured(r.median) && (r.median < r.lo || r.median > r.hi))
        return "median " + figure(r.median) + " outside min-max " + figure(r.lo) + "-" + figure(r.hi);
    // The median already lies between min and max, so equal ends make all three the same. An n of
    // 1 with min 5 and max 6 is refused.
    if (r.n == 1 && r.lo != r.hi) return "one round with two figures";
    return "";
}

// Returns "" on success, else what is wrong, worded for the caller to put the place in front; out
// is written only on success.
std::string string_in(const json &j, const char *key, std::string &out) {
    if (!j.contains(key) || !j[key].is_string()) return std::string(key) + " is not a string";
    out = j[key].get<std::string>();
    return "";
}

// Anything other than the two baseline words, an absent role included, reads as a program.
role role_from_results_text(const std::string &s) {
    return s == "baseline" ? role::libc : s == "preloaded" ? role::preloaded : role::program;
}

}  // namespace

// Returns "" or the first fault with its place, such as
// "trace_sets[0].results[2].traces[1].kops_range: n is not a count of rounds". Entries found
// before the fault stay in out, so a caller must not use out after an error.
std::string read_baseline(const std::string &text, std::vector<baseline_entry> &out) {
    // With exceptions turned off, a syntax error yields a discarded value, tested next.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return "not JSON: not a results file of allocrun-compare (--json)";
    if (!known_format(doc))
        return "not a results file of allocrun-compare (--json): its format is not \"allocrun-compare results 2\" or 3";
    if (!doc.contains("trace_sets") || !doc["trace_sets"].is_array()) return "no trace_sets";
    const json &sets = doc["trace_sets"];
    for (size_t si = 0; si < sets.size(); si++) {
        const json &set = sets[si];
        std::string where = "trace_sets[" + std::to_string(si) + "]";
        std::string name;
        if (!set.is_object() || !set.contains("results") || !set["results"].is_array())
            return where + ": not a trace set with results";
        if (std::string e = string_in(set, "name", name); !e.empty()) return where + ": " + e;
        const json &rows = set["results"];
        for (size_t ri = 0; ri < rows.size(); ri++) {
            const json &r = rows[ri];
            std::string at = where + ".results[" + std::to_string(ri) + "]", who, status, role_text;
            if (!r.is_object()) return at + ": not an allocator's results";
            for (auto [key, slot] : {std::pair<const char *, std::string *>{"allocator", &who}, {"status", &status}})
                if (std::string e = string_in(r, key, *slot); !e.empty()) return at + ": " + e;
            bool program = r.contains("role") && r["role"] == "program";
            // Serves both a row's totals, with an empty file name, and each single trace. An
            // absent range defaults to null, which range_from() takes as unmeasured, so the entry
            // is still added with NaN figures; a range that breaks a rule adds nothing.
            auto entry = [&](const json &j, const std::string &file, const std::string &place) -> std::string {
                baseline_entry e{name, who, file, {}, {}, program};
                if (std::string w = range_from(j.value("util_range", json()), max_util_percent, e.util); !w.empty())
                    return place + ".util_range: " + w;
                if (std::string w = range_from(j.value("kops_range", json()), max_kops, e.kops); !w.empty())
                    return place + ".kops_range: " + w;
                out.push_back(e);
                return "";
            };
            // A row that is not ok gives no baseline, and its traces are passed over with it, even
            // those that were ok themselves.
            if (status != "ok") continue;
            if (std::string w = entry(r, "", at); !w.empty()) return w;
            if (!r.contains("traces")) continue;
            if (!r["traces"].is_array()) return at + ".traces: not a list";
            const json &traces = r["traces"];
            for (size_t ti = 0; ti < traces.size(); ti++) {
                const json &t = traces[ti];
                std::string place = at + ".traces[" + std::to_string(ti) + "]", file, tstatus;
                if (!t.is_object()) return place + ": not a trace's results";
                if (std::string e = string_in(t, "file", file); !e.empty()) return place + ": " + e;
                if (std::string e = string_in(t, "status", tstatus); !e.empty()) return place + ": " + e;
                if (tstatus != "ok") continue;
                if (std::string w = entry(t, file, place); !w.empty()) return w;
            }
        }
    }
    return "";
}

// Rebuilds the sets from their rounds, appending to sets. An error found late returns with notes
// and earlier sets already filled in, so the outputs count only when the result is "".
std::string read_results(const std::string &text, std::vector<set_result> &sets, report_notes &notes) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !known_format(doc) || doc["format"] != "allocrun-compare results 3")
        return "not a results file of allocrun-compare (--json) of format \"allocrun-compare results 3\"";
    // The figures are checked as a baseline's are.
    std::vector<baseline_entry> figures;
    // The entries are thrown away; the call is made for its checks. After it, trace_sets is a list
    // of objects, each with a results list of objects, which the loops below rely on without
    // testing again.
    if (std::string why = read_baseline(text, figures); !why.empty()) return why;
    if (doc.contains("made") && doc["made"].is_object()) {
        const json &m = doc["made"];
        notes.made.when = m.value("when", "");
        notes.made.version = m.value("version", "");
        notes.made.cpu = m.value("cpu", "");
        notes.made.kernel = m.value("kernel", "");
        notes.made.host = m.value("host", "");
        notes.made.cores = m.value("cores", 0);
    }
    notes.command = doc.value("command", "");
    notes.parallel = doc.contains("parallel_timing_runs") && doc["parallel_timing_runs"].is_number_integer()
                         ? doc["parallel_timing_runs"].get<int>()
                         : 0;
    notes.parallel_how = doc.value("parallel_how", "");
    notes.incomplete =
        doc.contains("incomplete") && doc["incomplete"].is_string() ? doc["incomplete"].get<std::string>() : "";
    for (const json &js : doc["trace_sets"]) {
        set_result set;
        set.name = js.value("name", "");
        for (const json &jr : js["results"]) {
            result_row row;
            row.allocator = jr.value("allocator", "");
            row.role = role_from_results_text(jr.value("role", ""));
            row.program = jr.value("program", "");
            row.preload = jr.contains("preload") && jr["preload"].is_string() ? jr["preload"].get<std::string>() : "";
            // For a row with traces, an "ok" or "not run" status is judged anew by aggregate(),
            // while a failure read here stands. Without traces the status is kept.
            row.verdict = verdict_from(jr.value("status", ""));
            row.detail = jr.value("detail", "");
            if (jr.contains("traces") && jr["traces"].is_array())
                for (const json &jt : jr["traces"]) {
                    // Tested again because read_baseline() does not look into the traces of rows
                    // that are not ok.
                    if (!jt.is_object()) continue;
                    trace_result t;
                    t.trace = jt.value("trace", 0);
                    t.file = jt.value("file", "");
                    t.path = jt.value("path", "");
                    if (jt.contains("rounds") && jt["rounds"].is_array())
                        for (const json &jx : jt["rounds"]) {
                            if (!jx.is_object()) continue;
                            trace_sample x;
                            x.round = jx.value("round", 0);
                            // aggregate() takes the highest round plus one as the set's round
                            // count and loops over that many for the totals: a round of 7 means 8
                            // rounds. The bound keeps one bad number from inflating that loop or
                            // overflowing the sum.
                            if (x.round < 0 || x.round > 100000) return "trace " + t.file + ": an impossible round";
                            x.verdict = verdict_from(jx.value("status", ""));
                            x.detail = jx.value("detail", "");
                            x.util_percent = number_in(jx, "util_percent");
                            x.ops = number_in(jx, "ops");
                            x.secs = number_in(jx, "secs");
                            x.kops = number_in(jx, "kops");
                            x.too_fast = jx.value("too_fast", false);
                            x.capacity = number_in(jx, "heap_capacity");
                            t.rounds.push_back(x);
                        }
                    // Heap points, latency and soak figures are stored per trace in the file but
                    // belong to a sample, so they go to the first round listed, and a trace with
                    // no rounds has nowhere to hold them. Points that are not three numbers
                    // (operation, heap, live) are dropped silently.
                    if (!t.rounds.empty() && jt.contains("heap") && jt["heap"].is_array())
                        for (const json &p : jt["heap"])
                            if (p.is_array() && p.size() == 3 && p[0].is_number() && p[1].is_number() &&
                                p[2].is_number())
                                t.rounds.front().heap.push_back(
                                    {p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
                    if (!t.rounds.empty() && jt.contains("latency"))
                        t.rounds.front().latency = latency_from_json(jt["latency"]);
                    if (!t.rounds.empty()) t.rounds.front().soak = soak_from_json(jt);
                    // A trace without rounds is kept too: aggregate() marks it not run, and
                    // compare_with_libc() pairs traces by their position in the row.
                    row.per_trace.push_back(t);
                }
            set.rows.push_back(row);
        }
        // Runs once all rows are in, because ratios need the C library's row wherever it stands.
        // Totals, medians and ratios are derived afresh from the rounds; the ranges stored in the
        // file were only checked.
        aggregate(set);
        set.scaling = scaling_from_json(js);
        sets.push_back(set);
    }
    return "";
}

}  // namespace compare
