// Seeded random sequences of allocations, frees and reallocations of varied
// sizes, with the heap checker after every operation and every payload filled
// with its own byte and verified on reallocation and release.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "allocators/mm2_layout.h"
#include "driver/mm.h"
#include "tests/tree/heap_check.h"
#include "tests/tree/stdout_to_null.h"

namespace {

struct live_block {
    unsigned char *p = nullptr;
    size_t size = 0;
    unsigned char fill = 0;
};

std::string check_bytes(const live_block &b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b.p[i] != b.fill) return "payload byte " + std::to_string(i) + " lost";
    return "";
}

size_t random_size(std::mt19937 &rng) {
    switch (rng() % 8) {
        case 0: return 1 + rng() % 8;
        case 1: case 2: case 3: return 1 + rng() % 120;
        case 4: case 5: return 100 + rng() % 900;
        case 6: return 1000 + rng() % 5000;
        default: return 8 * (1 + rng() % 16);  // many equal sizes in the tree
    }
}

// One seeded run over the given number of block slots; returns the first
// fault found ("" when none).
std::string run_sequence(unsigned seed, int ops, size_t slots = 40) {
    std::mt19937 rng(seed);
    std::vector<live_block> live(slots);
    if (mm_init() != 0) return "mm_init failed";
    for (int step = 0; step < ops; ++step) {
        live_block &b = live[rng() % live.size()];
        std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": ";
        if (!b.p) {
            b.size = random_size(rng);
            b.p = static_cast<unsigned char *>(mm_malloc(b.size));
            if (!b.p) return where + "malloc returned null";
            b.fill = static_cast<unsigned char>(rng());
            std::memset(b.p, b.fill, b.size);
        } else if (rng() % 2) {
            std::string err = check_bytes(b, b.size);
            if (!err.empty()) return where + err;
            mm_free(b.p);
            b.p = nullptr;
        } else {
            // Mostly small changes, so that the in-place cases get their turn.
            size_t grown = b.size + rng() % 96;
            size_t size = rng() % 3 ? (grown > 48 ? grown - 48 : 1 + rng() % 8) : random_size(rng);
            auto *q = static_cast<unsigned char *>(mm_realloc(b.p, size));
            if (!q) return where + "realloc returned null";
            b.p = q;
            std::string err = check_bytes(b, std::min(b.size, size));
            if (!err.empty()) return where + "realloc: " + err;
            b.size = size;
            std::memset(b.p, b.fill, b.size);
        }
        std::string err = mm2_test::check_heap();
        if (!err.empty()) return where + err;
        if (reinterpret_cast<uintptr_t>(b.p) % 8) return where + "misaligned payload";
    }
    return "";
}

TEST(Mm2Random, SeededSequencesKeepEveryInvariant) {
    std::vector<std::string> faults;
    {
        stdout_to_null quiet;
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::string err = run_sequence(seed, 1000);
            if (!err.empty()) faults.push_back(err);
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Many more live blocks: free-block trees of over 200 nodes and 10 levels, so
// that removals and rotations also happen far from the leaves, where a kept
// height left behind would show.
TEST(Mm2Random, LargeTreesKeepEveryInvariant) {
    std::vector<std::string> faults;
    {
        stdout_to_null quiet;
        for (unsigned seed = 101; seed <= 103; ++seed) {
            std::string err = run_sequence(seed, 4000, 600);
            if (!err.empty()) faults.push_back(err);
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
