// Measuring replays: the utilization replay of the allocator under test and
// the bare timed replays (allocator under test and C library) that fsecs runs.
// The timed replays do nothing but call the allocator and keep the addresses.
#include <cstdint>
#include <cstdlib>

#include "driver/driver.h"
#include "heap/memlib.h"

double eval_mm_util(trace_record *trace) {
    mem_reset_brk();
    if (mm_init() < 0) app_error("mm_init failed in eval_mm_util");
    // Live requested bytes stay within the heap's capacity for a trace that
    // passed its correctness replay; 64 bits keep the sums exact regardless.
    int64_t total = 0, peak = 0;
    for (int k = 0; k < trace->num_ops; k++) {
        const trace_op &op = trace->ops[k];
        switch (op.kind) {
        case op_alloc: {
            void *p = mm_malloc(request_size(op.size));
            if (p == nullptr) app_error("mm_malloc failed in eval_mm_util");
            trace->blocks[op.id] = static_cast<char *>(p);
            trace->block_sizes[op.id] = op.size;
            total += op.size;
            if (total > peak) peak = total;
            break;
        }
        case op_realloc: {
            int32_t old = trace->block_sizes[op.id];
            void *p = mm_realloc(trace->blocks[op.id], request_size(op.size));
            if (p == nullptr) app_error("mm_realloc failed in eval_mm_util");
            trace->blocks[op.id] = static_cast<char *>(p);
            trace->block_sizes[op.id] = op.size;
            total += int64_t{op.size} - old;
            if (total > peak) peak = total;
            break;
        }
        case op_free:
            total -= trace->block_sizes[op.id];
            mm_free(trace->blocks[op.id]);
            break;
        }
    }
    return static_cast<double>(peak) / static_cast<double>(mem_heapsize());
}

extern "C" void eval_mm_speed(void *args) {
    trace_record *trace = static_cast<speed_args *>(args)->trace;
    mem_reset_brk();
    if (mm_init() < 0) app_error("mm_init failed in eval_mm_speed");
    const trace_op *ops = trace->ops;
    char **blocks = trace->blocks;
    for (int k = 0; k < trace->num_ops; k++) {
        const trace_op &op = ops[k];
        switch (op.kind) {
        case op_alloc: {
            void *p = mm_malloc(request_size(op.size));
            if (p == nullptr) app_error("mm_malloc error in eval_mm_speed");
            blocks[op.id] = static_cast<char *>(p);
            break;
        }
        case op_realloc: {
            void *p = mm_realloc(blocks[op.id], request_size(op.size));
            if (p == nullptr) app_error("mm_realloc error in eval_mm_speed");
            blocks[op.id] = static_cast<char *>(p);
            break;
        }
        case op_free: mm_free(blocks[op.id]); break;
        }
    }
}

extern "C" void eval_libc_speed(void *args) {
    trace_record *trace = static_cast<speed_args *>(args)->trace;
    const trace_op *ops = trace->ops;
    char **blocks = trace->blocks;
    for (int k = 0; k < trace->num_ops; k++) {
        const trace_op &op = ops[k];
        switch (op.kind) {
        case op_alloc: {
            void *p = std::malloc(request_size(op.size));
            if (p == nullptr) unix_error("malloc failed in eval_libc_speed");
            blocks[op.id] = static_cast<char *>(p);
            break;
        }
        case op_realloc: {
            void *p = std::realloc(blocks[op.id], request_size(op.size));
            if (p == nullptr) unix_error("realloc failed in eval_libc_speed\n");
            blocks[op.id] = static_cast<char *>(p);
            break;
        }
        case op_free: std::free(blocks[op.id]); break;
        }
    }
}
