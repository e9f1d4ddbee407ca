// The checked replay, for any allocator: every payload checked and filled,
// the old bytes of a reallocation compared, the live requested bytes and
// their peak followed.  A target says which allocator it calls, how a replay
// starts, the checks of a new payload and the messages of its failures:
//
//   bool start(int trace_no)                   before the first operation
//   void *allocate(size_t), *reallocate(void *, size_t), void release(void *)
//   int add(payload_range **, char *p, int size, int trace_no, int k)
//                                              the payload checks (payload_check.h)
//   int null_result(int trace_no, int k, const trace_op &, int err)
//                                              the error line of a null result; 0
//   const char *realloc_lost
//   payload_ledger *ledger                     null: the default checks
//   void damaged(const payload_damage &)       told of a damaged payload
//   static constexpr bool c_sizes              true: a request of 0 bytes is an
//                                              error line, a reallocation to 0
//                                              follows C's rules
//
// With a ledger (the strict checks), every payload is filled with the
// pattern of its id and generation (payload_pattern.h), verified whole when
// it is freed or reallocated, and every live payload is swept at intervals
// and after the last operation.  A damaged payload ends the replay with
//   "payload of block I (allocated at line A) changed since line G"
// and the damage is handed to the target, so that a second replay of the
// same operations (hunt) can watch that one payload after each operation
// between the two lines and name the one that changed it.
#pragma once

#include <cerrno>
#include <cstdint>

#include "driver/payload_check.h"
#include "driver/payload_ledger.h"
#include "driver/payload_pattern.h"
#include "driver/replay.h"

// A payload found changed: operations are 0-based indexes (line = index + 5,
// or + 6 in a threaded trace: trace_line).
struct payload_damage {
    int32_t found = -1;  // the operation that found it; -1: none
    uint32_t id = 0;
    int32_t written = 0;   // the operation that last wrote it
    int32_t good = 0;      // the last operation after which it was intact
    int32_t stop = 0;      // the damage lies in operations good + 1 .. stop - 1
    int32_t culprit = -1;  // the operation that did it, once a hunt found it
};

// Strict false compiles the strict checks out (the simulated heap's default
// checks); with Strict, they run where the target has a ledger.
template <class Target, bool Strict = true>
struct checked_replay {
    trace_record *trace;
    int trace_no;
    payload_range **ranges;  // the live payloads
    Target &target;
    int64_t total = 0, peak = 0;  // live requested bytes, and their largest value

    // The strict checks' state.
    payload_ledger *ledger = nullptr;
    int32_t last_sweep = -1;        // the operation after which every live payload was intact
    uint64_t live_work = 0;         // the cost of a sweep: per live payload its bytes and a fixed part
    uint64_t work_since_sweep = 0;  // the same measure of the operations since the last sweep
    // A hunt: the damage to trace back; culprit the operation found.
    const payload_damage *hunt = nullptr;
    int32_t culprit = -1;

    // A sweep comes due when the operations since the last one did sweep_ratio
    // times the work of a sweep, so that sweeps add at most 1 / sweep_ratio
    // to the checked replay's cost; per payload, a fixed part of
    // fixed_work bytes stands for the visit itself.
    static constexpr uint64_t sweep_ratio = 8, fixed_work = 64, id_work = 4;

    bool checking() const {
        if constexpr (Strict) return ledger != nullptr;
        else return false;
    }

    bool start() {
        clear_payloads(ranges);
        ledger = target.ledger;
        return target.start(trace_no);
    }

