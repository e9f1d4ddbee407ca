// A simulated-heap allocator with a slow path: the test heap's blocks
// (bump_heap.h), and every SLOW_EVERY-th mm_malloc of a replay (counted from
// its mm_init) spins for SLOW_NS nanoseconds first, as an allocator that now
// and then walks a long list would.  Its latency profile must show those
// calls in the p99.9 and the maximum of malloc, and name their lines.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "driver/mm.h"
#include "heap/memlib.h"
#include "tests/driver/bump_heap.h"

#ifndef SLOW_EVERY
#define SLOW_EVERY 200
#endif
#ifndef SLOW_NS
#define SLOW_NS 1000000
#endif

team_record team = {"slow", "Slow Path", "slow", "", ""};

namespace {

int calls;

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

extern "C" int mm_init(void) {
    calls = 0;
    return bump::restart() ? 0 : -1;
}

extern "C" void *mm_malloc(size_t size) {
    if (++calls % SLOW_EVERY == 0)
        for (uint64_t start = now_ns(); now_ns() - start < SLOW_NS;) {}
    return bump::allocate(size);
}

extern "C" void mm_free(void *) {}

extern "C" void *mm_realloc(void *p, size_t size) {
    void *q = bump::allocate(size);
    if (q != nullptr && p != nullptr) {
        size_t old = bump::header_of(p)->capacity;
        std::memcpy(q, p, old < size ? old : size);
    }
    return q;
}
