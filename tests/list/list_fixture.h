// Shared set-up of the list allocator's unit tests: a fresh heap per test
// (and per case of a table, through fresh_heap), the trace lines captured
// (and returned) around the calls under test, and short ways to name heap
// positions relative to the heap start H.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "allocators/mm1_layout.h"
#include "driver/mm.h"
#include "tests/list/list_heap_check.h"
#include "tests/support/capture.h"

class ListHeap : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(fresh_heap()); }

    // An emptied heap and a freshly initialized allocator, its output dropped.
    void fresh_heap() {
        int rc = -1;
        stdout_of([&] { rc = mm_init(); });
        ASSERT_EQ(rc, 0);
        H = heap_origin;
        S = static_cast<uint32_t>(mem_pagesize());
    }

    void *malloc_quiet(size_t size) {
        void *p = nullptr;
        stdout_of([&] { p = mm_malloc(size); });
        return p;
    }
    void free_quiet(void *p) {
        stdout_of([&] { mm_free(p); });
    }
    void *realloc_quiet(void *p, size_t size) {
        void *q = nullptr;
        stdout_of([&] { q = mm_realloc(p, size); });
        return q;
    }

    uint32_t off(const void *p) const { return heap_off(p); }
    metadata_block *block(uint32_t header_off) const { return heap_ptr<metadata_block>(header_off); }
    char *at(uint32_t o) const { return H + o; }

    // Every byte of the heap, to show that a call changed nothing.
    std::vector<char> snapshot() const { return {H, heap_break()}; }

    // p[i] = a pattern that differs per position, so shifted data shows.
    static void fill(void *p, uint32_t n, uint8_t seed) {
        auto *b = static_cast<uint8_t *>(p);
        for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    }
    static bool holds(const void *p, uint32_t n, uint8_t seed) {
        auto *b = static_cast<const uint8_t *>(p);
        for (uint32_t i = 0; i < n; ++i)
            if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
        return true;
    }

    using list = std::vector<std::pair<uint32_t, uint32_t>>;

    char *H = nullptr;
    uint32_t S = 0;
};
