// Time per operation of the correctness replay (eval_mm_valid: every payload
// checked for alignment, heap bounds and overlap with the live payloads,
// filled, and on reallocation compared) as the number of live blocks grows,
// next to the bare replay of the same trace (eval_mm_speed), which shows the
// allocator's own share.  The allocator is this file's: exact size classes
// with one LIFO free list each, O(1) per call, so that what grows with the
// live blocks is the check; bench_check_example runs the example allocator
// (examples/seglist.c) instead.  The simulated heap's checks are those in
// force (ALLOCRUN_CHECK; ALLOCRUN_HEAP_SIZE=256M for a million live blocks).
//
// Beside it, allocrun-malloc's checked replay of the same trace through the
// C library's malloc (the same target: alignment, overlap in the hash
// tables of live payloads, malloc_usable_size, then the strict checks), once
// with the fill byte alone (the checks as they were before the strict ones) and once
// strict, next to the bare replay through malloc.  The last lines give each
// check's cost per operation at the last count of live blocks over its cost
// at the first.
//   bench_check [ops [live...]]   (defaults 1000000, and 100 and 100000 live blocks)
// With BENCH_CHECK_TREE set in the environment, the replays through malloc
// keep the live payloads in the B+ tree instead, for comparison.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/check_level.h"
#include "driver/checked_replay.h"
#include "driver/driver.h"
#include "driver/own_memory.h"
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

// allocrun-malloc's checked target (driver/malloc_run.cpp) over the C
// library's malloc; ledger null: the fill byte alone.
int alignment_for(int32_t size) {
    int a = alignof(std::max_align_t);
    while (a > 1 && a > size) a /= 2;
    return a;
}

struct malloc_target : libc_calls {
    static constexpr bool c_sizes = true;
    const char *realloc_lost = "realloc did not preserve the data from old block";
    payload_ledger *ledger = nullptr;
    bool start(int) { return true; }
    int add(payload_range **list, char *p, int size, int trace_no, int k) {
        if (!check_new_payload(list, p, size, trace_no, k, alignment_for(size), nullptr)) return 0;
        if (malloc_usable_size(p) < request_size(size)) return report_error(trace_no, k, "usable size");
        return 1;
    }
    int null_result(int trace_no, int k, const trace_op &, int) { return report_error(trace_no, k, "null"); }
    void damaged(const payload_damage &) {}
};

struct malloc_timed : libc_calls {
    static bool start() { return true; }
    [[noreturn]] static void malloc_failed(const trace_op &) { std::abort(); }
    [[noreturn]] static void realloc_failed(const trace_op &) { std::abort(); }
};

// One checked replay through malloc, with the ledger made ready before it
// (as allocrun-malloc makes it, before the replay's process is forked).
bool malloc_checked(trace_record *trace, payload_ledger *ledger) {
    malloc_target target;
    target.ledger = ledger;
    payload_range *ranges = nullptr;
    checked_replay<malloc_target> policy{trace, 0, &ranges, target};
    return replay(trace, policy);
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

    std::printf("simulated heap: %s checks; ns per operation\n",
                checks_in_force() == check_level::strict ? "strict" : "default");
    std::printf("%10s %10s %9s %9s %9s | %12s %12s %9s\n", "live", "ops", "checked", "bare", "check", "malloc fill",
                "malloc strict", "bare");
    struct costs {
        double heap, fill, strict;
    } first{}, last{};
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
        // Each replay through malloc in a child forked from this state, as
        // allocrun-malloc's checked replay is, so that every one meets the
        // C library's heap alike.
        auto through_malloc = [&](auto run) {
            double best = 1e300;
            for (int i = 0; i < 3; i++) {
                int fd[2];
                if (pipe(fd) != 0) std::abort();
                pid_t child = fork();
                if (child == 0) {
                    own_payload_tables_populate();  // as allocrun-malloc's replay process does
                    auto t0 = std::chrono::steady_clock::now();
                    run();
                    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    if (write(fd[1], &s, sizeof s) != sizeof s) _exit(1);
                    _exit(0);
                }
                double s = 1e300;
                if (read(fd[0], &s, sizeof s) != sizeof s) valid = 0;
                close(fd[0]);
                close(fd[1]);
                int status;
                waitpid(child, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) valid = 0;
                best = std::min(best, s);
            }
            return best;
        };
        // The live-payload set's hash tables from the harness's own memory,
        // sized from the trace ahead, as in allocrun-malloc (with
        // BENCH_CHECK_TREE set, the tree of nodes reserved ahead instead).
        payload_memory_source heap_nodes = payload_memory;
        payload_memory = {own_nodes_obtain, own_nodes_release};
        std::vector<int32_t> scratch(static_cast<size_t>(live) + 1);
        live_payload_peaks peak = peak_live_tables(&trace, scratch.data());
        if (std::getenv("BENCH_CHECK_TREE") != nullptr) own_nodes_reserve(payload_nodes_bound(peak.payloads));
        else if (!own_payload_tables(peak.payloads, peak.blocks)) std::abort();
        double fill = through_malloc([&] {
            if (!malloc_checked(&trace, nullptr)) _exit(1);
        });
        payload_ledger *ledger = prepare_ledger(trace.num_ids);
        double strict = through_malloc([&] {
            if (!malloc_checked(&trace, ledger)) _exit(1);
        });
        payload_memory = heap_nodes;
        payload_hash_tables = {};
        double malloc_bare = through_malloc([&] {
            timed_replay<malloc_timed> policy{trace.blocks};
            replay(&trace, policy);
        });
        if (!valid) {
            std::fprintf(stderr, "bench_check: a correctness replay failed with %d live blocks\n", live);
            return 1;
        }
        auto ns = [&](double s) { return 1e9 * s / ops; };
        std::printf("%10d %10d %9.1f %9.1f %9.1f | %12.1f %12.1f %9.1f\n", live, ops, ns(checked), ns(bare),
                    ns(checked - bare), ns(fill), ns(strict), ns(malloc_bare));
        costs c{ns(checked - bare), ns(fill - malloc_bare), ns(strict - malloc_bare)};
        if (first.heap == 0) first = c;
        last = c;
    }
    if (lives.size() > 1) {
        std::printf(
            "check cost per operation, %d live over %d live: simulated heap %.2fx, malloc fill %.2fx, "
            "malloc strict %.2fx\n",
            lives.back(), lives.front(), last.heap / first.heap, last.fill / first.fill, last.strict / first.strict);
        std::printf("malloc strict over malloc fill: %.2fx at %d live, %.2fx at %d live\n", first.strict / first.fill,
                    lives.front(), last.strict / last.fill, lives.back());
    }
    return 0;
}
