// Latency profiles read back (latency.h): the lines of a program's latency
// file, and the JSON form of a profile.
#include "tools/compare/latency.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/compare/json_fields.h"
#include "tools/compare/results.h"

namespace compare {

// Works as a small state machine: a "latency" line opens a profile, and the "calls" and "slow"
// lines after it go to the profile that now points at. The pointer stays good while other traces
// are added, because inserting into a std::map does not move its elements.
std::map<int, latency_profile> parse_latency(const std::string &text) {
    std::map<int, latency_profile> out;
    latency_profile *now = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "latency") {
            int trace = -1, ops = 0;
            latency_profile p;
            double per_tick = NAN;
            // A header with a field missing or unreadable, or with a negative trace number, closes
            // the current profile. Without the reset, the lines that follow it would be added to
            // the trace before.
            if (!(words >> trace >> ops >> p.clock >> per_tick >> p.overhead_ns >> p.pass_secs) || trace < 0) {
                now = nullptr;
                continue;
            }
            // A second header for the same trace number replaces the earlier profile, its calls
            // and slow lines included, since p starts out empty.
            now = &(out[trace] = p);
        } else if (tag == "calls" && now != nullptr) {
            latency_calls c;
            // A kind counted 0 times is dropped here, so empty() is true exactly when no usable
            // "calls" line was read.
            if (words >> c.kind >> c.count >> c.p50 >> c.p90 >> c.p99 >> c.p999 >> c.max && c.count > 0)
                now->calls.push_back(c);
        } else if (tag == "slow" && now != nullptr) {
            latency_slow s;
            if (words >> s.ns >> s.line) {
                std::string rest;
                std::getline(words >> std::ws, rest);
                s.op = rest;
                now->slow.push_back(s);
            }
        }
    }
    return out;
}

// A file that cannot be opened reads as empty text and gives an empty map, the same as a file
// without profiles; the caller gets no error.
std::map<int, latency_profile> read_latency_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return parse_latency(text.str());
}

namespace {

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so such a figure is written as null, which number_in turns back
// into NaN.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

// The keys written here are the ones latency_from_json looks up, so a key renamed in one must be
// renamed in the other.
json latency_json(const latency_profile &p) {
    json calls = json::array(), slow = json::array();
    for (const latency_calls &c : p.calls)
        calls.push_back(json{{"kind", c.kind},
                             {"count", c.count},
                             {"p50_ns", number_or_null(c.p50)},
                             {"p90_ns", number_or_null(c.p90)},
                             {"p99_ns", number_or_null(c.p99)},
                             {"p999_ns", number_or_null(c.p999)},
                             {"max_ns", number_or_null(c.max)}});
    for (const latency_slow &s : p.slow)
        slow.push_back(json{{"ns", number_or_null(s.ns)}, {"line", s.line}, {"op", s.op}});
    return json{{"clock", p.clock},
                {"overhead_ns", number_or_null(p.overhead_ns)},
                {"pass_secs", number_or_null(p.pass_secs)},
                {"calls", calls},
                {"slowest", slow}};
}

// Each field's type is checked before it is converted, because get throws on a wrong type. A
// missing or mistyped field takes its empty value, and the rest of the profile is still read.
latency_profile latency_from_json(const json &j) {
    latency_profile p;
    if (!j.is_object()) return p;
    p.clock = j.contains("clock") && j["clock"].is_string() ? j["clock"].get<std::string>() : "";
    p.overhead_ns = number_in(j, "overhead_ns");
    p.pass_secs = number_in(j, "pass_secs");
    if (j.contains("calls") && j["calls"].is_array())
        for (const json &c : j["calls"]) {
            if (!c.is_object() || !c.contains("kind") || !c["kind"].is_string()) continue;
            latency_calls k;
            k.kind = c["kind"].get<std::string>();
            k.count = number_in(c, "count");
            k.p50 = number_in(c, "p50_ns");
            k.p90 = number_in(c, "p90_ns");
            k.p99 = number_in(c, "p99_ns");
            k.p999 = number_in(c, "p999_ns");
            k.max = number_in(c, "max_ns");
            // The comparison is false for NaN too, so an entry without a numeric count is dropped
            // along with a zero one.
            if (k.count > 0) p.calls.push_back(k);
        }
    if (j.contains("slowest") && j["slowest"].is_array())
        for (const json &s : j["slowest"]) {
            if (!s.is_object()) continue;
            latency_slow x;
            x.ns = number_in(s, "ns");
            x.line = s.contains("line") && s["line"].is_number_integer() ? s["line"].get<int>() : 0;
            x.op = s.contains("op") && s["op"].is_string() ? s["op"].get<std::string>() : "";
            p.slow.push_back(x);
        }
    return p;
}

// Looks at the first round alone, since a profile is kept with no other; the test for empty rounds
// must come before front().
bool has_latency(const std::vector<set_result> &sets) {
    for (const set_result &set : sets)
        for (const result_row &r : set.rows)
            for (const trace_result &t : r.per_trace)
                if (!t.rounds.empty() && !t.rounds.front().latency.empty()) return true;
    return false;
}

}  // namespace compare
