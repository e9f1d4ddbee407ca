// The strict checks' pattern against the wrong copies it exists to show, at
// every size from 1 to 80 bytes and at every alignment of the payload within
// a word: a copy one byte short (the last byte left zero, as in fresh
// memory), a copy from 1 to 8 bytes further on (of 2 bytes and more), a payload left as zeroes, the
// same block's pattern of another generation, and a single byte changed
// anywhere; a faithful copy passes wherever it lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/payload_pattern.h"

namespace {

constexpr uint32_t ids[] = {0, 1, 255, 256, 512, 65536, 0xFFFFFFFEu};

TEST(PayloadPattern, EveryWrongCopyShows) {
    std::vector<char> src(200), dst(200);
    for (uint32_t id : ids) {
        uint64_t seed = pattern_seed(id, 40), other_generation = pattern_seed(id, 41);
        for (uint32_t size = 1; size <= 80; size++) {
            for (size_t offset = 0; offset < 8; offset++) {
                char *a = src.data() + offset, *b = dst.data() + (7 - offset);
                std::memset(src.data(), 0, src.size());
                fill_pattern(a, size + 8, seed);  // 8 bytes more: the source of a shifted copy
                ASSERT_TRUE(pattern_intact(a, size, seed)) << id << " " << size;

                std::memset(dst.data(), 0, dst.size());
                std::memcpy(b, a, size);
                EXPECT_TRUE(pattern_intact(b, size, seed)) << "faithful copy " << id << " " << size;
                EXPECT_FALSE(pattern_intact(b, size, other_generation)) << "generation " << id << " " << size;

                std::memset(dst.data(), 0, dst.size());
                std::memcpy(b, a, size - 1);
                EXPECT_FALSE(pattern_intact(b, size, seed)) << "one byte short " << id << " " << size;

                std::memset(dst.data(), 0, dst.size());
                EXPECT_FALSE(pattern_intact(b, size, seed)) << "zeroes " << id << " " << size;

                // (A single byte can only equal the byte it was shifted from,
                // one chance in 128; from 2 bytes on every shift shows here.)
                for (uint32_t shift = 1; shift <= 8 && size > 1; shift++) {
                    std::memcpy(b, a + shift, size);
                    EXPECT_FALSE(pattern_intact(b, size, seed)) << "shift " << shift << " " << id << " " << size;
                }

                for (uint32_t at = 0; at < size; at++) {
                    std::memcpy(b, a, size);
                    b[at] ^= 0x40;
                    EXPECT_FALSE(pattern_intact(b, size, seed)) << "byte " << at << " " << id << " " << size;
                }
            }
        }
    }
}

// No byte of the pattern is 0, and fill_pattern writes nothing beyond the size.
TEST(PayloadPattern, NoZeroByteAndNoByteBeyond) {
    std::vector<char> buf(300, '\x7f');
    for (uint32_t size = 1; size <= 256; size++) {
        std::fill(buf.begin(), buf.end(), '\x7f');
        fill_pattern(buf.data() + 3, size, pattern_seed(256, size));
        for (uint32_t i = 0; i < size; i++) ASSERT_NE(buf[3 + i], 0) << size << " " << i;
        for (size_t i = 3 + size; i < buf.size(); i++) ASSERT_EQ(buf[i], '\x7f') << size << " " << i;
        for (size_t i = 0; i < 3; i++) ASSERT_EQ(buf[i], '\x7f') << size;
    }
}

}  // namespace
