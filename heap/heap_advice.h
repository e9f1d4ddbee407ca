// Advice for a trace the simulated heap cannot hold: the setting of
// ALLOCRUN_HEAP_SIZE that gives a trace's least heap room (for the
// allocators' headers and free space), and the line a run prints on standard
// error when mem_sbrk found the heap full.
#pragma once

#include <cstddef>
#include <cstdint>

// The capacity that holds a trace needing at least `least` bytes with room:
// twice that, in whole MiB, at most the largest heap (in whole MiB where that
// still holds it); 0 when no simulated heap can hold it.
uint64_t heap_setting_for(uint64_t least);

// A setting's text: "41M" for whole MiB, else the bytes; into buf, which
// holds 24 bytes at least.
void heap_setting_text(uint64_t bytes, char *buf, size_t size);

// mem_sbrk could not grow the heap to `wanted` bytes: noted for the hint.
void heap_note_full(uint64_t wanted);

// After a failed replay: when mem_sbrk found the heap full since the last
// hint, one line on standard error, "PROGRAM: the heap of 20 MiB is full;
// this trace needs at least N bytes: try ALLOCRUN_HEAP_SIZE=41M" (from the
// larger of `least`, the trace's least heap, and the size the heap was to
// grow to), or, past the largest heap, that none holds it and allocrun-malloc
// replays it instead.  Standard output is untouched.  Returns 0.
int heap_full_hint(uint64_t least);
