// Correctness replays: eval_mm_valid checks every payload of the allocator
// under test (alignment, inside the heap, no overlap, preserved contents on
// reallocation); eval_libc_valid only checks that the C library answers.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/crash.h"
#include "support/diagnostic.h"
#include "driver/driver.h"
#include "heap/memlib.h"

namespace {

// The live payloads of the current correctness replay (live_payloads.h).
// What remains after the last replay stays until the process ends.
payload_range *ranges;

void error_line(int trace_no, int line, const char *message) {
    std::printf("ERROR [trace %d, line %d]: %s\n", trace_no, line, message);
}

int report_error(int trace_no, int op_no, const char *message) {
    errors++;
    error_line(trace_no, op_no + 5, message);
    return 0;
}

[[gnu::format(printf, 3, 4)]] int range_error(int trace_no, int op_no, const char *fmt, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    return report_error(trace_no, op_no, message);
}

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

void fill(char *p, int32_t size, uint32_t id) { std::memset(p, static_cast<unsigned char>(id), request_size(size)); }

// The first n bytes at p all hold id's fill byte.
bool preserved(const char *p, int32_t n, uint32_t id) {
    auto want = static_cast<unsigned char>(id);
    for (int32_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(p[i]) != want) return false;
    return true;
}

// The error line, then the system's reason for the failure, and the end.
[[noreturn]] void libc_failure(int trace_no, int op_no, const char *message) {
    int err = errno;
    report_error(trace_no, op_no, message);
    errno = err;
    unix_error("System message");
}

}  // namespace

int add_range(payload_range **list, char *lo, int size, int trace_no, int op_no) {
    ALLOCRUN_CHECK_TEXT(size > 0, "size > 0", "allocrun", 388, "add_range");
    uintptr_t first = addr(lo), last = first + static_cast<uint32_t>(size) - 1;
    if (first % 8 != 0) return range_error(trace_no, op_no, "Payload address (%p) not aligned to %d bytes", lo, 8);
    uintptr_t heap_lo = addr(mem_heap_lo()), heap_hi = addr(mem_heap_hi());
    if (first < heap_lo || first > heap_hi || last < heap_lo || last > heap_hi)
        return range_error(trace_no, op_no, "Payload (%p:%p) lies outside heap (%p:%p)", lo,
                           reinterpret_cast<void *>(last), mem_heap_lo(), mem_heap_hi());
    live_payload hit;
    if (overlapped_payload(*list, first, last, &hit))
        return range_error(trace_no, op_no, "Payload (%p:%p) overlaps another payload (%p:%p)\n", lo,
                           reinterpret_cast<void *>(last), static_cast<void *>(hit.lo),
                           static_cast<void *>(hit.hi));
    if (!insert_payload(list, lo, lo + (last - first))) unix_error("malloc error in add_range");
    return 1;
}

void remove_range(payload_range **list, char *lo) { erase_payload(list, lo); }

void clear_ranges(payload_range **list) { clear_payloads(list); }

int eval_mm_valid(trace_record *trace, int trace_no) {
    mem_reset_brk();
    clear_ranges(&ranges);
    current_site.op = -1;
    if (mm_init() < 0) return report_error(trace_no, 0, "mm_init failed.");
    for (int k = 0; k < trace->num_ops; k++) {
        current_site.op = k;
        const trace_op &op = trace->ops[k];
        switch (op.kind) {
        case op_alloc: {
            char *p = static_cast<char *>(mm_malloc(request_size(op.size)));
            if (p == nullptr) return report_error(trace_no, k, "mm_malloc failed.");
            if (!add_range(&ranges, p, op.size, trace_no, k)) return 0;
            fill(p, op.size, op.id);
            trace->blocks[op.id] = p;
            trace->block_sizes[op.id] = op.size;
            break;
        }
        case op_realloc: {
            char *old = trace->blocks[op.id];
            char *p = static_cast<char *>(mm_realloc(old, request_size(op.size)));
            if (p == nullptr) return report_error(trace_no, k, "mm_realloc failed.");
            remove_range(&ranges, old);
            if (!add_range(&ranges, p, op.size, trace_no, k)) return 0;
            int32_t kept = trace->block_sizes[op.id] < op.size ? trace->block_sizes[op.id] : op.size;
            if (!preserved(p, kept, op.id))
                return report_error(trace_no, k, "mm_realloc did not preserve the data from old block");
            fill(p, op.size, op.id);
            trace->blocks[op.id] = p;
            trace->block_sizes[op.id] = op.size;
            break;
        }
        case op_free: {
            char *p = trace->blocks[op.id];
            remove_range(&ranges, p);
            mm_free(p);
            break;
        }
        }
    }
    return 1;
}

void eval_libc_valid(trace_record *trace, int trace_no) {
    for (int k = 0; k < trace->num_ops; k++) {
        current_site.op = k;
        const trace_op &op = trace->ops[k];
        char *p = nullptr;
        switch (op.kind) {
        case op_alloc:
            p = static_cast<char *>(std::malloc(request_size(op.size)));
            if (p == nullptr) libc_failure(trace_no, k, "libc malloc failed");
            trace->blocks[op.id] = p;
            break;
        case op_realloc:
            p = static_cast<char *>(std::realloc(trace->blocks[op.id], request_size(op.size)));
            if (p == nullptr) libc_failure(trace_no, k, "libc realloc failed");
            trace->blocks[op.id] = p;
            break;
        case op_free: std::free(trace->blocks[op.id]); break;
        }
    }
}
