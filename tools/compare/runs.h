// The measurements of a direct run: the allocators of each trace set (the
// programs, then the baselines), the child runs that measure them round by
// round, and the results those runs add up to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/compare/discovery.h"
#include "tools/compare/options.h"
#include "tools/compare/results.h"

namespace compare {

// One allocator of a set as run: a program's own, or the C library's or a
// preloaded one through a host program's -l phase.
struct entry {
    std::string allocator, program, preload;
    compare::role role = role::program;
};

// One child run: an allocator on one trace of a set (or, for the programs'
// default list, on all of it) in one round.
struct job {
    size_t set = 0, entry = 0;
    int round = 0;
    int file = -1;  // the trace's place in the set, -1: the default list
};

// What a run measured: per trace, its round's sample; or, when the run of a
// default list ended before any table, the failure of the whole row.
struct sample_record {
    size_t set = 0, entry = 0;
    int trace = 0;
    std::string file, path;
    trace_sample sample;
    bool whole_row = false;
    std::string default_tracedir;
    double wall = 0;
};

// How many child runs finished (and were not cut short by a stop), and how
// many were to run, over every run_jobs and run_rounds of this process, and
// how many of them ran at once at the most.
struct run_count {
    int finished = 0, planned = 0;
    int most_at_once = 0;  // the most child runs that ran at the same time
};
run_count runs_so_far();

// The baselines of a set: the C library's allocator and the preloaded ones,
// through the real-malloc program where there is one, else through `host`.
std::vector<entry> baselines(const options &o, std::string host);

// Runs jobs one after another or, with -j, up to that many at once; the
// records come back in job order.
std::vector<sample_record> run_jobs(const options &o, const std::vector<trace_set> &sets,
                                    const std::vector<std::vector<entry>> &entries, const std::vector<job> &jobs);

// Every round of every set of o: the first round of the programs, then the
// baselines' through the fastest sound program, then the later rounds with
// all of them interleaved.  Fills in set_names and entries as run.
std::vector<sample_record> run_rounds(const options &o, std::vector<std::string> &set_names,
                                      std::vector<std::vector<entry>> &entries);

// The records gathered into one result per set, each row aggregated.
std::vector<set_result> build_results(const std::vector<std::string> &set_names,
                                      const std::vector<std::vector<entry>> &entries,
                                      const std::vector<sample_record> &records);

}  // namespace compare
