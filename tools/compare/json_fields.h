// Fields of allocrun-compare's own JSON files as they are read back (a
// results file, an emitted job's result): a number, NaN where there is
// none, and a verdict by its name.
#pragma once

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/compare/results.h"

namespace compare {

inline double number_in(const nlohmann::ordered_json &j, const char *key) {
    return j.contains(key) && j[key].is_number() ? j[key].get<double>() : NAN;
}

inline verdict verdict_from(const std::string &s) {
    for (verdict v : {verdict::ok, verdict::failed, verdict::crashed, verdict::timed_out, verdict::not_run})
        if (s == verdict_name(v)) return v;
    return verdict::not_run;
}

}  // namespace compare
