// The strict checks' payload pattern (payload_pattern.h).  Word w of a
// payload is seed + w * step with the lowest bit of every byte set: one
// addition per word.  Neighbouring words always differ (step is odd and its
// lowest byte 0x15, so adding it changes more of the lowest byte than its
// lowest bit), a shifted copy shows at its first word, and no byte equals a
// zeroed one.
//
// Sizes vary from one payload to the next, so the loops avoid branches that
// depend on them: whole words in one loop, then the last 8 bytes of the
// payload as one word that overlaps the last whole one (the bytes there are
// the same either way), composed from the two pattern words it straddles.
#include "driver/payload_pattern.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the pattern's words are stored little-endian");

namespace {

constexpr uint64_t odd_bytes = 0x0101010101010101u;
constexpr uint64_t step = 0x9E3779B97F4A7C15u;

uint64_t mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    return x;
}

uint64_t word_at(uint64_t seed, uint64_t w) { return (seed + w * step) | odd_bytes; }

// The pattern's 8 bytes at payload offset n - 8 (n >= 8), as a word.
uint64_t last_eight(uint64_t seed, uint32_t n) {
    uint32_t at = n - 8, shift = at % 8 * 8;
    uint64_t a = word_at(seed, at / 8), b = word_at(seed, at / 8 + 1);
    return (a >> shift) | ((b << 1) << (63 - shift));  // b's part is 0 when shift is 0
}

uint64_t load(const char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store(char *p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

uint64_t pattern_seed(uint32_t id, uint32_t op_no) {
    return mix((uint64_t{id} << 32 | op_no) * 0xD6E8FEB86659FD93u + 1);
}

void fill_pattern(char *p, uint32_t size, uint64_t seed) {
    if (size < 8) {
        uint64_t v = word_at(seed, 0);
        std::memcpy(p, &v, size);
        return;
    }
    uint32_t words = size / 8;
    uint64_t x = seed;
    for (uint32_t w = 0; w < words; w++, x += step) store(p + 8 * size_t{w}, x | odd_bytes);
    store(p + size - 8, last_eight(seed, size));
}

bool pattern_intact(const char *p, uint32_t n, uint64_t seed) {
    if (n < 8) {
        uint64_t v = 0, want = word_at(seed, 0), expect = 0;
        std::memcpy(&v, p, n);
        std::memcpy(&expect, &want, n);
        return v == expect;
    }
    uint32_t words = n / 8;
    uint64_t differ = 0, x = seed;
    for (uint32_t w = 0; w < words; w++, x += step) differ |= load(p + 8 * size_t{w}) ^ (x | odd_bytes);
    differ |= load(p + n - 8) ^ last_eight(seed, n);
    return differ == 0;
}
