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

// What a merge found besides the records: the jobs the list holds, every
// job result missing or inconsistent with its job (named, with what is
// wrong; its records are left out), and the most timing runs that ran at
// once on one machine, from the jobs' records of when and where each ran
// (0 when they hold no times).
struct merge_info {
    int expected = 0;
    std::vector<std::string> problems;
    int parallel = 0;
    std::vector<std::string> hosts;  // where the jobs ran, as they record it
};

// The result files of emitted jobs in dir, checked against the list of jobs
// emitted with them (manifest.json), read back into sets and records.
merge_info read_job_results(const std::string &dir, std::vector<std::string> &set_names,
                            std::vector<std::vector<entry>> &entries, std::vector<sample_record> &records);

// The most intervals [start, end) of one host that overlap at one time.
struct run_interval {
    std::string host;
    double start = 0, end = 0;
};
int most_at_once(std::vector<run_interval> runs);

}  // namespace compare
