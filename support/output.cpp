// The shared standard-output stream and its hand-written number formatting.
#include "support/output.h"

#include <cstdio>

namespace {

char stdout_buffer[1 << 20];

// Two decimal digits per table entry: halves the divisions of fmt_u32.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

void out_init() { std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer); }

void out_flush() { std::fflush(stdout); }

// Digits of v (1 to 10).
inline size_t decimal_digits(uint32_t v) {
    size_t n = 1;
    for (uint32_t bound = 10; v >= bound; bound *= 10) {
        ++n;
        if (bound == 1000000000u) break;
    }
    return n;
}

char *fmt_u32(char *p, uint32_t v) {
    // Written back to front straight into place: no staging copy.
    char *end = p + decimal_digits(v);
    char *t = end;
    while (v >= 100) {
        uint32_t pair = (v % 100) * 2;
        v /= 100;
        *--t = digit_pairs[pair + 1];
        *--t = digit_pairs[pair];
    }
    if (v >= 10) {
        *--t = digit_pairs[v * 2 + 1];
        *--t = digit_pairs[v * 2];
    } else {
        *--t = static_cast<char>('0' + v);
    }
    return end;
}

char *fmt_i32(char *p, int32_t v) {
    if (v < 0) {
        *p++ = '-';
        return fmt_u32(p, 0u - static_cast<uint32_t>(v));
    }
    return fmt_u32(p, static_cast<uint32_t>(v));
}

char *fmt_ptr(char *p, const void *v) {
    uintptr_t x = reinterpret_cast<uintptr_t>(v);
    if (x == 0) {
        std::memcpy(p, "(nil)", 5);
        return p + 5;
    }
    char tmp[2 * sizeof x];
    char *t = tmp + sizeof tmp;
    while (x) {
        *--t = "0123456789abcdef"[x & 15];
        x >>= 4;
    }
    *p++ = '0';
    *p++ = 'x';
    size_t n = static_cast<size_t>(tmp + sizeof tmp - t);
    std::memcpy(p, t, n);
    return p + n;
}
