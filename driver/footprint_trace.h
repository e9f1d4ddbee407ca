// Footprint over time, for reports (allocrun-malloc): where
// ALLOCRUN_HEAP_TRACE names a file, the fresh correctness replay samples the
// allocator's footprint after every step-th operation and after the last, at
// most 500 points per trace, and the run appends them for each trace that
// passed, in the simulated-heap programs' form with the footprint in place
// of the heap size:
//   trace NUM_OPS
//   OP FOOTPRINT_BYTES LIVE_BYTES      (one line per point, OP counted from 0)
// The footprint of a point is the anonymous resident set
// (/proc/self/statm, read through a descriptor opened before the replay)
// less that before the replay, and never below the live bytes in whole
// pages, as the trace's footprint is.  The points lie in a table mapped
// before the first trace and shared with the replay's process, so that the
// sampling takes no memory and the parent, which writes the file with
// write(2), never calls the allocator.
#pragma once

#include <cstdint>

#include "trace/trace.h"

// Whether ALLOCRUN_HEAP_TRACE names a file.
bool footprint_trace_wanted();
// Before the first trace: the points' table; false when it cannot be mapped.
bool footprint_trace_prepare();
// In the replay's process, before the replay: the resident set before it.
void footprint_trace_start(int num_ops);
// After operation k, with live requested bytes live.
void footprint_trace_after(int k, int64_t live);
// Appends the points of the last replay to the file; a file that cannot be
// written ends the run, as a report that silently lacked them would mislead.
void footprint_trace_write(int num_ops);

// A checked replay with the footprint sampled after each operation.
template <class Inner>
struct footprint_sampled {
    Inner &inner;
    bool start() { return inner.start(); }
    bool on_alloc(int k, const trace_op &op) { return sampled(k, inner.on_alloc(k, op)); }
    bool on_realloc(int k, const trace_op &op) { return sampled(k, inner.on_realloc(k, op)); }
    bool on_free(int k, const trace_op &op) { return sampled(k, inner.on_free(k, op)); }
    bool sampled(int k, bool ok) {
        if (ok) footprint_trace_after(k, inner.total);
        return ok;
    }
};
