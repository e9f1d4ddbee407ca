// The simulated heap: a region of anonymous, zero-filled pages reserved with
// mmap (untouched capacity costs no memory), of the capacity heap_size.h
// chooses, handed out from the bottom up by mem_sbrk, which writes two trace
// lines per call showing the stale bytes at the old break.
//
// The pages beyond the one that holds the break are inaccessible
// (PROT_NONE): mem_sbrk opens them as the break reaches them, mem_reset_brk
// closes them again, so that an allocator's access past the heap's end
// faults at once, in the replay and at the trace line where it happens
// (heap_guard.h describes such a fault).  Closing and opening pages keeps
// their bytes: what the trace lines show is the same.
#include "heap/memlib.h"
#include "heap/heap_guard.h"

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

constexpr uintptr_t page_bytes = 4096;  // the unit of the guard (x86's page)
char *page_down(const char *p) { return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(p) & ~(page_bytes - 1)); }
char *page_up(const char *p) {
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(p) + page_bytes - 1) & ~(page_bytes - 1));
}

char *mem_start_brk;  // first byte of the region, and of the heap
char *mem_brk;        // one past the last heap byte
char *mem_max_addr;   // one past the last byte of the region
char *mem_open_end;   // the pages from mem_start_brk up to here are accessible
bool closing = true;  // heap_guard_closing
// Regions of earlier mem_init calls are never released (a run obtains two:
// the driver's and the allocator's); they hold address space, not memory,
// beyond the pages the allocator touched.

// Region bytes from p on, for the trace lines.  They never read outside the
// region: where fewer than n bytes of it lie from p on, the missing bytes read
// as zero, as if the region were followed by zero bytes.
// A closed page is opened for reading meanwhile.
void region_bytes(const char *p, void *dst, size_t n) {
    size_t avail = static_cast<size_t>(mem_max_addr - p);
    if (avail > n) avail = n;
    std::memset(dst, 0, n);
    size_t open = p < mem_open_end ? static_cast<size_t>(mem_open_end - p) : 0;
    if (open >= avail) {
        std::memcpy(dst, p, avail);
        return;
    }
    std::memcpy(dst, p, open);
    char *closed = mem_open_end > p ? mem_open_end : page_down(p);
    size_t span = page_up(p + avail) - closed;
    mprotect(closed, span, PROT_READ);
    std::memcpy(static_cast<char *>(dst) + open, p + open, avail - open);
    mprotect(closed, span, PROT_NONE);
}

// Opens the pages up to the one that holds the byte before end.
void open_up_to(char *end) {
    char *want = page_up(end);
    if (want <= mem_open_end) return;
    if (mprotect(mem_open_end, static_cast<size_t>(want - mem_open_end), PROT_READ | PROT_WRITE) != 0)
        heap_capacity_unavailable();
    mem_open_end = want;
}

// Closes the open pages beyond the one that holds the break.
void close_beyond_break() {
    char *keep = page_up(mem_brk);
    if (mem_open_end > keep) mprotect(keep, static_cast<size_t>(mem_open_end - keep), PROT_NONE);
    if (mem_open_end > keep) mem_open_end = keep;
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
    void *region = mmap(nullptr, capacity, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) heap_capacity_unavailable();
    mem_start_brk = static_cast<char *>(region);
    mem_brk = mem_start_brk;
    mem_open_end = mem_start_brk;
    mem_max_addr = mem_start_brk + capacity;
}

void mem_deinit(void) { munmap(mem_start_brk, static_cast<size_t>(mem_max_addr - mem_start_brk)); }

void mem_reset_brk(void) {
    mem_brk = mem_start_brk;
    if (closing) close_beyond_break();
}

void *mem_sbrk(int increment) {
    char *old = mem_brk;
    bool granted = increment >= 0 && static_cast<size_t>(increment) <= static_cast<size_t>(mem_max_addr - old);
    if (granted) open_up_to(old + increment);  // first, so that the trace lines read open pages
    if constexpr (allocrun_trace_lines) trace_old_break(old);
    if (!granted) {
        out_flush_checked();  // the lines before it first, and a dead stream noticed
        std::fputs(formats::sbrk_failed, stderr);
        if (increment > 0)
            heap_note_full(static_cast<uint64_t>(old - mem_start_brk) + static_cast<uint64_t>(increment));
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

void heap_guard_closing(bool on) {
    closing = on;
    if (on && mem_start_brk != nullptr) close_beyond_break();
}

size_t heap_fault_note(char *buf, size_t cap, const void *addr, int write) {
    const char *a = static_cast<const char *>(addr);
    if (mem_start_brk == nullptr || a < mem_open_end || a >= mem_max_addr || cap < 128) return 0;
    const char *what = write > 0    ? ": a write past the simulated heap's end, address "
                       : write == 0 ? ": a read past the simulated heap's end, address "
                                    : ": an access past the simulated heap's end, address ";
    size_t n = std::strlen(what);
    std::memcpy(buf, what, n);
    char *p = fmt_ptr(buf + n, addr);
    const char *brk = ", break at ";
    std::memcpy(p, brk, std::strlen(brk));
    p = fmt_ptr(p + std::strlen(brk), mem_brk);
    *p = '\0';
    return static_cast<size_t>(p - buf);
}
