// The comparison written out: a readable table per trace set, CSV, JSON and
// an SVG chart, all from the same results.
#pragma once

#include <string>
#include <vector>

#include "tools/compare/results.h"

namespace compare {

std::string render_table(const set_result &set);
std::string render_csv(const std::vector<set_result> &sets);
std::string render_json(const std::vector<set_result> &sets);
std::string render_svg(const std::vector<set_result> &sets);

}  // namespace compare
