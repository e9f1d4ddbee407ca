// What a threaded trace's replay on one thread per recorded thread must
// wait for.  Each replay thread does its own operations in recorded order;
// an operation on a block id whose previous operation (in the recorded
// global order) belongs to another thread waits for that operation alone:
// an allocation's free or reallocation on another thread waits for the
// allocation, an id allocated again after a free on another thread waits
// for the free.  Every wait is for an operation earlier in the recorded
// order, which is a valid order, so a replay that follows these waits
// never deadlocks: by induction on the operation's index, each of a
// thread's earlier operations and the one it waits for come first in that
// order and complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace/trace.h"

struct trace_dependencies {
    int32_t num_threads = 0;
    int32_t *first = nullptr;  // per thread t: its first entry in order; first[num_threads] = num_ops
    int32_t *order = nullptr;  // the operations grouped by thread, each thread's in recorded order
    // Per operation k: the thread whose operation k waits for (-1: none, also
    // where the previous operation on its id is its own thread's), and how
    // many of that thread's operations must be done (its position there + 1).
    int32_t *wait_thread = nullptr;
    int32_t *wait_count = nullptr;
    uint8_t *waited = nullptr;  // per operation: 1 where an operation of another thread waits for it
};

// Where the pass takes its memory and gives it back: zero-filled like
// calloc, or null.
struct dependency_memory {
    void *(*obtain)(size_t count, size_t size);
    void (*release)(void *p);
};

// The dependencies of a threaded trace (num_threads > 0), in one pass over
// its operations and a second that groups them by thread; false when the
// memory cannot be had (nothing is kept then).
bool compute_dependencies(const trace_record *trace, const dependency_memory &memory, trace_dependencies *deps);
void release_dependencies(const dependency_memory &memory, trace_dependencies *deps);
