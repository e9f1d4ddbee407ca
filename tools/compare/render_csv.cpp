// The results as CSV: a line per trace and allocator, then its totals.
#include "tools/compare/render.h"

#include <cmath>
#include <string>

#include "tools/compare/latency.h"
#include "tools/compare/render_common.h"
#include "tools/compare/scaling.h"
#include "tools/compare/soak.h"

namespace compare {

namespace {

// A field is quoted only when a comma, quote or line break in it would split the row. Quotes
// inside are doubled: a,"b" becomes "a,""b""".
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The capacity of a trace's runs: the same in every round, else none.
double trace_capacity(const trace_result &t) {
    // Stays NAN for a trace without rounds, which prints as an empty field.
    double c = NAN;
    for (size_t i = 0; i < t.rounds.size(); i++) {
        // Rounds of 100, 100 and 120 give NAN rather than one of the values. A NAN in a later
        // round does too, as it equals nothing.
        if (i == 0) c = t.rounds[i].capacity;
        else if (!(t.rounds[i].capacity == c)) return NAN;
    }
    return c;
}

}  // namespace

std::string render_csv(const std::vector<set_result> &sets, const report_notes &notes) {
    // Escaped once here, then repeated on every row, the scaling rows included.
    const std::string incomplete = csv_field(notes.incomplete);
    // The rows below write their fields by position, so a column added or moved here must change
    // in the trace rows and in the totals alike. Optional columns follow in a fixed order:
    // latency, soak, scaling.
    std::string out =
        "trace_set,trace,file,allocator,role,program,preload,status,detail,rounds,util_percent,util_min,"
        "util_max,kops,kops_min,kops_max,index,vs_libc,vs_libc_min,vs_libc_max,geomean_vs_libc,"
        "within_noise,heap_capacity,too_fast,incomplete";
    // The latency columns only where a profile was measured, so that a
    // report without one keeps its columns.
    const bool latency = has_latency(sets);
    out += latency ? latency_csv_header() : "";
    // A long run (--soak) adds its rounds: footprints in bytes, utilizations in percent.
    const bool soak = has_soak(sets);
    out += soak ? ",soak_footprint_bytes,soak_util_percent" : "";
    // Scaling runs (--threads) add a line per allocator and thread count, and
    // its two columns.
    const bool scaling = has_scaling(sets);
    // The scaling columns come last, and the header line ends here with or without them.
    out += scaling ? scaling_csv_header() + "\n" : "\n";
    // Fills the scaling columns on the trace and total rows, which have no thread count of their
    // own.
    const std::string more = scaling ? scaling_csv_empty() : "";
    for (const set_result &set : sets)
        for (const result_row &r : set.rows) {
            // The four fields that the allocator's trace rows and its total have in common, with
            // the comma that leads on to the status.
            std::string who = csv_field(r.allocator) + "," + role_name(r.role) + "," + csv_field(r.program) + "," +
                              csv_field(r.preload) + ",";
            for (const trace_result &t : r.per_trace) {
                // A trace that is not ok passes NAN for its figures, which shown turns into empty
                // fields, so the later columns keep their places.
                bool ok = t.verdict == verdict::ok;
                // The two double commas leave index and geomean_vs_libc empty, as only the total
                // has them. Latency and soak figures come from the first round alone, not from a
                // median. A trace without rounds passes an empty profile or list instead, because
                // front() on an empty vector is undefined.
                out +=
                    csv_field(set.name) + "," + std::to_string(t.trace) + "," + csv_field(t.file) + "," + who +
                    verdict_name(t.verdict) + "," + csv_field(t.detail) + "," + std::to_string(t.rounds.size()) + "," +
                    shown("%.0f", ok ? t.util.median : NAN, "") + "," + shown("%.0f", ok ? t.util.lo : NAN, "") + "," +
                    shown("%.0f", ok ? t.util.hi : NAN, "") + "," + shown("%.0f", ok ? t.kops.median : NAN, "") + "," +
                    shown("%.0f", ok ? t.kops.lo : NAN, "") + "," + shown("%.0f", ok ? t.kops.hi : NAN, "") + ",," +
                    shown("%.3f", ok ? t.vs_libc.median : NAN, "") + "," + shown("%.3f", ok ? t.vs_libc.lo : NAN, "") +
                    "," + shown("%.3f", ok ? t.vs_libc.hi : NAN, "") + ",," + (t.noise ? "yes" : "") + "," +
                    shown("%.0f", trace_capacity(t), "") + "," + (t.too_fast ? "yes" : "") + "," + incomplete +
                    (latency ? latency_csv_fields(t.rounds.empty() ? latency_profile{} : t.rounds.front().latency)
                             : "") +
                    (soak ? soak_csv_fields(t.rounds.empty() ? std::vector<soak_point>{} : t.rounds.front().soak)
                          : "") +
                    more + "\n";
            }
            bool ok = r.verdict == verdict::ok;
            // The word "total" stands in the trace column and the file is empty, which tells this
            // row from the trace rows. The utilization range is written only when the utilization
            // itself was measured, so a row without one shows no stray bounds. The capacity does
            // not depend on the verdict. Latency is given per trace only, so an empty profile
            // holds its columns here, while soak has totals of its own.
            out += csv_field(set.name) + ",total,," + who + verdict_name(r.verdict) + "," + csv_field(r.detail) + "," +
                   std::to_string(set.rounds) + "," + shown("%.0f", ok ? r.util_percent : NAN, "") + "," +
                   shown("%.0f", ok && measured(r.util_percent) ? r.util_range.lo : NAN, "") + "," +
                   shown("%.0f", ok && measured(r.util_percent) ? r.util_range.hi : NAN, "") + "," +
                   shown("%.0f", ok ? r.kops : NAN, "") + "," + shown("%.0f", ok ? r.kops_range.lo : NAN, "") + "," +
                   shown("%.0f", ok ? r.kops_range.hi : NAN, "") + "," + shown("%.0f", ok ? r.index : NAN, "") + "," +
                   shown("%.3f", ok ? r.vs_libc.median : NAN, "") + "," + shown("%.3f", ok ? r.vs_libc.lo : NAN, "") +
                   "," + shown("%.3f", ok ? r.vs_libc.hi : NAN, "") + "," + shown("%.3f", ok ? r.geomean : NAN, "") +
                   "," + (r.noise ? "yes" : "") + "," + shown("%.0f", r.capacity, "") + "," +
                   (r.too_fast ? "yes" : "") + "," + incomplete + (latency ? latency_csv_fields({}) : "") +
                   (soak ? soak_csv_fields(soak_totals(r)) : "") + more + "\n";
        }
    // The scaling rows follow the rows of all sets. They are handed the latency and soak fillers
    // because those columns lie between the common ones and the scaling columns.
    for (const set_result &set : sets)
        out += scaling_csv_rows(set, incomplete,
                                (latency ? latency_csv_fields({}) : "") +
                                    (soak ? soak_csv_fields(std::vector<soak_total>{}) : ""));
    return out;
}

}  // namespace compare
