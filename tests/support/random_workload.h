// Seeded random sequences of mm_malloc, mm_free and mm_realloc against the
// allocator a test is linked with, with that allocator's heap checker after
// every call.  Every payload must be 8-aligned, lie inside the heap and
// overlap no other live payload.  Each block carries a fill of its own (the
// bytes differ with their position, so shifted data shows), verified before
// every free, across every reallocation (the bytes both sizes share), over
// all live blocks every full_check_every operations, and at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/mm.h"
#include "heap/memlib.h"

namespace random_workload {

// The allocator's heap checker: "" when the heap is sound, else the first fault.
using heap_checker = std::function<std::string()>;

// The size of a request: of a new block (old_size 0), or of a reallocation
// of a block of old_size bytes.
using size_picker = std::function<size_t(std::mt19937 &rng, size_t old_size)>;

// What a sequence does.  Below min_live live blocks it always allocates, at
// max_live never; in between malloc_percent of the operations allocate, and
// of the others realloc_percent reallocate (zero_realloc_percent of those to
// size 0, which frees) and the rest free.
struct shape {
    unsigned seed = 1;
    int ops = 1000;
    size_picker size;
    size_t min_live = 1;
    size_t max_live = 150;
    unsigned malloc_percent = 40;
    unsigned realloc_percent = 50;
    unsigned zero_realloc_percent = 0;
    int full_check_every = 256;
    bool free_all_at_end = false;  // then free every block left, checking the heap after each
};

namespace detail {

struct live_block {
    unsigned char *p;
    size_t size;
    unsigned tag;
};

inline unsigned char fill_byte(unsigned tag, size_t i) { return static_cast<unsigned char>(tag * 131u + i * 7u + 1u); }

inline void fill(const live_block &b) {
    for (size_t i = 0; i < b.size; i++) b.p[i] = fill_byte(b.tag, i);
}

// "" when the first n bytes of b hold its fill.
inline std::string lost(const live_block &b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (b.p[i] != fill_byte(b.tag, i))
            return "payload byte " + std::to_string(i) + " lost (of the first " + std::to_string(n) + ")";
    return "";
}

// The rules the driver checks: 8-aligned, inside the heap, no overlap with
// the live payloads in spans (first byte -> last byte).
inline std::string misplaced(const std::map<uintptr_t, uintptr_t> &spans, const void *p, size_t size) {
    auto lo = reinterpret_cast<uintptr_t>(p), hi = lo + size - 1;
    if (lo % 8) return "payload not 8-aligned";
    if (lo < reinterpret_cast<uintptr_t>(mem_heap_lo()) || hi > reinterpret_cast<uintptr_t>(mem_heap_hi()))
        return "payload outside the heap";
    auto above = spans.lower_bound(lo);
    if (above != spans.end() && above->first <= hi) return "payload overlaps a live payload above it";
    if (above != spans.begin() && std::prev(above)->second >= lo) return "payload overlaps a live payload below it";
    return "";
}

}  // namespace detail

// Runs one sequence on the allocator as it stands (the caller initializes
// it); returns "" or the first fault, with the seed and the operation.
inline std::string run(const shape &s, const heap_checker &check) {
    using namespace detail;
    std::mt19937 rng(s.seed);
    std::vector<live_block> live;
    std::map<uintptr_t, uintptr_t> spans;
    unsigned next_tag = 0;
    auto add_span = [&](const live_block &b) {
        spans[reinterpret_cast<uintptr_t>(b.p)] = reinterpret_cast<uintptr_t>(b.p) + b.size - 1;
    };
    auto fault = [&](int op, const std::string &what) {
        return "seed " + std::to_string(s.seed) + ", operation " + std::to_string(op) + ": " + what;
    };
    auto free_block = [&](size_t k) {
        spans.erase(reinterpret_cast<uintptr_t>(live[k].p));
        mm_free(live[k].p);
        live[k] = live.back();
        live.pop_back();
    };

    for (int op = 0; op < s.ops; op++) {
        std::string err;
        bool allocate = live.size() < s.min_live || (live.size() < s.max_live && rng() % 100 < s.malloc_percent);
        if (allocate) {
            size_t size = s.size(rng, 0);
            live_block b{static_cast<unsigned char *>(mm_malloc(size)), size, next_tag++};
            if (b.p == nullptr) return fault(op, "mm_malloc(" + std::to_string(size) + ") returned null");
            if (err = misplaced(spans, b.p, b.size); !err.empty()) return fault(op, "malloc: " + err);
            fill(b);
            add_span(b);
            live.push_back(b);
        } else {
            size_t k = rng() % live.size();
            live_block &b = live[k];
            if (err = lost(b, b.size); !err.empty()) return fault(op, "before release: " + err);
            if (rng() % 100 < s.realloc_percent) {
                size_t size = rng() % 100 < s.zero_realloc_percent ? 0 : s.size(rng, b.size);
                spans.erase(reinterpret_cast<uintptr_t>(b.p));
                auto *q = static_cast<unsigned char *>(mm_realloc(b.p, size));
                if (size == 0) {
                    if (q != nullptr) return fault(op, "mm_realloc to 0 returned a block");
                    live[k] = live.back();
                    live.pop_back();
                } else {
                    if (q == nullptr) return fault(op, "mm_realloc(" + std::to_string(size) + ") returned null");
                    if (err = misplaced(spans, q, size); !err.empty()) return fault(op, "realloc: " + err);
                    live_block moved{q, size, b.tag};
                    if (err = lost(moved, std::min(size, b.size)); !err.empty()) return fault(op, "realloc: " + err);
                    b = moved;
                    fill(b);
                    add_span(b);
                }
            } else {
                free_block(k);
            }
        }
        if (err = check(); !err.empty()) return fault(op, err);
        if (s.full_check_every > 0 && op % s.full_check_every == 0)
            for (const live_block &b : live)
                if (err = lost(b, b.size); !err.empty()) return fault(op, "a live block: " + err);
    }
    for (const live_block &b : live)
        if (std::string err = lost(b, b.size); !err.empty()) return fault(s.ops, "at the end: " + err);
    while (s.free_all_at_end && !live.empty()) {
        free_block(live.size() - 1);
        if (std::string err = check(); !err.empty()) return fault(s.ops, "freeing what was left: " + err);
    }
    return "";
}

}  // namespace random_workload
