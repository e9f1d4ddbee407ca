// Scaling runs of allocrun-malloc: ALLOCRUN_THREADS=N replays N copies of
// each trace at once.  The copies make one threaded trace, built in the
// harness's own memory (own_memory.h, never the allocator under test):
// copy c's operations follow copy c-1's, each copy's ids moved past the
// ids of the copies before it and its threads past their threads (a trace
// that is not threaded is one thread), so that no operation of one copy
// depends on another copy and the thread replay (thread_replay.h) runs the
// copies side by side with every check.
#pragma once

#include "trace/trace.h"

// The copies asked for by ALLOCRUN_THREADS, 0 when it is unset; a value
// that is not a number from 1 to max_trace_copies ends the program with its
// message.
int trace_copies();

inline constexpr int max_trace_copies = 1024;

// The threaded trace of copies copies of trace, its tables from the region
// shared with the worker where they fit and may be taken (may_share: not in
// the worker, which sees that region read-only), with *shared true, and
// otherwise from the harness's own tables.  A trace whose copies would name more threads,
// ids or operations than a trace may ends the program with its message.
trace_record *make_trace_copies(const trace_record *trace, int copies, bool may_share, bool *shared);
void release_trace_copies(trace_record *copies);
