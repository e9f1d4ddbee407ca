// Measuring replays: the utilization replay of the allocator under test and
// the bare timed replays (allocator under test and C library) that fsecs runs.
// The timed replays do nothing but call the allocator and keep the addresses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "driver/replay.h"
#include "heap/memlib.h"
#include "support/formats.h"

namespace {

// The utilization replay: the running total of live requested bytes and its
// peak.  It follows a passed correctness replay, so every failure ends the
// program.
struct utilization_replay {
    trace_record *trace;
    // Live requested bytes stay within the heap's capacity for a trace that
    // passed its correctness replay; 64 bits keep the sums exact regardless.
    int64_t total = 0, peak = 0;

    bool start() {
        mem_reset_brk();
        if (mm_init() < 0) app_error(formats::util_init_failed);
        return true;
    }

    bool on_alloc(int, const trace_op &op) {
        void *p = mm_calls::allocate(request_size(op.size));
        if (p == nullptr) app_error(formats::util_malloc_failed);
        trace->blocks[op.id] = static_cast<char *>(p);
        trace->block_sizes[op.id] = op.size;
        total += op.size;
        if (total > peak) peak = total;
        return true;
    }

    bool on_realloc(int, const trace_op &op) {
        int32_t old = trace->block_sizes[op.id];
        void *p = mm_calls::reallocate(trace->blocks[op.id], request_size(op.size));
        if (p == nullptr) app_error(formats::util_realloc_failed);
        trace->blocks[op.id] = static_cast<char *>(p);
        trace->block_sizes[op.id] = op.size;
        total += int64_t{op.size} - old;
        if (total > peak) peak = total;
        return true;
    }

    void on_free(int, const trace_op &op) {
        total -= trace->block_sizes[op.id];
        mm_calls::release(trace->blocks[op.id]);
    }
};

// The allocator under test, timed from an emptied heap and mm_init on.
struct mm_timed_calls : mm_calls {
    static bool start() {
        mem_reset_brk();
        if (mm_init() < 0) app_error(formats::speed_init_failed);
        return true;
    }
    [[noreturn]] static void malloc_failed() { app_error(formats::speed_malloc_failed); }
    [[noreturn]] static void realloc_failed() { app_error(formats::speed_realloc_failed); }
};

// The C library, without any set-up.
struct libc_timed_calls : libc_calls {
    static bool start() { return true; }
    [[noreturn]] static void malloc_failed() { unix_error(formats::libc_speed_malloc_failed); }
    [[noreturn]] static void realloc_failed() { unix_error(formats::libc_speed_realloc_failed); }
};

}  // namespace

double eval_mm_util(trace_record *trace) {
    utilization_replay policy{trace};
    replay(trace, policy);
    // No live bytes at any time: nothing to measure, whatever the heap.
    if (policy.peak == 0) return 0;
    // More live bytes than heap: the allocator answered from memory it did
    // not grow the heap for (a state kept across mm_init), so no score.
    size_t heap = mem_heapsize();
    if (heap == 0 || static_cast<uint64_t>(policy.peak) > heap) {
        char message[256];
        std::snprintf(message, sizeof message, formats::util_above_heap, static_cast<long long>(policy.peak), heap);
        app_error(message);
    }
    return static_cast<double>(policy.peak) / static_cast<double>(heap);
}

extern "C" void eval_mm_speed(void *args) {
    trace_record *trace = static_cast<speed_args *>(args)->trace;
    timed_replay<mm_timed_calls> policy{trace->blocks};
    replay(trace, policy);
}

extern "C" void eval_libc_speed(void *args) {
    trace_record *trace = static_cast<speed_args *>(args)->trace;
    timed_replay<libc_timed_calls> policy{trace->blocks};
    replay(trace, policy);
}