    // Fetches ahead what later operations will read: the address table's
    // entry and size of the operation far ahead, then, for the one near ahead
    // that frees or reallocates, the set's entries and the payload's first bytes
    // (where an allocator keeps its header), so that their cache misses
    // overlap the work of the operations in between.  An address that
    // changes before its operation only wastes a fetch.
    static constexpr int far_ahead = 16, near_ahead = 8;
    void look_ahead(int k) {
        if (k + far_ahead < trace->num_ops) {
            uint32_t id = trace->ops[k + far_ahead].id;
            __builtin_prefetch(&trace->blocks[id]);
            __builtin_prefetch(&trace->block_sizes[id]);
            if (checking()) __builtin_prefetch(&ledger->written_at[id]);
        }
        if (k + near_ahead < trace->num_ops) {
            const trace_op &later = trace->ops[k + near_ahead];
            if (later.kind == op_alloc) return;
            const char *p = trace->blocks[later.id];
            auto at = reinterpret_cast<uintptr_t>(p);  // maybe not yet a payload: no pointer arithmetic
            prefetch_payload(*ranges, p, static_cast<uint32_t>(trace->block_sizes[later.id]));
            __builtin_prefetch(reinterpret_cast<const void *>(at - 8));
            // The strict checks read the whole payload before the call.
            if (checking()) __builtin_prefetch(reinterpret_cast<const void *>(at + 56));
        }
    }

    void note(int64_t delta) {
        total += delta;
        if (total > peak) peak = total;
    }

    // ---- The strict checks ----

    static uint64_t work_of(int32_t size) { return fixed_work + static_cast<uint32_t>(size); }
    // A sweep reads every id's entry and every live payload.
    uint64_t sweep_work() const { return live_work + id_work * static_cast<uint32_t>(trace->num_ids); }

    bool intact(uint32_t id) const {
        return pattern_intact(trace->blocks[id], static_cast<uint32_t>(trace->block_sizes[id]),
                              pattern_seed(id, ledger->written_at[id]));
    }

    // The live payload of id found changed by operation k; stop as in payload_damage.
    [[gnu::cold, gnu::noinline]] bool damaged(int k, uint32_t id, int stop) {
        payload_damage d;
        d.found = k;
        d.id = id;
        d.written = static_cast<int32_t>(ledger->written_at[id]);
        d.good = d.written > last_sweep ? d.written : last_sweep;
        d.stop = stop;
        if (hunt == nullptr) {
            report_error_format(trace_no, k, "payload of block %u (allocated at line %d) changed since line %d", id,
                                trace_line(trace, d.written), trace_line(trace, d.good));
            target.damaged(d);
        }
        return false;
    }

    // Verifies the live payload of id before operation k frees or reallocates it.
    bool verify_before(int k, uint32_t id) {
        if (hunt != nullptr || !ledger->is_live(id) || intact(id)) return true;
        return damaged(k, id, k);
    }

    // Every live payload, after operation k: the ids in order (their tables
    // read in sequence), each live payload fetched some ids ahead.
    [[gnu::noinline]] bool sweep(int k) {
        auto n = static_cast<uint32_t>(trace->num_ids);
        constexpr uint32_t ahead = 8;
        for (uint32_t id = 0; id < n; id++) {
            if (id + ahead < n && ledger->is_live(id + ahead)) __builtin_prefetch(trace->blocks[id + ahead]);
            if (ledger->is_live(id) && !intact(id)) return damaged(k, id, k + 1);
        }
        last_sweep = k;
        work_since_sweep = 0;
        return true;
    }

    // After operation k, which did work of its own: a sweep when one is due
    // and after the last operation, or in a hunt the watched payload.
    bool after(int k, uint64_t work) {
        if (hunt != nullptr) {
            if (k > hunt->good && ledger->is_live(hunt->id) && !intact(hunt->id)) {
                culprit = k;
                return false;
            }
            return k + 1 < hunt->stop;
        }
        work_since_sweep += work;
        if (k + 1 == trace->num_ops || work_since_sweep >= sweep_ratio * sweep_work()) return sweep(k);
        return true;
    }

    // A hunt replays the operations before hunt->stop only.
    bool hunt_over(int k) const {
        if constexpr (Strict) return hunt != nullptr && k >= hunt->stop;
        else return false;
    }

    // The new contents of id's payload p of size bytes, written by operation k.
    void write(int k, uint32_t id, char *p, int32_t size) {
        if (!checking()) {
            fill_payload(p, size, id);
            return;
        }
        fill_pattern(p, static_cast<uint32_t>(size), pattern_seed(id, static_cast<uint32_t>(k)));
        ledger->add(id, static_cast<uint32_t>(k));
    }

