// The results as JSON ("allocrun-compare results 3"): every round of every
// measurement, with what the report notes, so that results_json.cpp can
// rebuild any report from it.
#include "tools/compare/render.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tools/compare/latency.h"
#include "tools/compare/json_fields.h"
#include "tools/compare/render_common.h"
#include "tools/compare/scaling.h"

namespace compare {

namespace {

using json = nlohmann::ordered_json;

// Writes the results as a tree of sets, allocators, traces and rounds, filling each inner array
// before it is put into its parent, because the json values are copied in. The ordered json type
// keeps keys in the order they are added, so the file's layout follows the code. Figures that may
// be missing go through number_or_null and are written as null. Heap curves, latency and soak data
// come from a trace's first round, and their keys are left out when there is nothing to write.
json number_or_null(double v) { return measured(v) ? json(v) : json(nullptr); }

// Each of the three figures turns to null on its own, while n is written as it stands.
json range_json(const stat_range &r) {
    return json{{"median", number_or_null(r.median)},
                {"min", number_or_null(r.lo)},
                {"max", number_or_null(r.hi)},
                {"n", r.n}};
}

}  // namespace

std::string render_json(const std::vector<set_result> &sets, const report_notes &notes) {
    json doc;
    doc["format"] = "allocrun-compare results 3";
    // A braced list made only of pairs that start with a string becomes a JSON object. A single
    // entry of another shape would turn the whole list into an array, here and in the lists below.
    doc["made"] = json{{"when", notes.made.when},     {"version", notes.made.version}, {"cpu", notes.made.cpu},
                       {"kernel", notes.made.kernel}, {"host", notes.made.host},       {"cores", notes.made.cores}};
    doc["command"] = notes.command;
    doc["parallel_timing_runs"] = notes.parallel;
    doc["parallel_how"] = notes.parallel_how;
    // Null means the run finished; any text is the reason it did not.
    doc["incomplete"] = notes.incomplete.empty() ? json(nullptr) : json(notes.incomplete);
    json jsets = json::array();
    for (const set_result &set : sets) {
        json jrows = json::array();
        for (const result_row &r : set.rows) {
            // A row that failed writes its aggregate figures as null, so that a reader cannot take
            // partial sums for results. The status, the detail, the two flags and the heap
            // capacity are written either way.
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
                    {"too_fast", r.too_fast},
                    {"heap_capacity", number_or_null(r.capacity)},
                    {"util_range", range_json(ok ? r.util_range : stat_range{})},
                    {"kops_range", range_json(ok ? r.kops_range : stat_range{})},
                    {"vs_libc_range", range_json(ok ? r.vs_libc : stat_range{})}};
            json jt = json::array();
            for (const trace_result &t : r.per_trace) {
                // Every round is kept, failed ones included, with its own status, detail and
                // figures, since the medians and ranges alone could not be worked out again.
                json rounds = json::array();
                for (const trace_sample &s : t.rounds)
                    rounds.push_back(json{{"round", s.round},
                                          {"status", verdict_name(s.verdict)},
                                          {"detail", s.detail},
                                          {"util_percent", number_or_null(s.util_percent)},
                                          {"ops", number_or_null(s.ops)},
                                          {"secs", number_or_null(s.secs)},
                                          {"kops", number_or_null(s.kops)},
                                          {"too_fast", s.too_fast},
                                          {"heap_capacity", number_or_null(s.capacity)}});
                // The curve is an array of bare triples in the order op, heap, live. With no keys
                // to tell them apart, that order is part of the format.
                json heap = json::array();
                if (!t.rounds.empty())
                    for (const heap_point &p : t.rounds.front().heap)
                        heap.push_back(json::array({p.op, p.heap, p.live}));
                // Unlike the row's, these figures are not blanked by the verdict. The medians
                // appear twice, once on their own and once inside their range.
                json one{{"trace", t.trace},
                         {"file", t.file},
                         {"path", t.path},
                         {"status", verdict_name(t.verdict)},
                         {"detail", t.detail},
                         {"util_percent", number_or_null(t.util.median)},
                         {"kops", number_or_null(t.kops.median)},
                         {"vs_libc", number_or_null(t.vs_libc.median)},
                         {"within_noise", t.noise},
                         {"too_fast", t.too_fast},
                         {"util_range", range_json(t.util)},
                         {"kops_range", range_json(t.kops)},
                         {"vs_libc_range", range_json(t.vs_libc)},
                         {"rounds", rounds}};
                // A missing key, not an empty array, says that no curve was recorded.
                if (!heap.empty()) one["heap"] = heap;
                if (!t.rounds.empty() && !t.rounds.front().latency.empty())
                    one["latency"] = latency_json(t.rounds.front().latency);
                if (!t.rounds.empty() && !t.rounds.front().soak.empty()) one["soak"] = soak_json(t.rounds.front().soak);
                jt.push_back(one);
            }
            jr["traces"] = jt;
            jrows.push_back(jr);
        }
        json jset{{"name", set.name}, {"rounds", set.rounds}, {"results", jrows}};
        // Scaling belongs to the set as a whole, so it sits beside the results and not under an
        // allocator.
        if (!set.scaling.empty()) jset["scaling"] = scaling_json(set.scaling);
        jsets.push_back(jset);
    }
    // Attached only now that the loop is done: sets pushed into jsets later would not reach the
    // copy in doc.
    doc["trace_sets"] = jsets;
    // Indents by one space per level. The strings have to be valid UTF-8, as dump throws on others
    // by default.
    return doc.dump(1) + "\n";
}

}  // namespace compare
