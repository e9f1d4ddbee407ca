// The waits of a threaded trace's replay (trace_dependencies.h).
#include "driver/trace_dependencies.h"

#include <initializer_list>

// One pass in recorded order finds, through the latest operation seen on each id, which operation
// of another thread must finish first, and counts each thread's operations. Prefix sums over those
// counts then give each thread its slice of order, and a second pass fills the slices. The five
// tables in deps pass to the caller, who hands them back through release_dependencies with the
// same memory; the two scratch tables go back before the return.
bool compute_dependencies(const trace_record *trace, const dependency_memory &memory, trace_dependencies *deps) {
    *deps = {};
    auto ops = static_cast<size_t>(trace->num_ops);
    auto threads = static_cast<size_t>(trace->num_threads);
    deps->num_threads = trace->num_threads;
    deps->first = static_cast<int32_t *>(memory.obtain(threads + 1, sizeof(int32_t)));
    // The extra entry keeps the request above zero bytes for a trace without operations, so null
    // means failure.
    deps->order = static_cast<int32_t *>(memory.obtain(ops + 1, sizeof(int32_t)));
    deps->wait_thread = static_cast<int32_t *>(memory.obtain(ops + 1, sizeof(int32_t)));
    deps->wait_count = static_cast<int32_t *>(memory.obtain(ops + 1, sizeof(int32_t)));
    deps->waited = static_cast<uint8_t *>(memory.obtain(ops + 1, 1));
    // Per id its latest operation so far (+ 1: 0 while none), per operation
    // its position in its thread.
    auto *last = static_cast<int32_t *>(memory.obtain(static_cast<size_t>(trace->num_ids) + 1, sizeof(int32_t)));
    auto *position = static_cast<int32_t *>(memory.obtain(ops + 1, sizeof(int32_t)));
    bool got = deps->first != nullptr && deps->order != nullptr && deps->wait_thread != nullptr &&
               deps->wait_count != nullptr && deps->waited != nullptr && last != nullptr && position != nullptr;
    if (got) {
        int32_t *count = deps->first + 1;  // per thread its operations so far, then the prefix sums
        for (int32_t k = 0; k < trace->num_ops; k++) {
            auto t = static_cast<int32_t>(trace_thread(trace, k));
            uint32_t id = trace->ops[k].id;
            position[k] = count[t]++;
            deps->wait_thread[k] = -1;
            if (int32_t before = last[id] - 1; before >= 0) {
                auto u = static_cast<int32_t>(trace_thread(trace, before));
                // Within one thread the recorded order is already kept, so no wait is needed.
                if (u != t) {
                    deps->wait_thread[k] = u;
                    // If before is its thread's third operation, its position is 2 and the count
                    // to wait for is 3.
                    deps->wait_count[k] = position[before] + 1;
                    deps->waited[before] = 1;
                }
            }
            last[id] = k + 1;
        }
        // Threads with 2 and 3 operations turn first from 0, 2, 3 into 0, 2, 5.
        for (int32_t t = 0; t < trace->num_threads; t++) deps->first[t + 1] += deps->first[t];
        for (int32_t k = 0; k < trace->num_ops; k++) deps->order[deps->first[trace_thread(trace, k)] + position[k]] = k;
    }
    if (last != nullptr) memory.release(last);
    if (position != nullptr) memory.release(position);
    // Tables that were obtained before another failed are given back here; the null ones are
    // skipped.
    if (!got) release_dependencies(memory, deps);
    return got;
}

void release_dependencies(const dependency_memory &memory, trace_dependencies *deps) {
    for (int32_t *table : {deps->first, deps->order, deps->wait_thread, deps->wait_count})
        if (table != nullptr) memory.release(table);
    if (deps->waited != nullptr) memory.release(deps->waited);
    *deps = {};
}
