// A simulated-heap allocator with a slow path: the test heap's blocks
// (bump_heap.h), and every SLOW_EVERY-th mm_malloc of a replay (counted from
// its mm_init) waits SLOW_NS nanoseconds first, as an allocator that now and
// then walks a long list would.  Its latency profile must show those calls
// in the p99.9 and the maximum of malloc, and name their lines.  The wait is
// a sleep, 10 ms, longer than a loaded machine's scheduler keeps any other
// call from its core, so that the five slowest calls are these.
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
#define SLOW_NS 10000000
#endif

team_record team = {"slow", "Slow Path", "slow", "", ""};

namespace {

int calls;

void wait_slow_path() {
    timespec left = {0, SLOW_NS};
    while (nanosleep(&left, &left) != 0) {}
}

}  // namespace

extern "C" int mm_init(void) {
    calls = 0;
    return bump::restart() ? 0 : -1;
}

extern "C" void *mm_malloc(size_t size) {
    if (++calls % SLOW_EVERY == 0) wait_slow_path();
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
