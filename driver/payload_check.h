// The checks of a payload that every checked replay makes, whichever
// allocator handed it out: the error line and its count, alignment, bounds
// (where the payloads have any), no overlap with a live payload, and the
// fill byte written over a payload and looked for after a reallocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/live_payloads.h"

// Counts the error and prints "ERROR [trace T, line L]: message" for
// operation op_no (line op_no + 5, or + 6 in a threaded trace: the line base
// of the replay that site_replay, crash.h, last began); returns 0.
int report_error(int trace_no, int op_no, const char *message);
// The thread of a threaded replay whose operation an error line names, after
// the message as " (thread N)"; -1 (a replay on one thread): nothing added.
extern int error_thread;
// The same with a printf message of at most 1023 characters.
[[gnu::format(printf, 3, 4)]] int report_error_format(int trace_no, int op_no, const char *fmt, ...);

// The inclusive range every payload must lie in, and the bytes from lo on
// that it may ever span (it grows with the heap).
struct payload_bounds {
    void *lo;
    void *hi;
    size_t capacity;
    size_t expected_live = 0;  // the most payloads live at once, where known
};

// Checks the new payload of size bytes at lo against the live payloads
// *list: a multiple of alignment, inside *bounds (null: no bounds), no
// overlap; then records it.  1 on success, 0 after printing an error line.
int check_new_payload(payload_range **list, char *lo, int size, int trace_no, int op_no, int alignment,
                      const payload_bounds *bounds);

// Forgets the live payload that started at address lo (a block already
// handed back to its allocator: only its address is used).
void forget_payload(payload_range **list, uintptr_t lo);

// Fills size bytes at p with id's low byte.
void fill_payload(char *p, int32_t size, uint32_t id);
// The first n bytes at p all hold id's fill byte.
bool payload_preserved(const char *p, int32_t n, uint32_t id);
