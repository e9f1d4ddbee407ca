// The ALLOCRUN_HEAP_SIZE values the simulated heap takes and those it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "heap/heap_size.h"

namespace {

// Runs the size parser over a table of texts and around the upper limit, comparing the fault it
// reports and, for accepted texts, the byte count. For a refused text the wanted count is not
// looked at, so the zeros in those rows are fillers. The limit depends on the pointer size, so the
// second test picks its cases by build.
void check(const char *text, heap_size_fault fault, uint64_t want) {
    uint64_t bytes = 0;
    EXPECT_EQ(parse_heap_size(text, &bytes), fault) << '"' << text << '"';
    if (fault == heap_size_fault::none) {
        EXPECT_EQ(bytes, want) << text;
    }
}

TEST(HeapSize, ParseTable) {
    struct parse_case {
        const char *text;
        heap_size_fault fault;
        uint64_t bytes;
    };
    // The accepted sizes fit both builds: 2047M is 2146435072, below the 32-bit limit of
    // 2147479552. 4194304K is exactly 4 GiB, the same size as 4G, and is refused in both.
    const parse_case cases[] = {
        {"1", heap_size_fault::none, 1},
        {"20971520", heap_size_fault::none, 20971520},
        {"64K", heap_size_fault::none, 65536},
        {"64k", heap_size_fault::none, 65536},
        {"256M", heap_size_fault::none, 268435456},
        {"1G", heap_size_fault::none, uint64_t{1} << 30},
        {"2047M", heap_size_fault::none, uint64_t{2047} << 20},
        {"007M", heap_size_fault::none, uint64_t{7} << 20},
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
    for (const parse_case &c : cases) check(c.text, c.fault, c.bytes);
}

// The largest heap: just under 4 GiB, in a 32-bit build just under 2 GiB.
TEST(HeapSize, LargestHeap) {
    // Each limit is 4096 bytes short of a power of two: 2^32 - 4096 and 2^31 - 4096.
    EXPECT_EQ(heap_size_max, sizeof(void *) == 8 ? 4294963200u : 2147479552u);
    std::string largest = std::to_string(heap_size_max), beyond = std::to_string(heap_size_max + 1);
    check(largest.c_str(), heap_size_fault::none, heap_size_max);
    check(beyond.c_str(), heap_size_fault::too_large, 0);
    // 4095M is 4293918720, the last whole MiB under the 64-bit limit; 2G is 4096 bytes past the
    // 32-bit one.
    if (sizeof(void *) == 8) check("4095M", heap_size_fault::none, uint64_t{4095} << 20);
    else check("2G", heap_size_fault::too_large, 0);
}

}  // namespace
