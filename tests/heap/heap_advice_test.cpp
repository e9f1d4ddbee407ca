// The setting advised for a trace's least heap: twice it in whole MiB, held
// to the largest heap, none past it; and the hint of a full heap, only after
// mem_sbrk found it full, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "heap/heap_advice.h"
#include "heap/heap_size.h"

namespace {

TEST(HeapAdvice, TwiceTheLeastHeapInWholeMiBUpToTheLargest) {
    const uint64_t mib = 1 << 20;
    const struct {
        uint64_t least, setting;
    } cases[] = {
        {1, mib},
        {20 * mib, 40 * mib},
        {20 * mib + 8, 41 * mib},
        {heap_size_max / 2, heap_size_max / mib * mib},  // twice is past the largest whole MiB
        {heap_size_max / mib * mib + 1, heap_size_max},  // only the largest heap, to the byte
        {heap_size_max, heap_size_max},
        {heap_size_max + 1, 0},  // no simulated heap holds it
    };
    for (const auto &c : cases) EXPECT_EQ(heap_setting_for(c.least), c.setting) << c.least;
    char text[24];
    heap_setting_text(41 * mib, text, sizeof text);
    EXPECT_STREQ(text, "41M");
    heap_setting_text(heap_size_max, text, sizeof text);
    EXPECT_EQ(std::string(text), std::to_string(heap_size_max));
}

TEST(HeapAdvice, TheHintComesOnlyAfterAFullHeapAndOnce) {
    testing::internal::CaptureStderr();
    heap_full_hint(1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no failed mem_sbrk, no hint";
    heap_note_full(20 * (1 << 20) + 4096);
    testing::internal::CaptureStderr();
    heap_full_hint(1000);
    heap_full_hint(1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(program_invocation_short_name) +
                                                          ": the heap of 20 MiB is full; this trace needs at least "
                                                          "20975616 bytes: try ALLOCRUN_HEAP_SIZE=41M\n");
    heap_note_full(100);
    testing::internal::CaptureStderr();
    heap_full_hint(heap_size_max + 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) + ": the heap of 20 MiB is full; this trace needs at least " +
                  std::to_string(heap_size_max + 1) + " bytes, more than the largest simulated heap (" +
                  std::to_string(heap_size_max) + " bytes): replay it through allocrun-malloc\n");
}

}  // namespace
