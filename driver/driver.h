// The driver's own records and functions, shared by its files: command line
// and run sequence (run.cpp, fatal.cpp), trace files (traces.cpp), correctness
// checking (check.cpp), measuring (measure.cpp) and reporting (report.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/mm.h"

// ---- Records ----

// One operation of a trace.
struct trace_op {
    int32_t kind;   // 0 allocate, 1 free, 2 reallocate
    uint32_t id;    // block id, as read
    int32_t size;   // requested bytes; not set for a free
};

static_assert(sizeof(trace_op) == 12);

enum : int32_t { op_alloc = 0, op_free = 1, op_realloc = 2 };

// One trace in memory, from the process heap (never the simulated heap).
struct trace_record {
    int32_t header_1;     // stored, not consulted
    int32_t num_ids;      // ids are 0 .. num_ids - 1
    int32_t num_ops;
    int32_t header_4;     // stored, not consulted
    trace_op *ops;        // num_ops operations in file order
    char **blocks;        // per id: the current payload during a replay
    int32_t *block_sizes; // per id: the requested size of that payload
};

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

// One live payload of the current correctness replay.
struct payload_range {
    char *lo;             // first byte
    char *hi;             // last requested byte, inclusive
    payload_range *next;
};

// ---- Driver state ----

inline constexpr size_t tracedir_capacity = 1024;

// 0 quiet, 1 per-trace tables (-v), 2 also progress lines (-V).  Read by the
// timing library, hence C linkage.
extern "C" int verbose;
// Correctness errors reported so far.
extern int errors;
// Directory prefix of every trace path; always ends in "/".
extern char tracedir[tracedir_capacity];
// The result arrays of the two phases (null until a phase starts).
extern trace_stats *libc_stats;
extern trace_stats *mm_stats;
// The record read_trace is filling in, null otherwise.
extern trace_record *trace_in_reading;

// Sets tracedir to dir, with "/" appended unless dir already ends in one (an
// empty dir gives "/").  False, with tracedir unchanged, when that does not
// fit into tracedir.
bool set_tracedir(const char *dir);

// ---- Fatal errors (fatal.cpp); neither returns ----

// The message and a line end on standard output; exit status 1.
[[noreturn]] void app_error(const char *message);
// "message: <strerror(errno)>" on standard output; exit status 1.
[[noreturn]] void unix_error(const char *message);

// ---- Trace files (traces.cpp) ----

// Reads tracedir + name.  Every failure ends the program.
trace_record *read_trace(const char *name);
void free_trace(trace_record *trace);

// ---- Correctness (check.cpp) ----

// Replays trace under checks against the allocator under test; 1 when it
// passed, 0 after the first error line.
int eval_mm_valid(trace_record *trace, int trace_no);
// Replays trace against the C library allocator; any failure ends the program.
void eval_libc_valid(trace_record *trace, int trace_no);
// Checks a new payload and records it at the head of *ranges; 1 on success,
// 0 after printing an error line.
int add_range(payload_range **ranges, char *lo, int size, int trace_no, int op_no);
// Forgets the first node whose lo is lo; nothing happens when none matches.
void remove_range(payload_range **ranges, char *lo);
// Releases every node; the list becomes empty.
void clear_ranges(payload_range **ranges);

// ---- Measuring (measure.cpp) ----

double eval_mm_util(trace_record *trace);
// Timed replays: args points to a speed_args.
extern "C" void eval_mm_speed(void *args);
extern "C" void eval_libc_speed(void *args);

// ---- Reporting (report.cpp) ----

// Sums over all records of the mm phase.
struct run_totals {
    double secs;
    double ops;
    double util;
    int valid_count;
};

struct perf_index {
    double util_part;   // 0.6 x average utilization, times 100
    double thru_part;   // throughput share, times 100
    double index;       // their sum
};

void printresults(int n, const trace_stats *stats);
run_totals sum_results(int n, const trace_stats *stats);
perf_index compute_index(const run_totals &totals, int n);
// "Terminated with ..." or the index line, then with autograder the two summary lines.
void print_summary(const run_totals &totals, int n, bool autograder);

// ---- Run sequence (run.cpp) ----

// Entry of the run sequence; main() hands it the default trace directory.
int allocrun_main(int argc, char **argv, const char *default_tracedir);

// The size as the allocator is handed it: the trace's 32-bit count, the same
// on every platform.
inline size_t request_size(int32_t size) { return static_cast<uint32_t>(size); }
