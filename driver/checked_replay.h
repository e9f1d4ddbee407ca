// The checked replay, for any allocator: every payload checked and filled,
// the old bytes of a reallocation compared, the live requested bytes and
// their peak followed.  A target says which allocator it calls, how a replay
// starts, the checks of a new payload and the messages of its failures:
//
//   bool start(int trace_no)                   before the first operation
//   void *allocate(size_t), *reallocate(void *, size_t), void release(void *)
//   int add(payload_range **, char *p, int size, int trace_no, int k)
//                                              the payload checks (payload_check.h)
//   const char *malloc_failed, *realloc_failed, *realloc_lost
#pragma once

#include <cstdint>

#include "driver/payload_check.h"
#include "driver/replay.h"

template <class Target>
struct checked_replay {
    trace_record *trace;
    int trace_no;
    payload_range **ranges;  // the live payloads
    Target &target;
    int64_t total = 0, peak = 0;  // live requested bytes, and their largest value

    bool start() {
        clear_payloads(ranges);
        return target.start(trace_no);
    }

    // Fetches ahead what later operations will read: the address table's
    // entry of the operation far ahead, then, for the one near ahead that
    // frees or reallocates, the set's entry and the payload's first bytes
    // (where an allocator keeps its header), so that their cache misses
    // overlap the work of the operations in between.  An address that
    // changes before its operation only wastes a fetch.
    static constexpr int far_ahead = 16, near_ahead = 8;
    void look_ahead(int k) {
        if (k + far_ahead < trace->num_ops) __builtin_prefetch(&trace->blocks[trace->ops[k + far_ahead].id]);
        if (k + near_ahead < trace->num_ops) {
            const trace_op &later = trace->ops[k + near_ahead];
            if (later.kind == op_alloc) return;
            const char *p = trace->blocks[later.id];
            prefetch_payload(*ranges, p);
            __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) - 8));
        }
    }

    void note(int64_t delta) {
        total += delta;
        if (total > peak) peak = total;
    }

    bool on_alloc(int k, const trace_op &op) {
        look_ahead(k);
        char *p = static_cast<char *>(target.allocate(request_size(op.size)));
        if (p == nullptr) return report_error(trace_no, k, target.malloc_failed);
        if (!target.add(ranges, p, op.size, trace_no, k)) return false;
        fill_payload(p, op.size, op.id);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        note(op.size);
        return true;
    }

    bool on_realloc(int k, const trace_op &op) {
        look_ahead(k);
        char *old = trace->blocks[op.id];
        // The old payload is forgotten by its address alone, never read
        // through the pointer.
        auto old_addr = reinterpret_cast<uintptr_t>(old);
        char *p = static_cast<char *>(target.reallocate(old, request_size(op.size)));
        if (p == nullptr) return report_error(trace_no, k, target.realloc_failed);
        forget_payload(ranges, old_addr);
        if (!target.add(ranges, p, op.size, trace_no, k)) return false;
        int32_t before = trace->block_sizes[op.id];
        int32_t kept = before < op.size ? before : op.size;
        if (!payload_preserved(p, kept, op.id)) return report_error(trace_no, k, target.realloc_lost);
        fill_payload(p, op.size, op.id);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        note(int64_t{op.size} - before);
        return true;
    }

    void on_free(int k, const trace_op &op) {
        look_ahead(k);
        char *p = trace->blocks[op.id];
        erase_payload(ranges, p);
        total -= trace->block_sizes[op.id];
        target.release(p);
    }
};
