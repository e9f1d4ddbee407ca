// allocrun-malloc's replay of a threaded trace: one replay thread per
// recorded thread, each doing its own operations in recorded order, an
// operation waiting only for the operation of another thread that it
// depends on (trace_dependencies.h), never for a lock around the
// allocator's calls, so that the allocator sees real concurrency.
//
// The threads are made once per process, before its first threaded replay
// (prepare_thread_replay, kept for the traces after), with glibc's
// pthread_create: their stacks mapped here (and known to the check of the
// harness's own memory), each new thread's table of
// thread-local blocks from calloc (one call per thread made, before any
// replay, never during one).  They never end, so nothing of theirs is given
// back during a replay either; each has an alternate signal stack of its
// own for the crash report, and leaves the stops from outside (SIGINT,
// SIGTERM, SIGHUP) to the main thread.
//
// The checked replay keeps every check of the replay on one thread: the
// payloads of all threads in one set, changed under the harness's lock (a
// payload erased before the allocator's free or realloc is called and
// inserted after its answer, so that an address reused at once by another
// thread is no false overlap), alignment and usable size, the pattern of
// each payload written after the allocator's answer and verified whole
// before its free or reallocation.  The first error ends the replay, with
// its line and " (thread N)" after its message; the sweep of every live
// payload comes once, after all threads are done (no sweep while they run).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "driver/checked_replay.h"
#include "driver/payload_check.h"
#include "driver/payload_ledger.h"
#include "driver/payload_pattern.h"
#include "driver/replay.h"
#include "driver/trace_dependencies.h"
#include "trace/trace.h"

// The threads and the dependencies for the replays of trace, in the calling
// process; nothing for a trace that is not threaded.  A failure ends the
// program with its message.
void prepare_thread_replay(const trace_record *trace);
// The dependencies made for trace given back (the threads stay).
void finish_thread_replay();
// What of the replay threads' memory the bytes lo..hi (inclusive) touch:
// "the stack of a replay thread", "the replay threads' table", or null.
const char *replay_thread_memory_at(uintptr_t lo, uintptr_t hi);

// ---- The machinery of one replay (thread_replay.cpp) ----

// Runs job(context, t) on replay thread t for every t below the trace's
// thread count, all released together; returns when all are done.
void run_replay_threads(void (*job)(void *context, int thread), void *context);
// The dependencies of the prepared trace.
const trace_dependencies &replay_dependencies();
// Waits until the operation that operation k depends on is done; false when
// the replay was stopped.
bool wait_for_dependency(int k);
// Thread t has done its first count operations.
void mark_done(int t, int32_t count);
// The operation thread t is at, for the crash report.
void note_thread_op(int t, int k);
// Every thread released at once: waits for the others.
void meet_threads();
// The first error of a checked replay: stops the others.  Under the harness lock.
void stop_replay_threads();
bool replay_threads_stopped();
// The harness's lock over the live-payload set and the error lines.
void lock_harness();
void unlock_harness();

// ---- The timed replay ----

template <class Calls>
struct threaded_timed_job {
    trace_record *trace;

    static void run(void *context, int t) {
        auto *self = static_cast<threaded_timed_job *>(context);
        trace_record *trace = self->trace;
        const trace_dependencies &deps = replay_dependencies();
        timed_replay<Calls> policy{trace->blocks};
        meet_threads();
        for (int32_t i = deps.first[t], n = 1; i < deps.first[t + 1]; i++, n++) {
            int k = deps.order[i];
            note_thread_op(t, k);
            if (deps.wait_thread[k] >= 0 && !wait_for_dependency(k)) return;
            const trace_op &op = trace->ops[k];
            switch (op.kind) {
            case op_alloc: policy.on_alloc(k, op); break;
            case op_realloc: policy.on_realloc(k, op); break;
            case op_free: policy.on_free(k, op); break;
            }
            if (deps.waited[k]) mark_done(t, n);
        }
    }
};

// One timed replay of the prepared threaded trace: all threads started
// together, the call returning when the last is done.
template <class Calls>
void threaded_timed_replay(trace_record *trace) {
    threaded_timed_job<Calls> job{trace};
    run_replay_threads(threaded_timed_job<Calls>::run, &job);
}

// ---- The checked replay ----

template <class Target>
struct threaded_checked_job {
    trace_record *trace;
    int trace_no;
    payload_range **ranges;
    Target &target;
    payload_ledger *ledger;
    std::atomic<int64_t> total{0}, peak{0};

    // The first error: its line (with the thread) and the others stopped.
    template <class Report>
    bool fail(int t, Report report) {
        lock_harness();
        if (!replay_threads_stopped()) {
            error_thread = t;
            report();
            error_thread = -1;
            stop_replay_threads();
        }
        unlock_harness();
        return false;
    }

    void note(int64_t delta) {
        int64_t now = total.fetch_add(delta, std::memory_order_relaxed) + delta;
        int64_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {}
    }

    bool intact(uint32_t id) const {
        if (ledger == nullptr) return true;
        return pattern_intact(trace->blocks[id], static_cast<uint32_t>(trace->block_sizes[id]),
                              pattern_seed(id, ledger->written_at[id]));
    }

    // The live payload of id found changed by operation k (or by the sweep
    // after the last one, stop = num_ops).
    bool damaged(int t, int k, uint32_t id, int stop) {
        payload_damage d;
        d.found = k;
        d.id = id;
        d.written = static_cast<int32_t>(ledger->written_at[id]);
        d.good = d.written;
        d.stop = stop;
        return fail(t, [&] {
            report_error_format(trace_no, k, "payload of block %u (allocated at line %d) changed since line %d", id,
                                trace_line(trace, d.written), trace_line(trace, d.good));
            target.damaged(d);
        });
    }

