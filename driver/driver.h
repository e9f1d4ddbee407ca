// The driver's own records and functions, shared by its files: command line
// and run sequence (run.cpp), correctness checking (check.cpp), measuring
// (measure.cpp) and reporting (report.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/live_payloads.h"
#include "driver/mm.h"
#include "support/fatal.h"
#include "support/verbose.h"
#include "trace/trace.h"

// ---- Records ----

// Per-trace results of one phase.
struct trace_stats {
    double ops;     // the trace's operation count
    int32_t valid;  // nonzero when the correctness replay passed
    double secs;    // seconds of one timed replay
    double util;    // peak live requested bytes / heap size (mm phase only)
};

// Handed through fsecs to a timed replay.
struct speed_args {
    trace_record *trace;
};

// ---- Driver state ----

// Correctness errors reported so far.
extern int errors;
// The result arrays of the two phases (null until a phase starts).
extern trace_stats *libc_stats;
extern trace_stats *mm_stats;

// ---- Correctness (check.cpp) ----

// Replays trace under checks against the allocator under test; 1 when it
// passed, 0 after the first error line.
int eval_mm_valid(trace_record *trace, int trace_no);
// The long run of trace (soak.h): rounds checked replays on one heap, mm_init
// called once; 1 when every round passed, 0 after the first error line.
int eval_mm_soak(trace_record *trace, int trace_no, int rounds);
// Replays trace against the C library allocator; any failure ends the program.
void eval_libc_valid(trace_record *trace, int trace_no);
// Checks a new payload against the live payloads *ranges (null: none) and
// records it there as the most recently added; 1 on success, 0 after
// printing an error line.
int add_range(payload_range **ranges, char *lo, int size, int trace_no, int op_no);
// Forgets the payload whose lo is lo; nothing happens when none matches.
void remove_range(payload_range **ranges, char *lo);
// Forgets every payload; *ranges becomes null.
void clear_ranges(payload_range **ranges);

// ---- Measuring (measure.cpp) ----

double eval_mm_util(trace_record *trace);
// Timed replays: args points to a speed_args.
extern "C" void eval_mm_speed(void *args);
extern "C" void eval_libc_speed(void *args);
// With ALLOCRUN_LATENCY set, the latency pass of trace (latency.h); else nothing.
void eval_mm_latency(trace_record *trace, int trace_no);

// ---- Reporting (report.cpp) ----

// Sums over all records of the mm phase.
struct run_totals {
    double secs;
    double ops;
    double util;
    int valid_count;
};

struct perf_index {
    double util_part;  // 0.6 x average utilization, times 100
    double thru_part;  // throughput share, times 100
    double index;      // their sum
};

void printresults(int n, const trace_stats *stats);
run_totals sum_results(int n, const trace_stats *stats);
perf_index compute_index(const run_totals &totals, int n);
// "Terminated with ..." or the index line, then with autograder the two summary lines.
void print_summary(const run_totals &totals, int n, bool autograder);

// ---- Run sequence (run.cpp) ----

// Entry of the run sequence; main() hands it the default trace directory.
int allocrun_main(int argc, char **argv, const char *default_tracedir);
