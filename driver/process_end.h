// An allocator that ends the process: exit, _exit, _Exit, quick_exit,
// pthread_exit and the exec family are defined in the program itself, so
// that the allocator's calls (also those of a preloaded library) come here
// first.  During a replay, unless the program itself is on its way out
// (harness_ending), such a call is the allocator's: it is reported with the
// replay, the trace and the line,
//   "<program>: the allocator called exit(0) in a timed replay of trace 3 (x.rep), at line 812: a 7 512"
// and the process ends with exit status 1.  Everywhere else they do what
// the C library's do.
#pragma once

// From now on, the calls of a replay are watched (off until then).
void watch_process_end();

// Called, where set, just before the process ends: allocator_ended after
// the allocator's call was reported (what: "the allocator called exit(0)"),
// program_ended on every other way out through these functions.
struct process_end_hooks {
    void (*allocator_ended)(const char *what);
    void (*program_ended)();
};
void set_process_end_hooks(process_end_hooks hooks);

// Ends a replay's process as an allocator's call to exit does, with what
// happened in place of the call ("malloc of 56 bytes returned NULL in a
// timed replay, errno 12 (...)"): the line on standard error with the
// replay, the trace and the line, the allocator_ended hook, status 1.
[[noreturn]] void replay_failed(const char *what);
