// Long runs (--soak K): each checked allocator (the programs, and the
// baselines through allocrun-malloc) replays every trace K times back to
// back in its first round, without a fresh start (ALLOCRUN_SOAK=K), and
// writes the footprint and peak live bytes of each round
// (ALLOCRUN_SOAK_FILE).  Here: that file read back, the rounds summed per
// allocator, and their table, CSV cells and page section.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/compare/results.h"

namespace compare {

// The rounds of the file a program wrote, by its trace number; a round that
// failed ends its trace's list.
std::map<int, std::vector<soak_point>> read_soak_file(const std::string &path);

// A row's round of the long run over every trace of it: the footprints
// summed, the utilization the mean of each trace's peak live bytes over its
// footprint, in percent.
struct soak_total {
    double footprint = 0, util_percent = 0;
};
// The rounds that every trace of the row has (none where a trace has none).
std::vector<soak_total> soak_totals(const result_row &r);

// Whether any row has a long run.
bool has_soak(const set_result &set);
bool has_soak(const std::vector<set_result> &sets);

// The table of the rounds per allocator: at most 10 rounds shown (the first,
// the last, and evenly between), "" when no row has a long run.
std::string render_soak_table(const set_result &set);

// The CSV's two cells of a trace's or a row's rounds, each after a comma: the
// footprints in bytes and the utilizations in percent, each list separated by spaces.
std::string soak_csv_fields(const std::vector<soak_point> &rounds);
std::string soak_csv_fields(const std::vector<soak_total> &rounds);

// The page's section of a set: the table and a line per allocator of its
// footprint over the rounds; "" when no row has a long run.
std::string render_soak_html(const set_result &set);

}  // namespace compare
