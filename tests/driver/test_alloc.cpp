// The driver's test allocator: blocks laid end to end on the simulated heap,
// each behind an 8-byte header holding its capacity, never reused; the heap
// grows in whole pages.  Compile definitions turn it into one of the faulty
// allocators that show the driver's error lines and fatal paths:
//   TEST_FAULT        which fault (fault_* below; fault_none by default)
//   TEST_FAULT_REPLAY the replay it strikes in, counted by mm_init calls
//                     from 1 (1 the correctness replay, 2 the utilization
//                     replay, 3 the first timed one); 0 every replay
//   TEST_FAULT_CALL   the mm_malloc (or, for realloc faults, mm_realloc)
//                     call of that replay it strikes at, from 1
//   TEST_TEAM         which team record (team_* below)
//   TEST_INIT_RESULT  what a successful mm_init returns
#include <cstdint>
#include <cstring>

#include "driver/mm.h"
#include "heap/memlib.h"
#include "tests/driver/bump_heap.h"

namespace {

enum fault_kind {
    fault_none,
    fault_misaligned,    // the payload 4 bytes further on
    fault_outside,       // the payload at the break, outside the heap
    fault_overlap,       // the payload 8 bytes into the previous payload
    fault_contain,       // the payload 8 bytes before the previous one, wrapping it
    fault_lose_bytes,    // a moving realloc that changes the first byte
    fault_lose_last,     // a moving realloc that changes the last byte both sizes share
    fault_init_fail,     // mm_init returns -1
    fault_malloc_null,   // mm_malloc returns null
    fault_realloc_null,  // mm_realloc returns null
    fault_keep_state,    // mm_init after the first replay forgets nothing and grows no heap
    // Faults that the strict checks (ALLOCRUN_CHECK=strict) show:
    fault_short_copy,      // a moving realloc that copies one byte too few
    fault_wrong_offset,    // a moving realloc that copies from 8 bytes on
    fault_stale,           // a moving realloc that copies from where the previous one copied from
    fault_no_copy,         // a moving realloc that copies nothing
    fault_free_neighbour,  // mm_free changes a byte of the payload laid out after the block
    fault_later_damage,    // mm_malloc changes a byte of the payload handed out before
};

enum team_kind { team_full, team_no_name, team_no_member1, team_half_member2, team_solo };

#ifndef TEST_FAULT
#define TEST_FAULT fault_none
#endif
#ifndef TEST_FAULT_REPLAY
#define TEST_FAULT_REPLAY 1
#endif
#ifndef TEST_FAULT_CALL
#define TEST_FAULT_CALL 1
#endif
#ifndef TEST_TEAM
#define TEST_TEAM team_full
#endif
#ifndef TEST_INIT_RESULT
#define TEST_INIT_RESULT 0
#endif

constexpr fault_kind fault = TEST_FAULT;

char *last_payload;
const char *last_realloc_source;  // what the latest moving realloc copied from
int replay;                       // mm_init calls so far
int malloc_calls;                 // in this replay
int realloc_calls;
int free_calls;

bool strikes(fault_kind kind, int call) {
    return fault == kind && (TEST_FAULT_REPLAY == 0 || replay == TEST_FAULT_REPLAY) && call == TEST_FAULT_CALL;
}

}  // namespace

extern "C" {

team_record team = {
    TEST_TEAM == team_no_name ? "" : "allocrun tests",
    "Test Author",
    TEST_TEAM == team_no_member1 ? "" : "author@example.org",
    TEST_TEAM == team_solo ? "" : "Second Author",
    TEST_TEAM == team_solo || TEST_TEAM == team_half_member2 ? "" : "second@example.org",
};

int mm_init(void) {
    if (replay == 0) mem_init();  // a region of its own, as the shipped allocators take
    replay++;
    malloc_calls = realloc_calls = free_calls = 0;
    last_realloc_source = nullptr;
    if (strikes(fault_init_fail, TEST_FAULT_CALL)) return -1;
    if (fault == fault_keep_state && replay > 1) return TEST_INIT_RESULT;  // goes on where it stood
    last_payload = nullptr;
    return bump::restart() ? TEST_INIT_RESULT : -1;
}

void *mm_malloc(size_t size) {
    int call = ++malloc_calls;
    if (strikes(fault_malloc_null, call)) return nullptr;
    char *prev = last_payload;
    if (strikes(fault_misaligned, call)) return static_cast<char *>(bump::allocate(size + 8)) + 4;
    if (strikes(fault_outside, call)) return static_cast<char *>(mem_heap_hi()) + 1;
    if (strikes(fault_overlap, call) && prev != nullptr) return prev + 8;
    if (strikes(fault_later_damage, call) && prev != nullptr) prev[bump::header_of(prev)->capacity / 2] ^= 0x5a;
    if (strikes(fault_contain, call) && prev != nullptr) {
        bump::allocate(size);
        return prev - 8;
    }
    last_payload = static_cast<char *>(bump::allocate(size));
    return last_payload;
}

void mm_free(void *ptr) {
    int call = ++free_calls;
    // The next block starts after this one's capacity and its own header.
    if (strikes(fault_free_neighbour, call) && ptr != nullptr)
        static_cast<char *>(ptr)[bump::header_of(ptr)->capacity + sizeof(bump::block_header)] ^= 0x5a;
}

void *mm_realloc(void *ptr, size_t size) {
    int call = ++realloc_calls;
    if (strikes(fault_realloc_null, call)) return nullptr;
    if (ptr == nullptr) return bump::allocate(size);
    uint32_t capacity = bump::header_of(ptr)->capacity;
    bool lose = strikes(fault_lose_bytes, call);
    bool lose_last = strikes(fault_lose_last, call);
    if (size <= capacity && !lose && !lose_last) return ptr;
    char *moved = static_cast<char *>(bump::allocate(size));
    if (moved == nullptr) return nullptr;
    size_t kept = capacity < size ? capacity : size;
    const char *from = static_cast<const char *>(ptr);
    if (strikes(fault_short_copy, call) && kept > 0) kept--;
    if (strikes(fault_wrong_offset, call)) from += 8;
    if (strikes(fault_stale, call) && last_realloc_source != nullptr) from = last_realloc_source;
    if (strikes(fault_no_copy, call)) kept = 0;
    std::memcpy(moved, from, kept);
    last_realloc_source = static_cast<const char *>(ptr);
    if (lose) moved[0] = static_cast<char>(~static_cast<char *>(ptr)[0]);
    // The capacity is the old size rounded up to 8: with sizes that are
    // multiples of 8 this is the last byte the driver must find preserved.
    if (lose_last && kept > 0) moved[kept - 1] = static_cast<char>(~static_cast<char *>(ptr)[kept - 1]);
    return moved;
}

}  // extern "C"
