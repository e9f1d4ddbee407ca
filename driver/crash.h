// The crash report: where the run stands (phase, trace, operation), kept in
// plain globals that a signal handler can read, and the handlers of a fatal
// signal and of an interrupt, which write out the pending standard output and
// one line naming the signal and that place before the program dies of the
// same signal.
#pragma once

#include <cstddef>

#include "driver/driver.h"

enum run_phase : int {
    phase_none,        // before the first trace, or between traces
    phase_reading,     // read_trace
    phase_mm_valid,    // the correctness replay
    phase_mm_util,     // the utilization replay
    phase_mm_speed,    // a timed replay
    phase_libc_valid,  // the C library's checked replay
    phase_libc_speed,  // a timed C library replay
};

// Written by the run sequence and the replays, read by the handler.  The
// replays store op once per operation and nothing else.
struct run_site {
    volatile int phase;
    volatile int trace_no;                 // -1 before the first trace
    const char *volatile trace_name;       // the name as listed
    const trace_op *volatile ops;          // the replay's operations
    volatile int num_ops;
    volatile int op;                       // current operation index; -1 before the first (mm_init)
};

extern run_site current_site;

// A replay that runs in a child process (allocrun-malloc's correctness
// replay): while it is nonzero, an interrupt is passed on to that child,
// which reports it, and this process waits for it and dies of the same
// signal without a line of its own.
extern volatile int replay_child;

// Trace trace_no (name) is being read.
void site_reading(int trace_no, const char *name);
// A replay of the current trace begins.
void site_replay(run_phase phase, const trace_record *trace);
// The current trace's replays are over.
void site_done();

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, and
// the one for SIGINT, SIGTERM and SIGHUP (unless ignored from the start), on
// an alternate stack; program names the program in their lines (argv[0]).
void install_crash_report(const char *program);

// The crash line for signal sig at site s (with its line end), composed into
// buf of cap bytes without allocating; returns its length.  stack_overflow
// names the fault as one.  Async-signal-safe.
size_t compose_crash_line(char *buf, size_t cap, const char *program, int sig, bool stack_overflow,
                          const run_site &s);
// The same for an interrupt: "<program>: interrupted by SIGINT in ...".
size_t compose_interrupt_line(char *buf, size_t cap, const char *program, int sig, const run_site &s);
