// allocrun-malloc's traces, read from their files once for every replay:
// into memory shared with the worker of the timed replays (own_memory.h),
// which is forked before the trace is read and so reads the same tables.
// A trace too large for that region is read into the harness's own tables
// instead, and the worker reads it again for itself.
#pragma once

#include "trace/trace.h"

struct read_once_trace {
    trace_record *record;  // as the reader filled it
    bool shared;           // whole in the shared region, where the worker sees it
};

// Reads tracedir + name as read_trace does (every failure ends the program).
read_once_trace read_trace_once(const char *name);
void release_trace_once(read_once_trace trace);

// A record of this process's own over trace's operations, with its own
// per-id tables, which the replays write: the record read is never written
// after it is read, so every process replays the same trace.
trace_record *trace_view(const trace_record *trace);
void release_trace_view(trace_record *view);

// Reads a byte of every page of trace's operations, so that a replay that
// follows takes no page fault in them.
void touch_operations(const trace_record *trace);
