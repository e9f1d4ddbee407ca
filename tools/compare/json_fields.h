// Fields of allocrun-compare's own JSON files as they are read back (a
// results file, an emitted job's result): a number, NaN where there is
// none, and a verdict by its name.
#pragma once

#include <cmath>
#include <string>
#include <vector>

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

// A long run's rounds (--soak) as the files hold them: [footprint, live]
// per round; read back, what is no such pair of numbers ends the list.
inline nlohmann::ordered_json soak_json(const std::vector<soak_point> &rounds) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const soak_point &p : rounds) out.push_back(nlohmann::ordered_json::array({p.footprint, p.live}));
    return out;
}

inline std::vector<soak_point> soak_from_json(const nlohmann::ordered_json &j) {
    std::vector<soak_point> out;
    if (!j.contains("soak") || !j["soak"].is_array()) return out;
    for (const nlohmann::ordered_json &p : j["soak"]) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) break;
        double footprint = p[0].get<double>(), live = p[1].get<double>();
        if (!std::isfinite(footprint) || footprint < 0 || !std::isfinite(live) || live < 0) break;
        out.push_back({footprint, live});
    }
    return out;
}

}  // namespace compare
