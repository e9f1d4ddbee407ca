// allocrun-compare's command line: its options as given, and the same with
// every name resolved (programs, trace sets, preloadable libraries) and the
// defaults filled in.
#pragma once

#include <string>
#include <vector>

#include "tools/compare/discovery.h"

namespace compare {

// The cores this process may run on: the count of its affinity mask, at least 1.
int usable_cores();

// A word quoted for a POSIX shell where it needs it.
std::string shell_word(const std::string &s);

// What a run goes by: the command line with its names resolved.
struct options {
    std::vector<std::string> programs;
    std::vector<trace_set> sets;
    std::vector<std::string> preloads;
    double timeout = 300;
    std::string csv, json, chart, html, baseline, emit_jobs, merge, from;
    int repeat = 1, jobs = 1;
    int jobs_asked = 1;  // -j as given, before it was held to the cores
    int cores = 1;       // the cores this process may use (its affinity mask)
    bool per_trace = false;
    bool latency = false;           // a latency pass in the first round (ALLOCRUN_LATENCY)
    int soak = 0;                   // --soak: the rounds of each trace's long run, 0 for none
    std::vector<int> threads;       // --threads: the thread counts of the scaling runs, held to the cores
    bool allow_incomplete = false;  // --merge: build a report marked incomplete
    std::string command;            // the command line, quoted for a shell
    // The program that replays traces through the process's own malloc, for
    // the baselines; "" runs them through a program's -l phase (timed only).
    std::string malloc_program;
    // One job of an --emit-jobs list: its result file and what it runs.
    std::string job_result, job_set, job_role = "program", job_allocator;
    int job_round = 0, job_set_index = 0, job_entry = 0;
};

// The command line as given, before the names in it are resolved.
struct command_line {
    std::vector<std::string> trace_dirs, trace_files, preloads, programs;
    bool no_preload = false, per_trace = false, latency = false, no_malloc_program = false, allow_incomplete = false;
    std::string malloc_program;
    int timeout = 300, repeat = 1, jobs = 1, soak = 0;
    std::string csv, json, chart, html, baseline, emit_jobs, merge, from;
    std::string threads;  // --threads as given
    std::string command;
    std::string job_result, job_set, job_role = "program", job_allocator;
    int job_round = 0, job_set_index = 0, job_entry = 0;
};

// Reads the command line into c: -1 to go on, else the status to exit with,
// the usage text or the error in it shown.
int read_command_line(int argc, char **argv, command_line &c);

// The options with every name resolved and the defaults filled in; dies on a
// name that does not resolve, a program that is no executable, a library the
// loader cannot preload or that replaces no allocator function, or an output
// path that cannot take its file.
options resolve(const command_line &c);

}  // namespace compare
