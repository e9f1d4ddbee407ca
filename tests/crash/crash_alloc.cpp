// An allocator that dies of a signal on purpose, for the crash report's tests:
// blocks laid end to end on the simulated heap, never reused, and a trace line
// per call; at one chosen call it crashes, with a batch of output in progress.
//   CRASH_HOW     how it dies (crash_* below); crash_loop instead loops until
//                 a signal stops it, after creating the file that the
//                 environment's CRASH_READY_FILE names (if any)
//   CRASH_REPLAY  the replay it dies in, counted by mm_init calls from 1
//                 (1 correctness, 2 utilization, 3 the first timed one)
//   CRASH_CALL    the allocator call of that replay (malloc, free and realloc
//                 counted together, from 1); 0 dies in mm_init
//   CRASH_IN_LIBC instead, the C library's malloc dies at its n-th request
//                 of crash_libc_size bytes (sanitizer builds: through the
//                 sanitizer allocator's malloc hook)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/diagnostic.h"
#include "driver/mm.h"
#include "support/output.h"
#include "heap/memlib.h"
#include "tests/driver/bump_heap.h"

extern int errors;  // the driver's error count, which a stray write may hit

namespace {

enum crash_kind {
    crash_segv,
    crash_bus,
    crash_ill,
    crash_fpe,
    crash_abort,
    crash_stack,
    crash_diagnostic,
    crash_loop,
    // Ends the process without a signal: exit(0), _exit(0), an exec.
    crash_exit,
    crash_underscore_exit,
    crash_exec,
    // Writes one byte past the heap's break, in a page beyond it.
    crash_past_break,
    // A stray write over the driver's error count.
    crash_wild_errors,
};

#ifndef CRASH_HOW
#define CRASH_HOW crash_segv
#endif
#ifndef CRASH_REPLAY
#define CRASH_REPLAY 1
#endif
#ifndef CRASH_CALL
#define CRASH_CALL 1
#endif

// ---- Ways to die; the faults are real ones, out of the sanitizers' sight ----

volatile uintptr_t unmapped = 64;

__attribute__((noinline, no_sanitize("address", "undefined"))) void touch_unmapped() {
    *reinterpret_cast<volatile int *>(unmapped) = 1;
}

// A shared mapping of an empty file: touching it is a bus error.
__attribute__((noinline, no_sanitize("address", "undefined"))) void touch_past_file_end() {
    int fd = memfd_create("allocrun-crash", 0);
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    *static_cast<volatile char *>(p) = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) { return a / b; }

volatile int zero = 0;
volatile int one = 1;
volatile int bottomless = 1 << 30;  // deeper than any stack

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (depth == bottomless) return 0;
    return recurse(depth + 1) + frame[(depth + 1) % sizeof frame];
}

// A write into the first page beyond the one that holds the break.
__attribute__((noinline, no_sanitize("address", "undefined"))) void write_past_break() {
    auto brk = reinterpret_cast<uintptr_t>(mem_heap_hi()) + 1;
    uintptr_t beyond = (brk + 4095) / 4096 * 4096 + 8;
    *reinterpret_cast<volatile char *>(beyond) = 1;
}

// An allocator caught in an endless loop, which says where it is stuck.
[[noreturn]] void loop_forever() {
    if (const char *ready = std::getenv("CRASH_READY_FILE")) close(open(ready, O_WRONLY | O_CREAT, 0600));
    for (;;) zero = zero + 1;
}

void die(crash_kind how) {
    switch (how) {
    case crash_segv: touch_unmapped(); break;
    case crash_bus: touch_past_file_end(); break;
    case crash_ill: __builtin_trap();
    case crash_fpe: zero = divide(one, zero); break;
    case crash_abort: std::abort();
    case crash_stack: zero = recurse(0); break;
    case crash_diagnostic:
        ALLOCRUN_CHECK_TEXT(zero == 1, "meta_data_block->is_free==MM_FALSE", "crash", 42, "mm_free");
        break;
    case crash_loop: loop_forever();
    case crash_exit: std::exit(0);
    case crash_underscore_exit: _exit(0);
    case crash_exec: execl("/bin/true", "true", static_cast<char *>(nullptr)); break;
    case crash_past_break: write_past_break(); break;
    case crash_wild_errors: errors = -454761244; break;
    }
}

// Dies at the chosen call, with lines waiting in a batch that the crash
// report must write out after the ones stdio holds.
void maybe_die(int replay, int call) {
#ifndef CRASH_IN_LIBC
    if (replay != CRASH_REPLAY || call != CRASH_CALL) return;
    out_batch batch;
    batch.literal("[batch line 1]\n");
    batch.literal("[batch line 2]\n");
    die(CRASH_HOW);
#else
    (void)replay;
    (void)call;
#endif
}

#ifdef CRASH_IN_LIBC
constexpr size_t crash_libc_size = 999983;
int libc_requests;

void on_libc_malloc(const volatile void *, size_t size) {
    if (size == crash_libc_size && ++libc_requests == CRASH_IN_LIBC) die(CRASH_HOW);
}

void on_libc_free(const volatile void *) {}

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
[[gnu::constructor]] void install_libc_hook() {
    if (!__sanitizer_install_malloc_and_free_hooks(on_libc_malloc, on_libc_free)) std::abort();
}
#endif

// ---- The allocator ----

int replay;
int calls;

void trace_line(const char *what) {
    char line[40];
    size_t n = std::strlen(what);
    std::memcpy(line, what, n);
    char *p = fmt_i32(line + n, calls);
    *p++ = '\n';
    out_write(line, static_cast<size_t>(p - line));
}

uint32_t capacity_of(void *payload) { return bump::header_of(payload)->capacity; }

}  // namespace

extern "C" {

team_record team = {"allocrun crash tests", "Test Author", "author@example.org", "", ""};

int mm_init(void) {
    if (replay == 0) mem_init();
    replay++;
    calls = 0;
    maybe_die(replay, 0);
    return bump::restart() ? 0 : -1;
}

void *mm_malloc(size_t size) {
    ++calls;
    trace_line("[malloc] call ");
    maybe_die(replay, calls);
    return bump::allocate(size);
}

void mm_free(void *) {
    ++calls;
    trace_line("[free] call ");
    maybe_die(replay, calls);
}

void *mm_realloc(void *ptr, size_t size) {
    ++calls;
    trace_line("[realloc] call ");
    maybe_die(replay, calls);
    char *moved = static_cast<char *>(bump::allocate(size));
    if (moved != nullptr && ptr != nullptr) {
        size_t old = capacity_of(ptr);
        std::memcpy(moved, ptr, old < size ? old : size);
    }
    return moved;
}

}  // extern "C"
