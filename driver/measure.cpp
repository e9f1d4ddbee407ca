// Measuring replays: the utilization replay of the allocator under test and
// the bare timed replays (allocator under test and C library) that fsecs runs.
// The timed replays do nothing but call the allocator and keep the addresses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/driver.h"
#include "driver/latency.h"
#include "driver/replay.h"
#include "heap/memlib.h"
#include "support/formats.h"
#include "support/settings.h"

namespace {

// Heap over time, for reports: when ALLOCRUN_HEAP_TRACE names a file, each
// utilization replay appends to it the heap size and the live requested bytes
// after every step-th operation (and after the last), at most heap_points
// points per trace:
//   trace NUM_OPS
//   OP HEAP_BYTES LIVE_BYTES      (one line per point, OP counted from 0)
// Unset, the replay does no more than before and every output is the same.
constexpr int heap_points = 500;

const char *heap_trace_path() {
    static const char *path = setting_text(setting_name::heap_trace);
    return path;
}

struct heap_sampler {
    int step = 0;  // 0: not sampling
    int last = -1;
    struct point {
        int op;
        uint64_t heap;
        int64_t live;
    };
    std::vector<point> points;

    explicit heap_sampler(int num_ops) {
        if (heap_trace_path() == nullptr || num_ops <= 0) return;
        step = (num_ops + heap_points - 1) / heap_points;
        last = num_ops - 1;
        points.reserve(heap_points + 1);
    }
    void after(int k, int64_t live) {
        if (step != 0 && (k % step == step - 1 || k == last)) points.push_back({k, mem_heapsize(), live});
    }
    // Appends the points to the file; a file that cannot be written is a
    // fatal error, as a report that silently lacks its data would mislead.
    void write(int num_ops) const {
        if (step == 0) return;
        FILE *f = std::fopen(heap_trace_path(), "a");
        bool ok = f != nullptr && std::fprintf(f, "trace %d\n", num_ops) > 0;
        for (const point &p : points)
            ok = ok && std::fprintf(f, "%d %llu %lld\n", p.op, static_cast<unsigned long long>(p.heap),
                                    static_cast<long long>(p.live)) > 0;
        if (f != nullptr && std::fclose(f) != 0) ok = false;
        if (!ok) unix_error("ALLOCRUN_HEAP_TRACE: cannot write the heap trace");
    }
};

// The utilization replay: the running total of live requested bytes and its
// peak.  It follows a passed correctness replay, so every failure ends the
// program.
struct utilization_replay {
    trace_record *trace;
    heap_sampler &sampler;
    // Live requested bytes stay within the heap's capacity for a trace that
    // passed its correctness replay; 64 bits keep the sums exact regardless.
    int64_t total = 0, peak = 0;

    bool start() {
        mem_reset_brk();
        if (mm_init() < 0) app_error(formats::util_init_failed);
        return true;
    }

    bool on_alloc(int k, const trace_op &op) {
        void *p = mm_calls::allocate(request_size(op.size));
        if (p == nullptr) app_error(formats::util_malloc_failed);
        trace->blocks[op.id] = static_cast<char *>(p);
        trace->block_sizes[op.id] = op.size;
        total += op.size;
        if (total > peak) peak = total;
        sampler.after(k, total);
        return true;
    }

    bool on_realloc(int k, const trace_op &op) {
        int32_t old = trace->block_sizes[op.id];
        void *p = mm_calls::reallocate(trace->blocks[op.id], request_size(op.size));
        if (p == nullptr) app_error(formats::util_realloc_failed);
        trace->blocks[op.id] = static_cast<char *>(p);
        trace->block_sizes[op.id] = op.size;
        total += int64_t{op.size} - old;
        if (total > peak) peak = total;
        sampler.after(k, total);
        return true;
    }

    void on_free(int k, const trace_op &op) {
        total -= trace->block_sizes[op.id];
        mm_calls::release(trace->blocks[op.id]);
        sampler.after(k, total);
    }
};

// The allocator under test, timed from an emptied heap and mm_init on.
struct mm_timed_calls : mm_calls {
    static bool start() {
        mem_reset_brk();
        if (mm_init() < 0) app_error(formats::speed_init_failed);
        return true;
    }
    [[noreturn]] static void malloc_failed(const trace_op &) { app_error(formats::speed_malloc_failed); }
    [[noreturn]] static void realloc_failed(const trace_op &) { app_error(formats::speed_realloc_failed); }
};

// The C library, without any set-up.
struct libc_timed_calls : libc_calls {
    static bool start() { return true; }
    [[noreturn]] static void malloc_failed(const trace_op &) { unix_error(formats::libc_speed_malloc_failed); }
    [[noreturn]] static void realloc_failed(const trace_op &) { unix_error(formats::libc_speed_realloc_failed); }
};

}  // namespace

double eval_mm_util(trace_record *trace) {
    heap_sampler sampler(trace->num_ops);
    utilization_replay policy{trace, sampler};
    replay(trace, policy);
    sampler.write(trace->num_ops);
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

void eval_mm_latency(trace_record *trace, int trace_no) {
    if (latency_wanted()) run_latency_pass<mm_timed_calls>(trace, trace_no);
}
