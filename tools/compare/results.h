// What one allocator achieved on one trace set: the verdict of its run (or
// runs, one per file of an -f set) and its numbers, and how those are derived
// from the parsed reports.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "tools/compare/child_run.h"
#include "tools/compare/latency.h"

namespace compare {

enum class role { program, libc, preloaded };
enum class verdict { ok, failed, crashed, timed_out, not_run };

// The median and the range of a figure over the rounds of a measurement;
// NaN throughout when no round measured it.
struct stat_range {
    double median = NAN, lo = NAN, hi = NAN;
    int n = 0;
};
// Of the finite values in v.
stat_range range_of(std::vector<double> v);
// Two ranges of several rounds each that overlap: a difference within noise.
bool overlaps(const stat_range &a, const stat_range &b);

// The heap size and the live requested bytes after operation `op` of a
// utilization replay.
struct heap_point {
    double op = 0, heap = 0, live = 0;
};

// One round of a long run (--soak): the footprint after it (a program's
// simulated heap size, a baseline's resident footprint at its peak in the
// round) and the round's peak live requested bytes.
struct soak_point {
    double footprint = 0, live = 0;
};

// One round of one allocator on one trace.
struct trace_sample {
    int round = 0;
    compare::verdict verdict = verdict::not_run;
    std::string detail;
    double util_percent = NAN, ops = NAN, secs = NAN, kops = NAN;
    bool too_fast = false;         // timed at 0 s: no throughput figure, and no fault
    double capacity = NAN;         // the simulated heap's capacity in bytes; NaN for the baselines
    std::vector<heap_point> heap;  // round 0 only, where sampled
    latency_profile latency;       // round 0 only, with --latency
    std::vector<soak_point> soak;  // round 0 only, the rounds of its long run (--soak)
};

// One allocator on one trace over all rounds, and what they add up to.
struct trace_result {
    int trace = 0;     // its place in the set
    std::string file;  // the trace's file name
    std::string path;  // the file run
    std::vector<trace_sample> rounds;
    // From aggregate():
    compare::verdict verdict = verdict::not_run;
    std::string detail;
    stat_range util, kops, vs_libc;
    bool noise = false;     // its throughput range overlaps the C library's
    bool too_fast = false;  // ok, but every round timed at 0 s
    int rounds_done = 0;    // the rounds that ran (ok or not)
};

struct result_row {
    std::string allocator;  // shown name
    std::string program;    // path of the program run
    std::string preload;    // the preloaded library, for role::preloaded
    compare::role role = role::program;
    compare::verdict verdict = verdict::not_run;
    std::string detail;  // why it is not ok
    // Numbers, meaningful only when verdict is ok.  Utilization and index are
    // NaN where they are not measured (the baselines).
    double util_percent = NAN;
    double kops = NAN;
    double index = NAN;
    std::vector<trace_row> traces;
    std::string default_tracedir;  // where the program found its default traces
    // Per trace, over the rounds; and from aggregate(), the totals' spread
    // over the rounds, the throughput relative to the C library's in the same
    // round (median and range), and the geometric mean of the per-trace ratios.
    std::vector<trace_result> per_trace;
    stat_range util_range, kops_range, vs_libc;
    double geomean = NAN;
    bool noise = false;
    bool too_fast = false;  // ok, but no round's total took measurable time
    double capacity = NAN;  // the simulated heap's capacity of its runs, NaN when none or they differ
};

// One point of a scaling curve (--threads): an allocator's run of the set
// with each trace replayed as `threads` copies at once (ALLOCRUN_THREADS),
// pinned to that many cores; its throughput over the whole replay and the
// footprints of its traces summed.
struct scaling_point {
    int threads = 0;
    compare::verdict verdict = verdict::not_run;
    std::string detail;
    double kops = NAN, footprint = NAN;  // NaN unless ok
};

struct scaling_curve {
    std::string allocator;  // shown name
    compare::role role = role::libc;
    std::string preload;
    std::vector<scaling_point> points;  // by thread count, ascending
};

struct set_result {
    std::string name;
    std::vector<result_row> rows;
    std::vector<scaling_curve> scaling{};  // --threads only
    int rounds = 1;
    bool short_rounds = false;  // a measurement has fewer rounds than `rounds`
};

// The capacity of the simulated heap a program's run used: the one its
// report names, else the default (the baselines have none: NaN).
double capacity_of_run(const run_report &r, bool simulated_heap);

// The hint of a full heap that a program printed on standard error
// ("PROGRAM: the heap of 20 MiB is full; ... try ALLOCRUN_HEAP_SIZE=41M"),
// without the program's name; "" when there is none.
std::string heap_full_hint(const std::string &stderr_text);

// Derives every row's and trace's verdict and figures from its rounds:
// a trace is ok when every round of it was; the totals of a round are its
// traces' operations over their seconds and their mean utilization (with
// the driver's index arithmetic); ratios pair each round with the C
// library's same round.  Rows with no per-trace rounds keep what they have.
void aggregate(set_result &set);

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
