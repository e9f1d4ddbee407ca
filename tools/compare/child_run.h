// Runs one program as a child process with an argument vector (never through
// a shell), feeds its standard output to a report parser as it comes, keeps
// the tail of its standard error, and stops it when it overruns its time
// (SIGTERM, then SIGKILL after a grace period of 2 seconds).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/compare/report_parser.h"

namespace compare {

struct child_request {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after the program name
    std::string workdir;            // empty: the current directory
    std::string preload;            // empty: no LD_PRELOAD (an inherited one is dropped)
    std::vector<std::string> env;   // further NAME=VALUE settings
    int cpu = -1;                   // >= 0: the child runs on this core alone
    std::vector<int> cpus;          // not empty: the child runs on these cores alone (cpu unused)
    double timeout_secs = 300;
    // Called every progress_secs while the child runs, with the time so far
    // and the bytes of standard output read so far.
    std::function<void(double secs, unsigned long long bytes)> progress;
    double progress_secs = 10;
    bool keep_stdout = false;  // keep all of standard output (small outputs only)
    // Asked after each piece of standard output: true ends the child at once
    // (SIGKILL) as a run that has told all that was wanted of it.
    std::function<bool(const run_report &)> stop_when;
};

struct child_outcome {
    enum class end { exited, signaled, timed_out, not_started } how = end::not_started;
    int code = 0;              // exit status, signal number, or errno when not started
    bool stopped = false;      // ended by stop_when
    bool interrupted = false;  // ended because the tool itself was stopped (stop.h)
    double wall_secs = 0;
    std::string stderr_tail;  // the last few KB of standard error
    std::string stdout_text;  // all of standard output, with keep_stdout
    run_report report;
};

child_outcome run_child(const child_request &request);

}  // namespace compare
