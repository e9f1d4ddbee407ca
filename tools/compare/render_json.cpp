// The results as JSON ("allocrun-compare results 2"), and the figures of
// such a file read back as the baseline of a later run.
#include "tools/compare/render.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tools/compare/render_common.h"

namespace compare {

namespace {

using json = nlohmann::ordered_json;

json number_or_null(double v) { return measured(v) ? json(v) : json(nullptr); }

json range_json(const stat_range &r) {
    return json{{"median", number_or_null(r.median)}, {"min", number_or_null(r.lo)}, {"max", number_or_null(r.hi)},
                {"n", r.n}};
}

stat_range range_from(const json &j) {
    stat_range r;
    if (!j.is_object()) return r;
    auto get = [&](const char *k) { return j.contains(k) && j[k].is_number() ? j[k].get<double>() : NAN; };
    r.median = get("median");
    r.lo = get("min");
    r.hi = get("max");
    r.n = j.contains("n") && j["n"].is_number_integer() ? j["n"].get<int>() : 0;
    return r;
}

}  // namespace

std::string render_json(const std::vector<set_result> &sets, const report_notes &notes) {
    json doc;
    doc["format"] = "allocrun-compare results 2";
    doc["parallel_timing_runs"] = notes.parallel;
    json jsets = json::array();
    for (const set_result &set : sets) {
        json jrows = json::array();
        for (const result_row &r : set.rows) {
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

std::string read_baseline(const std::string &text, std::vector<baseline_entry> &out) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("trace_sets") || !doc["trace_sets"].is_array())
        return "not a JSON file of allocrun-compare's results";
    for (const json &set : doc["trace_sets"]) {
        if (!set.is_object() || !set.contains("results") || !set["results"].is_array()) continue;
        std::string name = set.value("name", "");
        for (const json &r : set["results"]) {
            if (!r.is_object() || r.value("status", "") != "ok") continue;
            std::string who = r.value("allocator", "");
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

}  // namespace compare
