// Seeded random sequences of malloc, free and realloc on the list allocator,
// with the heap checker after every call and the payload data checked before
// every free and across every reallocation.
#include "tests/list/list_fixture.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace {

struct live_block {
    void *p;
    uint32_t size;
    uint8_t seed;
};

class ListRandom : public ListHeap, public testing::WithParamInterface<uint32_t> {
protected:
    // Sizes from a few bytes to a few pages, biased to small ones, with
    // neighbours of the block's own size for the realloc paths.
    uint32_t pick_size(std::mt19937 &rng, uint32_t around) {
        switch (rng() % 8) {
        case 0: return 1 + rng() % 16;
        case 1: case 2: return 1 + rng() % 128;
        case 3: return 1 + rng() % 1024;
        case 4: return 1 + rng() % (3 * S);
        default: {
            int64_t delta = static_cast<int64_t>(rng() % 97) - 48;
            return static_cast<uint32_t>(std::max<int64_t>(1, around + delta));
        }
        }
    }

    // One random operation; a non-empty result names the fault.
    std::string step(std::mt19937 &rng, std::vector<live_block> &live, uint8_t &next_seed) {
        unsigned what = rng() % 10;
        if (live.empty() || (what < 4 && live.size() < 150)) {
            uint32_t size = pick_size(rng, 64);
            void *p = mm_malloc(size);
            if (!in_heap(p, size)) return "malloc result outside the heap or misaligned";
            fill(p, size, next_seed);
            live.push_back({p, size, next_seed++});
            return "";
        }
        size_t i = rng() % live.size();
        live_block &b = live[i];
        if (!holds(b.p, b.size, b.seed)) return "payload changed while live";
        if (what < 7) {
            mm_free(b.p);
            live.erase(live.begin() + static_cast<long>(i));
            return "";
        }
        uint32_t size = what == 9 && rng() % 8 == 0 ? 0 : pick_size(rng, b.size);
        void *q = mm_realloc(b.p, size);
        if (size == 0) {
            if (q) return "realloc to 0 returned a block";
            live.erase(live.begin() + static_cast<long>(i));
            return "";
        }
        if (!in_heap(q, size)) return "realloc result outside the heap or misaligned";
        if (!holds(q, std::min(size, b.size), b.seed)) return "realloc lost data";
        fill(q, size, b.seed);
        b.p = q;
        b.size = size;
        return "";
    }

    static bool in_heap(void *p, uint32_t size) {
        auto *c = static_cast<char *>(p);
        return c && reinterpret_cast<uintptr_t>(c) % 8 == 0 && c >= static_cast<char *>(mem_heap_lo()) &&
               c + size - 1 <= static_cast<char *>(mem_heap_hi());
    }
};

TEST_P(ListRandom, EveryCallKeepsTheHeapSoundAndTheDataIntact) {
    std::mt19937 rng(GetParam());
    std::vector<live_block> live;
    uint8_t next_seed = 1;
    std::string failure;
    int op = 0;
    stdout_of([&] {
        for (; op < 3000 && failure.empty(); ++op) {
            failure = step(rng, live, next_seed);
            if (failure.empty()) failure = check_list_heap();
        }
        for (const live_block &b : live)
            if (failure.empty() && !holds(b.p, b.size, b.seed)) failure = "payload changed at the end";
    });
    EXPECT_EQ(failure, "") << "seed " << GetParam() << ", operation " << op;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ListRandom, testing::Values(1u, 2u, 3u, 20261222u));

}  // namespace
