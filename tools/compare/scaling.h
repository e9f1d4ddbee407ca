// Scaling runs (--threads 1,2,4,8): each baseline allocator that runs
// through allocrun-malloc (the C library's and the preloaded ones) runs the
// set once per thread count N with ALLOCRUN_THREADS=N (N copies of each
// trace replayed at once, one replay thread per thread of a copy), pinned
// to N of the cores this process may use.  The programs' simulated heaps
// are single-threaded: they have no curve.  Here: the counts parsed and held
// to the cores, the runs, and the curves' table, CSV rows, JSON and chart.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/compare/options.h"
#include "tools/compare/results.h"

namespace compare {

// The counts of a --threads list ("1,2,4,8": whole numbers from 1 to 1024,
// comma-separated), ascending without repeats; "" or what is wrong.
std::string parse_thread_counts(const std::string &text, std::vector<int> &counts);

// The counts held to the cores this process may use: a count above them
// lowered to their number (repeats dropped); *note says so, "" when none was.
std::vector<int> hold_thread_counts(const std::vector<int> &counts, int cores, std::string *note);

// The footprints of the traces summed, from allocrun-malloc's verbose
// footprint table in its standard output; NaN when there is no figure.
double footprint_of_report(const std::string &stdout_text);

// The curves of every set of results, run now (o.threads); a stop ends them.
void run_scaling(const options &o, std::vector<set_result> &results);

// Whether any set has a curve.
bool has_scaling(const std::vector<set_result> &sets);

// The table of a set's curves; "" when it has none.
std::string render_scaling_table(const set_result &set);

// The CSV: the header's two columns more, the empty cells a line of
// another kind has in them, and a set's lines of its curves, one per
// allocator and thread count (incomplete: the report's incomplete cell;
// between: the empty cells of the columns between it and the two).
std::string scaling_csv_header();
std::string scaling_csv_empty();
std::string scaling_csv_rows(const set_result &set, const std::string &incomplete, const std::string &between);

nlohmann::ordered_json scaling_json(const std::vector<scaling_curve> &curves);
// The curves of a set's JSON (as scaling_json writes them under "scaling");
// none when it has none.
std::vector<scaling_curve> scaling_from_json(const nlohmann::ordered_json &set);

// The page's section of a set: the table and two charts, throughput and
// footprint against threads, a line per allocator; "" when it has none.
std::string render_scaling_html(const set_result &set);

}  // namespace compare
