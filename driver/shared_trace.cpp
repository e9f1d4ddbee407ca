// Traces read once, in memory shared with the worker where they fit.
#include "driver/shared_trace.h"

#include "driver/own_memory.h"

#include "support/fatal.h"

namespace {

// The reader's memory while a trace is read once: the shared region, and
// the harness's own tables for what does not fit there.
bool trace_spilled;

void *obtain_shared_first(size_t count, size_t size) {
    if (void *p = own_shared_obtain(count, size)) return p;
    trace_spilled = true;
    return own_tables_obtain(count, size);
}

// Shared memory is given back all at once, by own_shared_reset.
void release_shared_first(void *p) {
    if (!own_shared_holds(p)) own_tables_release(p);
}

}  // namespace

read_once_trace read_trace_once(const char *name) {
    own_shared_reset();
    trace_memory_source before = trace_memory;
    trace_memory = {obtain_shared_first, release_shared_first};
    trace_spilled = false;
    trace_record *record = read_trace(name);
    trace_memory = before;
    return {record, !trace_spilled};
}

void release_trace_once(read_once_trace trace) {
    trace_memory_source before = trace_memory;
    trace_memory = {obtain_shared_first, release_shared_first};
    free_trace(trace.record);
    trace_memory = before;
    own_shared_reset();
}

trace_record *trace_view(const trace_record *trace) {
    auto *view = static_cast<trace_record *>(own_tables_obtain(1, sizeof(trace_record)));
    size_t ids = trace->num_ids > 0 ? static_cast<size_t>(trace->num_ids) : 1;
    auto *blocks = static_cast<char **>(own_tables_obtain(ids, sizeof(char *)));
    auto *sizes = static_cast<int32_t *>(own_tables_obtain(ids, sizeof(int32_t)));
    if (view == nullptr || blocks == nullptr || sizes == nullptr) unix_error("mmap error for a trace's tables");
    *view = *trace;
    view->blocks = blocks;
    view->block_sizes = sizes;
    return view;
}

void release_trace_view(trace_record *view) {
    own_tables_release(view->blocks);
    own_tables_release(view->block_sizes);
    own_tables_release(view);
}

void touch_operations(const trace_record *trace) {
    const volatile char *ops = reinterpret_cast<const char *>(trace->ops);
    size_t bytes = static_cast<size_t>(trace->num_ops) * sizeof(trace_op);
    for (size_t at = 0; at < bytes; at += 4096) (void)ops[at];
}
