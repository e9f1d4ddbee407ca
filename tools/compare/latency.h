// Latency profiles in allocrun-compare: what a program's latency pass wrote
// (ALLOCRUN_LATENCY, driver/latency.h) read back per trace, kept with the
// first round of each measurement, written to and read from the JSON, and
// shown as a table, CSV columns and a chart per trace.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace compare {

struct set_result;

// One kind of call's distribution, in nanoseconds.
struct latency_calls {
    std::string kind;  // malloc, realloc, free
    double count = 0, p50 = NAN, p90 = NAN, p99 = NAN, p999 = NAN, max = NAN;
};

// One of the slowest calls: its time, its trace line and the operation as
// the trace writes it ("a 7 512").
struct latency_slow {
    double ns = NAN;
    int line = 0;
    std::string op;
};

struct latency_profile {
    std::string clock;                 // "tsc" or "clock"
    double overhead_ns = NAN;          // a reading's cost, taken off every call
    double pass_secs = NAN;            // the whole pass
    std::vector<latency_calls> calls;  // the kinds of call the trace makes (count above 0)
    std::vector<latency_slow> slow;    // slowest first
    bool empty() const { return calls.empty(); }
};

// The profiles of a latency file's text, by trace number; lines of no
// profile are passed over.
std::map<int, latency_profile> parse_latency(const std::string &text);
std::map<int, latency_profile> read_latency_file(const std::string &path);

nlohmann::ordered_json latency_json(const latency_profile &p);
// A profile from its JSON (as latency_json writes it); an empty one when it
// is not that.
latency_profile latency_from_json(const nlohmann::ordered_json &j);

// Whether any measurement of the sets has a profile.
bool has_latency(const std::vector<set_result> &sets);

// The table of a set: per trace, allocator and kind of call the calls and
// percentiles, and the slowest call; "" when the set has no profile.
std::string render_latency_table(const set_result &set);

// The CSV's latency columns, each starting with a comma: the header's, and
// those of one trace's first-round profile (empty fields where it has none).
std::string latency_csv_header();
std::string latency_csv_fields(const latency_profile &p);

// The HTML's section of a set: for each trace, every allocator's
// distribution per kind of call on one logarithmic axis; "" when the set has
// no profile.
std::string latency_section(const set_result &set);

}  // namespace compare
