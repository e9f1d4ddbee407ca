// The simulated heap: a region of anonymous, zero-filled pages reserved with
// mmap (untouched capacity costs no memory), of the capacity heap_size.h
// chooses, handed out from the bottom up by mem_sbrk, which writes two trace
// lines per call showing the stale bytes at the old break.
#include "heap/memlib.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "support/formats.h"
#include "heap/heap_advice.h"
#include "heap/heap_size.h"
#include "support/output.h"

namespace {

char *mem_start_brk;  // first byte of the region, and of the heap
char *mem_brk;        // one past the last heap byte
char *mem_max_addr;   // one past the last byte of the region
// Regions of earlier mem_init calls are never released (a run obtains two:
// the driver's and the allocator's); they hold address space, not memory,
// beyond the pages the allocator touched.

// Region bytes from p on, for the trace lines.  They never read outside the
// region: where fewer than n bytes of it lie from p on, the missing bytes read
// as zero, as if the region were followed by zero bytes.
void region_bytes(const char *p, void *dst, size_t n) {
    size_t avail = static_cast<size_t>(mem_max_addr - p);
    std::memset(dst, 0, n);
    std::memcpy(dst, p, avail < n ? avail : n);
}

// "%p %c\n": the old break and the raw byte stored there.
[[maybe_unused]] void trace_old_break(const char *old) {
    char line[32];
    char *p = fmt_ptr(line, old);
    *p++ = ' ';
    region_bytes(old, p++, 1);
    *p++ = '\n';
    out_write(line, static_cast<size_t>(p - line));
}

// "%p %d \n": the new break and the int stored at the old one.
[[maybe_unused]] void trace_new_break(const char *brk, const char *old) {
    int32_t word;
    region_bytes(old, &word, sizeof word);
    char line[40];
    char *p = fmt_ptr(line, brk);
    *p++ = ' ';
    p = fmt_i32(p, word);
    *p++ = ' ';
    *p++ = '\n';
    out_write(line, static_cast<size_t>(p - line));
}

}  // namespace

extern "C" {

void mem_init(void) {
    size_t capacity = heap_capacity();
    void *region = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) heap_capacity_unavailable();
    mem_start_brk = static_cast<char *>(region);
    mem_brk = mem_start_brk;
    mem_max_addr = mem_start_brk + capacity;
}

void mem_deinit(void) { munmap(mem_start_brk, static_cast<size_t>(mem_max_addr - mem_start_brk)); }

void mem_reset_brk(void) { mem_brk = mem_start_brk; }

void *mem_sbrk(int increment) {
    char *old = mem_brk;
    if constexpr (allocrun_trace_lines) trace_old_break(old);
    if (increment < 0 || static_cast<size_t>(increment) > static_cast<size_t>(mem_max_addr - old)) {
        out_flush_checked();  // the lines before it first, and a dead stream noticed
        std::fputs(formats::sbrk_failed, stderr);
        if (increment > 0) heap_note_full(static_cast<uint64_t>(old - mem_start_brk) + static_cast<uint64_t>(increment));
        errno = ENOMEM;
        return reinterpret_cast<void *>(static_cast<intptr_t>(-1));
    }
    mem_brk = old + increment;
    if constexpr (allocrun_trace_lines) trace_new_break(mem_brk, old);
    return old;
}

void *mem_heap_lo(void) { return mem_start_brk; }

// One below the first byte when the heap is empty: a value for comparisons
// only, computed on integers because no such byte exists.
void *mem_heap_hi(void) { return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(mem_brk) - 1); }

size_t mem_heapsize(void) { return static_cast<size_t>(mem_brk - mem_start_brk); }

size_t mem_pagesize(void) { return static_cast<size_t>(getpagesize()); }

}  // extern "C"
