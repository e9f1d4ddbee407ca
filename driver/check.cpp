// Correctness replays: eval_mm_valid checks every payload of the allocator
// under test (alignment, inside the heap, no overlap, preserved contents on
// reallocation); eval_libc_valid only checks that the C library answers.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/replay.h"
#include "support/diagnostic.h"
#include "support/formats.h"
#include "support/output.h"
#include "driver/driver.h"
#include "heap/memlib.h"

namespace {

// The live payloads of the current correctness replay (live_payloads.h).
// What remains after the last replay stays until the process ends.
payload_range *ranges;

void error_line(int trace_no, int line, const char *message) {
    out_printf(formats::error_line, trace_no, line, message);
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
    unix_error(formats::libc_failure_reason);
}

}  // namespace

int add_range(payload_range **list, char *lo, int size, int trace_no, int op_no) {
    ALLOCRUN_CHECK_AT(size > 0, formats::payload_size_check);
    uintptr_t first = addr(lo), last = first + static_cast<uint32_t>(size) - 1;
    if (first % 8 != 0) return range_error(trace_no, op_no, "Payload address (%p) not aligned to %d bytes", lo, 8);
    uintptr_t heap_lo = addr(mem_heap_lo()), heap_hi = addr(mem_heap_hi());
    if (first < heap_lo || first > heap_hi || last < heap_lo || last > heap_hi)
        return range_error(trace_no, op_no, "Payload (%p:%p) lies outside heap (%p:%p)", lo,
                           reinterpret_cast<void *>(last), mem_heap_lo(), mem_heap_hi());
    live_payload hit;
    if (overlapped_payload(*list, first, last, &hit))
        return range_error(trace_no, op_no, formats::payload_overlaps, lo, reinterpret_cast<void *>(last),
                           static_cast<void *>(hit.lo), static_cast<void *>(hit.hi));
    if (!insert_payload(list, lo, lo + (last - first))) unix_error(formats::range_node_failed);
    return 1;
}

void remove_range(payload_range **list, char *lo) { erase_payload(list, lo); }

void clear_ranges(payload_range **list) { clear_payloads(list); }

namespace {

// The correctness replay of the allocator under test: every payload checked
// and filled, the old bytes of a reallocation compared.
struct mm_checked_replay {
    trace_record *trace;
    int trace_no;

    bool start() {
        mem_reset_brk();
        clear_ranges(&ranges);
        if (mm_init() < 0) return report_error(trace_no, 0, "mm_init failed.");
        return true;
    }

    // Checks and fills the new payload p of op (the answer to operation k).
    bool take(int k, const trace_op &op, char *p) {
        if (!add_range(&ranges, p, op.size, trace_no, k)) return false;
        fill(p, op.size, op.id);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        return true;
    }

    bool on_alloc(int k, const trace_op &op) {
        char *p = static_cast<char *>(mm_calls::allocate(request_size(op.size)));
        if (p == nullptr) return report_error(trace_no, k, "mm_malloc failed.");
        return take(k, op, p);
    }

    bool on_realloc(int k, const trace_op &op) {
        char *old = trace->blocks[op.id];
        char *p = static_cast<char *>(mm_calls::reallocate(old, request_size(op.size)));
        if (p == nullptr) return report_error(trace_no, k, "mm_realloc failed.");
        remove_range(&ranges, old);
        if (!add_range(&ranges, p, op.size, trace_no, k)) return false;
        int32_t kept = trace->block_sizes[op.id] < op.size ? trace->block_sizes[op.id] : op.size;
        if (!preserved(p, kept, op.id))
            return report_error(trace_no, k, "mm_realloc did not preserve the data from old block");
        fill(p, op.size, op.id);
        trace->blocks[op.id] = p;
        trace->block_sizes[op.id] = op.size;
        return true;
    }

    void on_free(int, const trace_op &op) {
        char *p = trace->blocks[op.id];
        remove_range(&ranges, p);
        mm_calls::release(p);
    }
};

// The C library's replay: only that every request is answered.
struct libc_checked_replay {
    trace_record *trace;
    int trace_no;

    bool start() { return true; }

    bool on_alloc(int k, const trace_op &op) {
        char *p = static_cast<char *>(libc_calls::allocate(request_size(op.size)));
        if (p == nullptr) libc_failure(trace_no, k, "libc malloc failed");
        trace->blocks[op.id] = p;
        return true;
    }

    bool on_realloc(int k, const trace_op &op) {
        char *p = static_cast<char *>(libc_calls::reallocate(trace->blocks[op.id], request_size(op.size)));
        if (p == nullptr) libc_failure(trace_no, k, "libc realloc failed");
        trace->blocks[op.id] = p;
        return true;
    }

    void on_free(int, const trace_op &op) { libc_calls::release(trace->blocks[op.id]); }
};

}  // namespace

int eval_mm_valid(trace_record *trace, int trace_no) {
    mm_checked_replay policy{trace, trace_no};
    return replay(trace, policy) ? 1 : 0;
}

void eval_libc_valid(trace_record *trace, int trace_no) {
    libc_checked_replay policy{trace, trace_no};
    replay(trace, policy);
}
