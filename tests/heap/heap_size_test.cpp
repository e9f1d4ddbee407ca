// The ALLOCRUN_HEAP_SIZE values the simulated heap takes and those it refuses.
#include <gtest/gtest.h>

#include <cstdint>

#include "heap/heap_size.h"

namespace {

TEST(HeapSize, ParseTable) {
    struct parse_case {
        const char *text;
        heap_size_fault fault;
        uint64_t bytes;
    };
    const parse_case cases[] = {
        {"1", heap_size_fault::none, 1},
        {"20971520", heap_size_fault::none, 20971520},
        {"64K", heap_size_fault::none, 65536},
        {"64k", heap_size_fault::none, 65536},
        {"256M", heap_size_fault::none, 268435456},
        {"3G", heap_size_fault::none, uint64_t{3} << 30},
        {"4095M", heap_size_fault::none, uint64_t{4095} << 20},
        {"4294963200", heap_size_fault::none, 4294963200},  // the largest
        {"007M", heap_size_fault::none, uint64_t{7} << 20},
        {"4294963201", heap_size_fault::too_large, 0},
        {"4G", heap_size_fault::too_large, 0},
        {"4194304K", heap_size_fault::too_large, 0},
        {"99999999999999999999999999G", heap_size_fault::too_large, 0},  // no wrap to a small number
        {"0", heap_size_fault::zero, 0},
        {"0M", heap_size_fault::zero, 0},
        {"", heap_size_fault::not_a_size, 0},
        {"M", heap_size_fault::not_a_size, 0},
        {"-1", heap_size_fault::not_a_size, 0},
        {"+1M", heap_size_fault::not_a_size, 0},
        {" 1M", heap_size_fault::not_a_size, 0},
        {"1M ", heap_size_fault::not_a_size, 0},
        {"1MB", heap_size_fault::not_a_size, 0},
        {"1T", heap_size_fault::not_a_size, 0},
        {"1.5G", heap_size_fault::not_a_size, 0},
        {"0x100", heap_size_fault::not_a_size, 0},
    };
    for (const parse_case &c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(parse_heap_size(c.text, &bytes), c.fault) << '"' << c.text << '"';
        if (c.fault == heap_size_fault::none) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

}  // namespace
