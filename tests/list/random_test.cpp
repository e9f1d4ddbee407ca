// Seeded random sequences of malloc, free and realloc on the list allocator
// under the shared random workload, with the list allocator's heap checker
// after every call.
#include "tests/list/list_fixture.h"

#include <algorithm>
#include <random>

#include "tests/support/random_workload.h"

namespace {

class ListRandom : public ListHeap, public testing::WithParamInterface<uint32_t> {
protected:
    // Sizes from a few bytes to a few pages, biased to small ones, with
    // neighbours of the block's own size (64 for a new one) for the realloc paths.
    uint32_t pick_size(std::mt19937 &rng, size_t old_size) const {
        uint32_t around = old_size ? static_cast<uint32_t>(old_size) : 64;
        switch (rng() % 8) {
        case 0: return 1 + rng() % 16;
        case 1:
        case 2: return 1 + rng() % 128;
        case 3: return 1 + rng() % 1024;
        case 4: return 1 + rng() % (3 * S);
        default: {
            int64_t delta = static_cast<int64_t>(rng() % 97) - 48;
            return static_cast<uint32_t>(std::max<int64_t>(1, around + delta));
        }
        }
    }
};

TEST_P(ListRandom, EveryCallKeepsTheHeapSoundAndTheDataIntact) {
    random_workload::shape shape;
    shape.seed = GetParam();
    shape.ops = 3000;
    shape.size = [this](std::mt19937 &rng, size_t old_size) { return pick_size(rng, old_size); };
    shape.max_live = 150;
    shape.malloc_percent = 40;
    shape.realloc_percent = 50;
    shape.zero_realloc_percent = 4;
    std::string fault;
    {
        stdout_to_null quiet;
        fault = random_workload::run(shape, check_list_heap);
    }
    EXPECT_EQ(fault, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ListRandom, testing::Values(1u, 2u, 3u, 20261222u));

}  // namespace
