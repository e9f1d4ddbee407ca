// Time per operation of the correctness replay (eval_mm_valid: every payload
// checked for alignment, heap bounds and overlap with the live payloads,
// filled, and on reallocation compared) as the number of live blocks grows,
// next to the bare replay of the same trace (eval_mm_speed), which shows the
// allocator's own share.  The allocator is this file's: exact size classes
// with one LIFO free list each, O(1) per call, so that what grows with the
// live blocks is the check; bench_check_example runs the example allocator
// (examples/seglist.c) instead.
//   bench_check [ops [live...]]   (defaults 1000000, and 100 and 100000 live blocks)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "driver/driver.h"
#include "heap/memlib.h"

#ifndef BENCH_CHECK_EXAMPLE_ALLOCATOR
namespace {

// ---- The allocator: size classes of 8 bytes, free blocks never merged ----

constexpr size_t max_request = 4096;
constexpr size_t classes = max_request / 8 + 1;

struct header {
    uint64_t size_class;  // payload bytes / 8
};

void *free_list[classes];  // payloads; a free payload's first word links the next
char *next_block, *granted_end;
bool heap_ready;

size_t class_of(size_t size) { return (size + 7) / 8; }

}  // namespace

extern "C" {

team_record team = {"bench", "bench", "bench@example.org", "", ""};

int mm_init(void) {
    if (!heap_ready) mem_init();
    heap_ready = true;
    mem_reset_brk();
    for (void *&head : free_list) head = nullptr;
    next_block = granted_end = static_cast<char *>(mem_heap_lo());
    return 0;
}

void *mm_malloc(size_t size) {
    if (size == 0 || size > max_request) return nullptr;
    size_t c = class_of(size);
    if (void *p = free_list[c]) {
        free_list[c] = *static_cast<void **>(p);
        return p;
    }
    size_t need = sizeof(header) + 8 * c;
    if (static_cast<size_t>(granted_end - next_block) < need) {
        size_t grow = 1 << 16;
        if (mem_sbrk(static_cast<int>(grow)) == reinterpret_cast<void *>(intptr_t{-1})) return nullptr;
        granted_end += grow;
    }
    auto *h = reinterpret_cast<header *>(next_block);
    h->size_class = c;
    next_block += need;
    return h + 1;
}

void mm_free(void *p) {
    if (p == nullptr) return;
    size_t c = (static_cast<header *>(p) - 1)->size_class;
    *static_cast<void **>(p) = free_list[c];
    free_list[c] = p;
}

void *mm_realloc(void *p, size_t size) {
    size_t c = (static_cast<header *>(p) - 1)->size_class;
    if (class_of(size) == c) return p;
    void *q = mm_malloc(size);
    if (q == nullptr) return nullptr;
    size_t keep = 8 * c < size ? 8 * c : size;
    std::memcpy(q, p, keep);
    mm_free(p);
    return q;
}

}  // extern "C"
#endif

namespace {

// ops operations over ids 0 .. live-1: each id allocated once, then each
// step frees a random live id and allocates it again (one step in ten a
// reallocation instead), so that live blocks stay at live from then on.
std::vector<trace_op> make_ops(int ops, int live, unsigned seed) {
    std::mt19937 rng(seed);
    auto size = [&rng] { return static_cast<int32_t>(8 + rng() % 121); };
    std::vector<trace_op> out;
    out.reserve(static_cast<size_t>(ops));
    for (int id = 0; id < live && static_cast<int>(out.size()) < ops; id++)
        out.push_back({op_alloc, static_cast<uint32_t>(id), size()});
    while (static_cast<int>(out.size()) < ops) {
        auto id = static_cast<uint32_t>(rng() % static_cast<unsigned>(live));
        if (rng() % 10 == 0) {
            out.push_back({op_realloc, id, size()});
        } else {
            out.push_back({op_free, id, 0});
            if (static_cast<int>(out.size()) < ops) out.push_back({op_alloc, id, size()});
        }
    }
    return out;
}

template <class F>
double best_seconds(int repeats, F f) {
    double best = 1e300;
    for (int i = 0; i < repeats; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    int ops = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::vector<int> lives;
    for (int i = 2; i < argc; i++) lives.push_back(std::atoi(argv[i]));
    if (lives.empty()) lives = {100, 100000};
    if (ops <= 0) {
        std::fputs("usage: bench_check [ops [live...]]\n", stderr);
        return 2;
    }

    std::printf("%10s %10s %14s %14s %14s\n", "live", "ops", "checked ns/op", "bare ns/op", "check ns/op");
    double first = 0;
    for (int live : lives) {
        if (live <= 0) continue;
        std::vector<trace_op> trace_ops = make_ops(ops, live, 12345);
        std::vector<char *> blocks(static_cast<size_t>(live));
        std::vector<int32_t> sizes(static_cast<size_t>(live));
        trace_record trace{0, live, ops, 0, trace_ops.data(), blocks.data(), sizes.data()};
        int valid = 1;
        double checked = best_seconds(3, [&] { valid &= eval_mm_valid(&trace, 0); });
        speed_args args{&trace};
        double bare = best_seconds(3, [&] { eval_mm_speed(&args); });
        if (!valid) {
            std::fprintf(stderr, "bench_check: the correctness replay failed with %d live blocks\n", live);
            return 1;
        }
        double per_op = 1e9 * checked / ops, bare_op = 1e9 * bare / ops;
        std::printf("%10d %10d %14.1f %14.1f %14.1f\n", live, ops, per_op, bare_op, per_op - bare_op);
        if (first == 0) first = per_op;
        else std::printf("%10s %10s %13.2fx\n", "", "", per_op / first);
    }
    return 0;
}
