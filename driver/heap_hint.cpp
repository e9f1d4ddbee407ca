// The least heap of a trace, for the hint of a full heap.
#include "driver/heap_hint.h"

#include <algorithm>
#include <vector>

#include "heap/heap_advice.h"

// Walks the trace once without calling an allocator, keeping the rounded size each id holds and a
// running live total whose peak is the result. That peak is what the full-heap hint is given.
uint64_t least_heap(const trace_record *trace) {
    std::vector<uint32_t> held(static_cast<size_t>(std::max(trace->num_ids, 0)), 0);
    uint64_t live = 0, peak = 0;
    for (int32_t k = 0; k < trace->num_ops; k++) {
        const trace_op &op = trace->ops[k];
        if (op.id >= held.size()) continue;
        // The sum is done in 64 bits so that adding 7 cannot wrap; a size of 13 counts as 16.
        uint32_t aligned = static_cast<uint32_t>(
            std::min<uint64_t>((uint64_t{static_cast<uint32_t>(op.size)} + 7) & ~uint64_t{7}, UINT32_MAX));
        uint32_t &h = held[op.id];
        switch (op.kind) {
        case op_alloc:
            live += aligned;
            h = aligned;
            break;  // a live id allocated again keeps its block
        case op_realloc:
            // An id that holds nothing has h = 0, so its reallocation counts as a plain
            // allocation.
            live = live - h + aligned;
            h = aligned;
            break;
        case op_free:
            live -= h;
            h = 0;
            break;
        default: break;
        }
        peak = std::max(peak, live);
    }
    return peak;
}

int report_heap_full(const trace_record *trace) { return heap_full_hint(least_heap(trace)); }
