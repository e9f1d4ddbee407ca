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
    phase_mm_carried,  // allocrun-malloc's correctness replay after the timed replays, state carried
    phase_soak,        // a round of the long run (soak.h)
};

// Written by the run sequence and the replays, read by the handler.  The
// replays store op once per operation and nothing else.  A site fills a
// page of its own, so that allocrun-malloc can share current_site's with
// the children that run its replays (share_site_with_children).
struct alignas(4096) run_site {
    volatile int phase;
    volatile int trace_no;            // -1 before the first trace
    const char *volatile trace_name;  // the name as listed
    const trace_op *volatile ops;     // the replay's operations
    volatile int num_ops;
    volatile int op;              // current operation index; -1 before the first (mm_init)
    volatile int first_line = 5;  // the line of operation 0: 6 in a threaded trace
    volatile int thread = -1;     // the replay thread at op, in a replay on several threads; -1: none
};

extern run_site current_site;

// Maps the page of current_site shared, keeping its contents, so that every
// child forked from now on and this process see one and the same site: a
// child killed without a word still shows where it was.  False when the
// system refuses.
bool share_site_with_children();

// A replay that runs in a child process (allocrun-malloc's replays, in a
// fresh child or in its worker): while it is nonzero, an interrupt is passed on to that child,
// which reports it, and this process waits for it and dies of the same
// signal without a line of its own.
extern volatile int replay_child;

// A replay on several threads keeps each thread's operation apart; while
// op_now is set, the crash report, the interrupt's line and the end of a
// replay take current_site.op and current_site.thread from it (the
// operation of the thread that crashed or ended the process, or one that
// another thread was not waiting for; it returns the operation and writes
// the thread), and the place names the thread after the operation:
// "..., at line 11: a 4 666 (thread 1)".  Null: current_site as stored.
// Async-signal-safe.
void site_follow_threads(int (*op_now)(int *thread));
void refresh_site_op();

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

// Writes out, unbuffered and without allocating, every byte of standard
// output already produced (stdio's buffer, then a batch in progress), as
// the crash report does before its line.
void write_pending_output();

// The program's name as the crash lines give it.
const char *crash_program_name();

// The place of site s, as the crash lines end: " in the correctness replay
// of trace 2 (x.rep), at line 17: a 12 512" and the like, into buf (no line
// end); returns its length.  Async-signal-safe.
size_t compose_place(char *buf, size_t cap, const run_site &s);
// The replay that phase names ("a timed replay", ...), or null outside one.
const char *replay_phase_name(int phase);
// A signal as the crash line names it: "SIGSEGV (segmentation fault)",
// "SIGKILL", "signal 40"; returns the length.  Async-signal-safe.
size_t compose_signal_name(char *buf, size_t cap, int sig);
// "<program>: <what><place>\n" for site s, into buf; returns the length.
size_t compose_end_line(char *buf, size_t cap, const char *what, const run_site &s);

// What a fault at an address means beyond the signal's own name, for a
// module that knows the address (the simulated heap's pages beyond its
// break): writes ": a write past ..." into buf and returns its length, or
// returns 0 for an address it does not know; write is 1 for a write, 0 for
// a read, -1 where the fault does not tell.  Called by the crash handler:
// async-signal-safe.
using fault_explainer = size_t (*)(char *buf, size_t cap, const void *addr, int write);
void set_fault_explainer(fault_explainer explain);

// The crash line for signal sig at site s (with its line end), composed into
// buf of cap bytes without allocating; returns its length.  stack_overflow
// names the fault as one; detail, when not null, follows the signal's
// meaning inside its parentheses (": a write past ...").  Async-signal-safe.
size_t compose_crash_line(char *buf, size_t cap, const char *program, int sig, bool stack_overflow, const run_site &s,
                          const char *detail = nullptr);
// The same for an interrupt: "<program>: interrupted by SIGINT in ...".
size_t compose_interrupt_line(char *buf, size_t cap, const char *program, int sig, const run_site &s);
