// ALLOCRUN_HEAP_SIZE: parsing, the capacity in force, and its messages.
#include "heap/heap_size.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heap/memlib.h"
#include "support/fatal.h"
#include "support/formats.h"
#include "support/output.h"

namespace {

const char *setting;  // the setting's text, null when unset or empty
size_t capacity;      // 0 until read

// Prints the global setting, so heap_capacity stores the text there before calling this. The flag
// is raised before exit so that the exit is not taken for the allocator's.
[[noreturn]] void refuse(const char *why) {
    harness_ending = 1;
    out_flush();
    std::fprintf(stderr, "%s=%s: %s\n", heap_size_variable, setting, why);
    std::exit(1);
}

}  // namespace

heap_size_fault parse_heap_size(const char *text, uint64_t *bytes) {
    const char *p = text;
    // Requiring a digit first turns away empty text, signs and leading spaces.
    if (*p < '0' || *p > '9') return heap_size_fault::not_a_size;
    uint64_t n = 0;
    bool huge = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + static_cast<unsigned>(*p - '0');
        // The scan goes on after the limit is passed, so that a bad character later in the text
        // still counts as not_a_size. Clamping keeps n small enough for the next multiplication by
        // ten.
        if (n > heap_size_max) {
            huge = true;
            n = heap_size_max + 1;  // keeps the product below from wrapping
        }
    }
    uint64_t unit = 1;
    switch (*p) {
    case 'K':
    case 'k':
        unit = uint64_t{1} << 10;
        p++;
        break;
    case 'M':
    case 'm':
        unit = uint64_t{1} << 20;
        p++;
        break;
    case 'G':
    case 'g':
        unit = uint64_t{1} << 30;
        p++;
        break;
    default: break;
    }
    // Form is judged before value: "0x" is not_a_size, while "0K" is zero.
    if (*p != '\0') return heap_size_fault::not_a_size;
    if (n == 0) return heap_size_fault::zero;
    // Dividing the limit avoids an overflowing product. With the 64-bit limit, G allows 3, so "3G"
    // passes and "4G" is too large. A refusal leaves *bytes unwritten.
    if (huge || n > heap_size_max / unit) return heap_size_fault::too_large;
    *bytes = n * unit;
    return heap_size_fault::none;
}

size_t heap_capacity() {
    // Zero can mark an unread capacity because a setting of 0 is refused.
    if (capacity != 0) return capacity;
    const char *text = setting_text(setting_name::heap_size);
    // The setting stays null here, which heap_capacity_unavailable uses to pick its message.
    if (text == nullptr) return capacity = MEM_HEAP_CAPACITY;
    setting = text;
    uint64_t bytes = 0;
    switch (parse_heap_size(text, &bytes)) {
    case heap_size_fault::none: break;
    case heap_size_fault::not_a_size:
        refuse("not a heap size (a number of bytes with an optional K, M or G suffix, such as 256M)");
    case heap_size_fault::zero: refuse("the heap needs at least 1 byte");
    case heap_size_fault::too_large: {
        char why[160];
        std::snprintf(why, sizeof why, "larger than the largest heap of this build, %llu bytes",
                      static_cast<unsigned long long>(heap_size_max));
        refuse(why);
    }
    }
    return capacity = static_cast<size_t>(bytes);
}

void report_heap_capacity() {
    size_t bytes = heap_capacity();
    // A capacity other than the default implies a non-null setting to print. An explicit "20M"
    // equals the default and prints nothing.
    if (bytes != MEM_HEAP_CAPACITY)
        std::printf("Heap capacity: %zu bytes (%s=%s)\n", bytes, heap_size_variable, setting);
}

void heap_capacity_unavailable() {
    // Saved first, since flushing may overwrite the reason that strerror reports below.
    int err = errno;
    harness_ending = 1;
    out_flush();
    if (setting == nullptr) {
        std::fputs(formats::heap_region_failed, stderr);
    } else {
        std::fprintf(stderr, "%s=%s: a heap of %zu bytes cannot be reserved: %s\n", heap_size_variable, setting,
                     heap_capacity(), std::strerror(err));
    }
    std::exit(1);
}