    bool verify_before(int t, int k, uint32_t id) {
        if (ledger == nullptr || !ledger->is_live(id) || intact(id)) return true;
        return damaged(t, k, id, k);
    }

    // The new payload p of operation k checked and put in the set.
    bool add(int t, int k, char *p, int32_t size) {
        lock_harness();
        bool ok = false;
        if (!replay_threads_stopped()) {
            error_thread = t;
            ok = target.add(ranges, p, size, trace_no, k) != 0;
            error_thread = -1;
            if (!ok) stop_replay_threads();
        }
        unlock_harness();
        return ok;
    }

    void forget(char *p) {
        lock_harness();
        forget_payload(ranges, reinterpret_cast<uintptr_t>(p));
        unlock_harness();
    }

    void write(int k, uint32_t id, char *p, int32_t size) {
        if (ledger == nullptr) {
            fill_payload(p, size, id);
            return;
        }
        fill_pattern(p, static_cast<uint32_t>(size), pattern_seed(id, static_cast<uint32_t>(k)));
        ledger->add(id, static_cast<uint32_t>(k));
    }

    bool preserved(const char *p, int32_t n, uint32_t id) const {
        if (ledger == nullptr) return payload_preserved(p, n, id);
        return pattern_intact(p, static_cast<uint32_t>(n), pattern_seed(id, ledger->written_at[id]));
    }

    bool on_alloc(int t, int k, const trace_op &op) {
        if (Target::c_sizes && op.size == 0)
            return fail(t, [&] {
                report_error(trace_no, k, "a request of 0 bytes (a trace for a real malloc asks for at least 1)");
            });
        if constexpr (Target::c_sizes) errno = 0;
        char *p = static_cast<char *>(target.allocate(request_size(op.size)));
        if (p == nullptr) {
            int err = errno;
            return fail(t, [&] { target.null_result(trace_no, k, op, err); });
        }
        if (!add(t, k, p, op.size)) return false;
        if (ledger != nullptr && ledger->is_live(op.id)) ledger->remove(op.id);  // the former payload left behind
        write(k, op.id, p, op.size);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        note(op.size);
        return true;
    }

    bool on_realloc(int t, int k, const trace_op &op) {
        char *old = trace->blocks[op.id];
        int32_t before = trace->block_sizes[op.id];
        if (!verify_before(t, k, op.id)) return false;
        bool was_live = ledger == nullptr || ledger->is_live(op.id);
        forget(old);  // before the call: another thread may be handed the address at once
        if (Target::c_sizes && op.size == 0) {
            if (ledger != nullptr) ledger->remove(op.id);
            trace->blocks[op.id] = static_cast<char *>(target.reallocate(old, 0));
            trace->block_sizes[op.id] = 0;
            note(-int64_t{before});
            return true;
        }
        if constexpr (Target::c_sizes) errno = 0;
        char *p = static_cast<char *>(target.reallocate(old, request_size(op.size)));
        if (p == nullptr) {
            int err = errno;
            return fail(t, [&] { target.null_result(trace_no, k, op, err); });
        }
        if (!add(t, k, p, op.size)) return false;
        int32_t kept = before < op.size ? before : op.size;
        if (!was_live) kept = 0;  // a pointer to no bytes before
        if (!preserved(p, kept, op.id)) return fail(t, [&] { report_error(trace_no, k, target.realloc_lost); });
        write(k, op.id, p, op.size);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        note(int64_t{op.size} - before);
        return true;
    }

    bool on_free(int t, int k, const trace_op &op) {
        char *p = trace->blocks[op.id];
        int32_t size = trace->block_sizes[op.id];
        if (!verify_before(t, k, op.id)) return false;
        if (ledger != nullptr) ledger->remove(op.id);
        lock_harness();
        erase_payload(ranges, p);
        unlock_harness();
        note(-int64_t{size});
        target.release(p);
        return true;
    }

    static void run(void *context, int t) {
        auto *self = static_cast<threaded_checked_job *>(context);
        const trace_dependencies &deps = replay_dependencies();
        meet_threads();
        for (int32_t i = deps.first[t], n = 1; i < deps.first[t + 1]; i++, n++) {
            int k = deps.order[i];
            note_thread_op(t, k);
            if (deps.wait_thread[k] >= 0 && !wait_for_dependency(k)) return;
            if (replay_threads_stopped()) return;
            const trace_op &op = self->trace->ops[k];
            bool ok = true;
            switch (op.kind) {
            case op_alloc: ok = self->on_alloc(t, k, op); break;
            case op_realloc: ok = self->on_realloc(t, k, op); break;
            case op_free: ok = self->on_free(t, k, op); break;
            }
            if (!ok) return;
            if (deps.waited[k]) mark_done(t, n);
        }
    }

    // After every thread is done: every live payload swept, on this thread.
    bool sweep() {
        if (ledger == nullptr) return true;
        auto n = static_cast<uint32_t>(trace->num_ids);
        for (uint32_t id = 0; id < n; id++)
            if (ledger->is_live(id) && !intact(id)) return damaged(-1, trace->num_ops - 1, id, trace->num_ops);
        return true;
    }
};

// The checked replay of the prepared threaded trace through target (the
// live payloads in *ranges, emptied first); true when it passed, *peak the
// live requested bytes at their peak as the threads made them.
template <class Target>
bool threaded_checked_replay(trace_record *trace, int trace_no, payload_range **ranges, Target &target, int64_t *peak) {
    clear_payloads(ranges);
    if (!target.start(trace_no)) return false;
    threaded_checked_job<Target> job{trace, trace_no, ranges, target, target.ledger};
    run_replay_threads(threaded_checked_job<Target>::run, &job);
    bool passed = !replay_threads_stopped() && job.sweep();
    *peak = job.peak.load();
    return passed;
}
