// The one replay loop.  Every replay of a trace (the two correctness replays,
// the utilization replay, the two timed replays) walks the operations here;
// a policy says what each kind of operation does and which allocator it
// calls.  The loop itself does one thing more: it keeps the crash report's
// operation index, so that a timed replay compiles to the allocator calls,
// the stores of the returned addresses and that one index store per operation.
//
// A policy provides
//   bool start()                                  before the first operation;
//                                                 false: the replay ends at once
//   bool on_alloc(int k, const trace_op &op)      operation k allocates
//   bool on_realloc(int k, const trace_op &op)    operation k reallocates
//   void on_free(int k, const trace_op &op)       operation k frees (or bool, as
//                                                 the other two)
// where a false result ends the replay (after the policy reported why).
#pragma once

#include <cstdlib>
#include <type_traits>

#include "driver/crash.h"
#include "driver/mm.h"
#include "trace/trace.h"

// Replays trace through policy; true when every operation was replayed.
template <class Policy>
[[gnu::always_inline]] inline bool replay(const trace_record *trace, Policy &policy) {
    current_site.op = -1;  // mm_init, or before the first operation
    if (!policy.start()) return false;
    const trace_op *ops = trace->ops;
    for (int k = 0; k < trace->num_ops; k++) {
        current_site.op = k;  // the one store per operation that the crash report needs
        const trace_op &op = ops[k];
        switch (op.kind) {
        case op_alloc:
            if (!policy.on_alloc(k, op)) return false;
            break;
        case op_realloc:
            if (!policy.on_realloc(k, op)) return false;
            break;
        case op_free:
            if constexpr (std::is_same_v<decltype(policy.on_free(k, op)), bool>) {
                if (!policy.on_free(k, op)) return false;
            } else {
                policy.on_free(k, op);
            }
            break;
        }
    }
    return true;
}

// The two allocators a replay can call.
struct mm_calls {
    static void *allocate(size_t size) { return mm_malloc(size); }
    static void *reallocate(void *p, size_t size) { return mm_realloc(p, size); }
    static void release(void *p) { mm_free(p); }
};

struct libc_calls {
    static void *allocate(size_t size) { return std::malloc(size); }
    static void *reallocate(void *p, size_t size) { return std::realloc(p, size); }
    static void release(void *p) { std::free(p); }
};

// A timed replay: the allocator calls and the addresses kept, nothing more.
// Calls names the allocator, how a run starts (start()) and its two fatal
// failures (malloc_failed(op), realloc_failed(op), which do not return).
template <class Calls>
struct timed_replay {
    char **blocks;

    bool start() { return Calls::start(); }

    bool on_alloc(int, const trace_op &op) {
        void *p = Calls::allocate(request_size(op.size));
        if (p == nullptr) Calls::malloc_failed(op);
        blocks[op.id] = static_cast<char *>(p);
        return true;
    }

    bool on_realloc(int, const trace_op &op) {
        void *p = Calls::reallocate(blocks[op.id], request_size(op.size));
        // realloc(p, 0) may free the block and answer null (C's rules).
        if (p == nullptr && op.size != 0) Calls::realloc_failed(op);
        blocks[op.id] = static_cast<char *>(p);
        return true;
    }

    void on_free(int, const trace_op &op) { Calls::release(blocks[op.id]); }
};
