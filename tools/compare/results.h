// What one allocator achieved on one trace set: the verdict of its run (or
// runs, one per file of an -f set) and its numbers, and how those are derived
// from the parsed reports.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "tools/compare/child_run.h"

namespace compare {

enum class role { program, libc, preloaded };
enum class verdict { ok, failed, crashed, timed_out, not_run };

struct result_row {
    std::string allocator;   // shown name
    std::string program;     // path of the program run
    std::string preload;     // the preloaded library, for role::preloaded
    compare::role role = role::program;
    compare::verdict verdict = verdict::not_run;
    std::string detail;      // why it is not ok
    // Numbers, meaningful only when verdict is ok.  Utilization and index are
    // NaN where they are not measured (the baselines).
    double util_percent = NAN;
    double kops = NAN;
    double index = NAN;
    std::vector<trace_row> traces;
    std::string default_tracedir;  // where the program found its default traces
};

struct set_result {
    std::string name;
    std::vector<result_row> rows;
};

const char *verdict_name(verdict v);

// The verdict of one run of a program's own allocator (the mm phase), and its
// numbers; `file` names the trace of an -f run in the detail.
void judge_mm_run(result_row &row, const child_outcome &run, double timeout_secs);

// The verdict of one baseline run (the libc phase, plain or preloaded).
void judge_libc_run(result_row &row, const child_outcome &run, double timeout_secs);

// The dynamic loader's reason for not preloading a library, from the
// standard error of a run ("cannot be preloaded (REASON): ignored."), or "".
std::string loader_refusal(const std::string &stderr_text);

// Folds the rows of several single-trace runs (an -f set) into one, with the
// driver's own arithmetic: mean utilization, total ops over total seconds, and
// the index 60 * utilization + 40 * min(1, throughput / 600000).
result_row combine_runs(const std::vector<result_row> &runs);

}  // namespace compare
