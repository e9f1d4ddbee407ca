// allocrun-compare's command line: its options as given, and the same with
// every name resolved (programs, trace sets, preloadable libraries) and the
// defaults filled in.
#pragma once

#include <string>
#include <vector>

#include "tools/compare/discovery.h"

namespace CLI {
class App;
}

namespace compare {

// What a run goes by: the command line with its names resolved.
struct options {
    std::vector<std::string> programs;
    std::vector<trace_set> sets;
    std::vector<std::string> preloads;
    double timeout = 300;
    std::string csv, json, chart, html, baseline, emit_jobs, merge;
    int repeat = 1, jobs = 1;
    bool per_trace = false;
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
    bool no_preload = false, per_trace = false, no_malloc_program = false;
    std::string malloc_program;
    int timeout = 300, repeat = 1, jobs = 1;
    std::string csv, json, chart, html, baseline, emit_jobs, merge;
    std::string job_result, job_set, job_role = "program", job_allocator;
    int job_round = 0, job_set_index = 0, job_entry = 0;
};

// The options, their help and the footer of the usage text.
void define_options(CLI::App &app, command_line &c);

// The options with every name resolved and the defaults filled in; dies on a
// name that does not resolve, a program that is no executable, or a library
// the loader cannot preload.
options resolve(const command_line &c);

}  // namespace compare
