// Emitted jobs: the commands of a run written out for a scheduler (one per
// allocator, trace set and round), one such command run as a job writing its
// result file, and the result files read back for --merge.
#pragma once

#include <string>
#include <vector>

#include "tools/compare/options.h"
#include "tools/compare/runs.h"

namespace compare {

// One command per allocator, trace set and round into o.emit_jobs, each
// writing its result file into the folder beside it.
void emit_jobs(const options &o);

// An emitted job: one allocator over a set's traces in one round, its result
// written to o.job_result; 0 when every run was ok, else 1.
int run_job(const options &o);

// The result files of emitted jobs in dir, read back into sets and records.
void read_job_results(const std::string &dir, std::vector<std::string> &set_names,
                      std::vector<std::vector<entry>> &entries, std::vector<sample_record> &records);

}  // namespace compare
