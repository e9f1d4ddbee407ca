// The live payloads of a set whose payloads all lie in one region of at most
// 4 GiB and start on 8-byte boundaries of it (the simulated heap): a bitmap
// with one bit per 8 bytes of the region, set where a live payload lies, and
// a hash table from each payload's first byte to its last byte and its
// insertion stamp.  A question or a change costs O(1) plus one bitmap word per
// 512 bytes of the payload, every address computed rather than chased, so the
// time per operation hardly grows with the live payloads.  The table's memory
// follows the live payloads; the bitmap is 1/64 of the region, reserved
// without cost and touched only where payloads have lain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/live_payloads.h"

struct payload_bitmap;

// A set over the region [lo, lo + bytes), empty, its table sized for expected
// payloads (it grows beyond them if need be, and never shrinks below); null
// when the region is too large or lo not 8-aligned, or the memory cannot be
// had.  The bitmap of a closed set is kept for the next one over the same
// region.
payload_bitmap *open_payload_bitmap(uintptr_t lo, size_t bytes, size_t expected = 0);
void close_payload_bitmap(payload_bitmap *set);

// The live payload that [lo, hi] overlaps, as the list walk would name it
// (live_payloads.h); lo must be an 8-byte boundary, and [lo, hi] in the region.
bool bitmap_overlapped(const payload_bitmap *set, uintptr_t lo, uintptr_t hi, live_payload *hit);

// Adds [lo, hi], which overlaps no live payload, as the most recently added;
// false, with the set unchanged, when its table cannot grow.
bool bitmap_insert(payload_bitmap *set, uintptr_t lo, uintptr_t hi);

// Forgets the payload starting at lo; false when none does.
bool bitmap_erase(payload_bitmap *set, uintptr_t lo);

size_t bitmap_count(const payload_bitmap *set);

// Asks the processor to fetch what erasing the payload at lo will read; any
// address will do, a wrong one costs a wasted fetch.
void bitmap_prefetch(const payload_bitmap *set, uintptr_t lo);
