// The memory that allocrun-malloc's harness owns, where no payload may lie:
// the images of the program and of the libraries it runs on (all loaded
// objects but the allocator's own), the main thread's stack, the
// harness's own mapped memory (own_memory.h: the trace, the live payloads,
// the results), and the replay threads' stacks and table (thread_replay.h).  A payload there would have the harness
// write its contents over its own data.
#pragma once

#include <cstdint>

// Notes the loaded objects' images (except the one whose base address is
// allocator_base, which defines malloc) and the main stack; call once at
// start-up, before any replay.  Reads /proc/self/maps without allocating.
void note_harness_memory(const void *allocator_base);

// What of the harness's memory the bytes lo..hi (inclusive) touch, such as
// "the stack" or "the image of /usr/lib/x86_64-linux-gnu/libc.so.6", or
// null when they touch none of it.
const char *harness_memory_at(uintptr_t lo, uintptr_t hi);
