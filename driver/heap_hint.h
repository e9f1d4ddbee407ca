// The hint of a full simulated heap after a failed correctness replay.
#pragma once

#include <cstdint>

#include "trace/trace.h"

// The least heap the trace needs: the peak of its live payloads, each
// rounded up to 8 bytes (no allocator does with less).
uint64_t least_heap(const trace_record *trace);

// When the replay failed because the heap was full, the hint naming the
// setting that holds the trace (heap_advice.h) on standard error.  Returns 0,
// the failed replay's result.
int report_heap_full(const trace_record *trace);
