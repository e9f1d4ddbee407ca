// The strict checks' payload pattern (payload_pattern.h).  Word w of a
// payload is a mix of its seed and w, with the lowest bit of every byte set:
// neighbouring words differ in every byte with near certainty, so a shifted
// copy shows at its first word, and no byte equals a zeroed one.
#include "driver/payload_pattern.h"

#include <cstring>

namespace {

constexpr uint64_t odd_bytes = 0x0101010101010101u;

uint64_t mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    return x;
}

uint64_t word_at(uint64_t seed, uint64_t w) { return mix(seed + w * 0x9E3779B97F4A7C15u) | odd_bytes; }

}  // namespace

uint64_t pattern_seed(uint32_t id, uint32_t op_no) {
    return mix((uint64_t{id} << 32 | op_no) * 0xD6E8FEB86659FD93u + 1);
}

void fill_pattern(char *p, uint32_t size, uint64_t seed) {
    uint32_t words = size / 8, w = 0;
    for (; w < words; w++) {
        uint64_t v = word_at(seed, w);
        std::memcpy(p + 8 * size_t{w}, &v, 8);
    }
    if (uint32_t tail = size % 8) {
        uint64_t v = word_at(seed, w);
        std::memcpy(p + 8 * size_t{w}, &v, tail);  // the word's first bytes, as a whole word would store them
    }
}

bool pattern_intact(const char *p, uint32_t n, uint64_t seed) {
    uint32_t words = n / 8, w = 0;
    uint64_t differ = 0;
    // Differences are gathered over a few words between tests, so that the
    // loop runs at the speed of the loads.
    for (; w + 4 <= words; w += 4) {
        for (uint32_t j = 0; j < 4; j++) {
            uint64_t v;
            std::memcpy(&v, p + 8 * size_t{w + j}, 8);
            differ |= v ^ word_at(seed, w + j);
        }
        if (differ != 0) return false;
    }
    for (; w < words; w++) {
        uint64_t v;
        std::memcpy(&v, p + 8 * size_t{w}, 8);
        differ |= v ^ word_at(seed, w);
    }
    if (uint32_t tail = n % 8) {
        // The word's first tail bytes, as fill_pattern stored them.
        uint64_t v = 0, want = word_at(seed, w), expect = 0;
        std::memcpy(&v, p + 8 * size_t{w}, tail);
        std::memcpy(&expect, &want, tail);
        differ |= v ^ expect;
    }
    return differ == 0;
}
