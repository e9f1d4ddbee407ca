// Latency profiles: when ALLOCRUN_LATENCY names a file, each program runs
// one replay more per trace that passed its checks, in which every call of
// the allocator is timed with the cycle counter, and appends to the file
// each kind of call's distribution (from histograms with logarithmic
// buckets, of a fixed size whatever the trace's length) and its slowest
// calls.  Unset, no such replay runs and nothing else changes.
//
// The file, per trace (times in nanoseconds, the counter's own cost taken off):
//   latency TRACE_NO NUM_OPS CLOCK NS_PER_TICK OVERHEAD_NS PASS_SECS
//   calls KIND COUNT P50 P90 P99 P99.9 MAX     (KIND malloc, realloc, free)
//   slow NS LINE OPERATION                     (the slowest calls, slowest first;
//                                               OPERATION as the trace writes it)
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "driver/replay.h"
#include "trace/trace.h"

// ---- The counter ----

// The time-stamp counter where it runs at a constant rate and rdtscp exists
// (x86); otherwise CLOCK_MONOTONIC in nanoseconds.
extern bool latency_uses_tsc;

inline uint64_t latency_clock_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// One reading of the counter, on both sides of a call.  rdtscp reads it only
// once every earlier instruction has executed, so the call is complete at
// the reading after it, and the work before the call (the previous call's
// bookkeeping) is complete at the reading before it.  What rdtscp lets start
// early is at most the call's first few instructions, which overlap the
// reading's own latency; the cost of an empty pair of readings, taken off
// every call, covers them.  A fence after the first reading would keep even
// those back, at about 15 ns more per call, which would double the pass's
// cost for the fastest allocators.
[[gnu::always_inline]] inline uint64_t latency_ticks() {
#if defined(__x86_64__) || defined(__i386__)
    if (latency_uses_tsc) {
        uint32_t lo, hi, aux;
        asm volatile("rdtscp" : "=a"(lo), "=d"(hi), "=c"(aux) : : "memory");
        return (uint64_t{hi} << 32) | lo;
    }
#endif
    return latency_clock_ns();
}

// ---- The histograms ----

enum latency_kind : int { call_malloc, call_realloc, call_free, call_kinds };

// Buckets: 0..15 ticks one each, then 8 per power of two (each within 1/16
// of its middle), up to 2^64.
inline constexpr int latency_buckets = 16 + 60 * 8;
inline constexpr int latency_slowest = 5;

inline int latency_bucket(uint64_t ticks) {
    if (ticks < 16) return static_cast<int>(ticks);
    int e = 63 - __builtin_clzll(ticks);
    return 16 + (e - 4) * 8 + static_cast<int>((ticks >> (e - 3)) & 7);
}

struct latency_histogram {
    uint64_t count;
    uint64_t max;
    uint64_t buckets[latency_buckets];
};

struct latency_call {
    uint64_t ticks;
    int op;  // -1: none
};

// Everything one pass keeps: fixed, in the program's own image.
struct latency_state {
    latency_histogram kinds[call_kinds];
    latency_call slowest[latency_slowest];  // slowest first
    uint64_t overhead;                      // ticks of an empty pair of readings
};

extern latency_state latency_pass_state;

[[gnu::always_inline]] inline void latency_note(latency_kind kind, int k, uint64_t before, uint64_t after) {
    latency_state &st = latency_pass_state;
    uint64_t t = after - before;
    t = t > st.overhead ? t - st.overhead : 0;
    latency_histogram &h = st.kinds[kind];
    h.count++;
    h.buckets[latency_bucket(t)]++;
    if (t > h.max) h.max = t;
    // Kept slowest first: the new call moves the faster ones down by one.
    if (t > st.slowest[latency_slowest - 1].ticks) {
        int i = latency_slowest - 1;
        for (; i > 0 && st.slowest[i - 1].ticks < t; i--) st.slowest[i] = st.slowest[i - 1];
        st.slowest[i] = {t, k};
    }
}

// ---- The pass ----

// Whether ALLOCRUN_LATENCY names a file.
bool latency_wanted();

// Empties the histograms (every page of them written, so resident before the
// calls are timed) and, the first time, calibrates the counter.
void latency_begin();

// Appends the pass's figures for trace (number trace_no) to the file, with
// write(2) and no allocation (allocrun-malloc's malloc is the allocator under
// test).  A file that cannot be written ends the program.
void latency_write(const trace_record *trace, int trace_no, double pass_secs);

// The percentile q (0..1) of h, in ticks: the middle of the bucket that holds
// it, never above the maximum.  0 when h is empty.
uint64_t latency_percentile(const latency_histogram &h, double q);

// A replay that times each call of the allocator (Calls as for
// timed_replay), the addresses kept as in a timed replay.
template <class Calls>
struct latency_replay {
    char **blocks;

    bool start() { return Calls::start(); }

    bool on_alloc(int k, const trace_op &op) {
        size_t size = request_size(op.size);
        uint64_t t0 = latency_ticks();
        void *p = Calls::allocate(size);
        uint64_t t1 = latency_ticks();
        latency_note(call_malloc, k, t0, t1);
        if (p == nullptr) Calls::malloc_failed(op);
        blocks[op.id] = static_cast<char *>(p);
        return true;
    }

    bool on_realloc(int k, const trace_op &op) {
        size_t size = request_size(op.size);
        char *old = blocks[op.id];
        uint64_t t0 = latency_ticks();
        void *p = Calls::reallocate(old, size);
        uint64_t t1 = latency_ticks();
        latency_note(call_realloc, k, t0, t1);
        if (p == nullptr && op.size != 0) Calls::realloc_failed(op);
        blocks[op.id] = static_cast<char *>(p);
        return true;
    }

    void on_free(int k, const trace_op &op) {
        char *p = blocks[op.id];
        uint64_t t0 = latency_ticks();
        Calls::release(p);
        uint64_t t1 = latency_ticks();
        latency_note(call_free, k, t0, t1);
    }
};

// The whole pass over trace: histograms emptied, the replay, the figures
// appended to the file.
template <class Calls>
void run_latency_pass(trace_record *trace, int trace_no) {
    latency_begin();
    latency_replay<Calls> policy{trace->blocks};
    uint64_t start = latency_clock_ns();
    replay(trace, policy);
    double secs = static_cast<double>(latency_clock_ns() - start) / 1e9;
    latency_write(trace, trace_no, secs);
}