    bool preserved(const char *p, int32_t n, uint32_t id) const {
        if (!checking()) return payload_preserved(p, n, id);
        return pattern_intact(p, static_cast<uint32_t>(n), pattern_seed(id, ledger->written_at[id]));
    }

    // ---- The operations ----

    bool on_alloc(int k, const trace_op &op) {
        if (hunt_over(k)) return false;
        look_ahead(k);
        if (Target::c_sizes && op.size == 0)
            return report_error(trace_no, k, "a request of 0 bytes (a trace for a real malloc asks for at least 1)");
        if constexpr (Target::c_sizes) errno = 0;  // so that a null result's errno is the allocator's
        char *p = static_cast<char *>(target.allocate(request_size(op.size)));
        if (p == nullptr) return target.null_result(trace_no, k, op, errno);
        if (!target.add(ranges, p, op.size, trace_no, k)) return false;
        if (checking() && ledger->is_live(op.id)) {
            // Allocated again while live: the former payload is left behind.
            live_work -= work_of(trace->block_sizes[op.id]);
            ledger->remove(op.id);
        }
        write(k, op.id, p, op.size);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        note(op.size);
        if (!checking()) return true;
        live_work += work_of(op.size);
        return after(k, work_of(op.size));
    }

    // realloc(p, 0) where C's rules hold: a null result freed the block, any
    // other is a new pointer to no bytes; either way no payload is live.
    [[gnu::noinline]] bool realloc_to_zero(int k, const trace_op &op, char *old) {
        forget_payload(ranges, reinterpret_cast<uintptr_t>(old));
        int32_t before = trace->block_sizes[op.id];
        if (checking() && ledger->is_live(op.id)) {
            live_work -= work_of(before);
            ledger->remove(op.id);
        }
        char *p = static_cast<char *>(target.reallocate(old, 0));
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = 0;
        note(-int64_t{before});
        return !checking() || after(k, work_of(0));
    }

    bool on_realloc(int k, const trace_op &op) {
        if (hunt_over(k)) return false;
        look_ahead(k);
        char *old = trace->blocks[op.id];
        if (checking() && !verify_before(k, op.id)) return false;
        if (Target::c_sizes && op.size == 0) return realloc_to_zero(k, op, old);
        // The old payload is forgotten by its address alone, never read
        // through the pointer.
        auto old_addr = reinterpret_cast<uintptr_t>(old);
        if constexpr (Target::c_sizes) errno = 0;  // so that a null result's errno is the allocator's
        char *p = static_cast<char *>(target.reallocate(old, request_size(op.size)));
        if (p == nullptr) return target.null_result(trace_no, k, op, errno);
        forget_payload(ranges, old_addr);
        if (!target.add(ranges, p, op.size, trace_no, k)) return false;
        int32_t before = trace->block_sizes[op.id];
        int32_t kept = before < op.size ? before : op.size;
        if (checking() && !ledger->is_live(op.id)) kept = 0;  // a pointer to no bytes before
        if (!preserved(p, kept, op.id)) return report_error(trace_no, k, target.realloc_lost);
        if (checking() && ledger->is_live(op.id)) live_work -= work_of(before);
        write(k, op.id, p, op.size);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        note(int64_t{op.size} - before);
        if (!checking()) return true;
        live_work += work_of(op.size);
        return after(k, work_of(before) + work_of(op.size));
    }

    bool on_free(int k, const trace_op &op) {
        if (hunt_over(k)) return false;
        look_ahead(k);
        char *p = trace->blocks[op.id];
        int32_t size = trace->block_sizes[op.id];
        if (checking()) {
            if (!verify_before(k, op.id)) return false;
            if (ledger->is_live(op.id)) {
                live_work -= work_of(size);
                ledger->remove(op.id);
            }
        }
        erase_payload(ranges, p);
        total -= size;
        target.release(p);
        return !checking() || after(k, work_of(size));
    }
};
