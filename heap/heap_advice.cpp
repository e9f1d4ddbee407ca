// The setting that holds a trace, and the hint of a full heap.
#include "heap/heap_advice.h"

#include <cerrno>
#include <cstdio>

#include "heap/heap_size.h"

namespace {

constexpr uint64_t mib = uint64_t{1} << 20;
uint64_t full_at;  // the size mem_sbrk could not grow the heap to, 0 when it has not failed

}  // namespace

uint64_t heap_setting_for(uint64_t least) {
    if (least > heap_size_max) return 0;
    // With the 64-bit limit of 0xFFFFF000 this is 4095 MiB, because the last partial MiB is
    // dropped.
    uint64_t largest_mib = heap_size_max / mib * mib;
    // A need above the last whole MiB but within the limit gets the exact limit, which
    // heap_setting_text then writes in bytes.
    if (least > largest_mib) return heap_size_max;
    // Testing against half the limit caps the doubling. For example, 21000000 doubles to 42000000,
    // just over 40 MiB, and rounds up to 41 MiB.
    uint64_t room = least > heap_size_max / 2 ? heap_size_max : 2 * least;
    uint64_t whole = (room + mib - 1) / mib * mib;
    // Reached with least 0, where the rounding yields 0, a setting parse_heap_size refuses.
    if (whole < mib) whole = mib;
    // Room capped at the limit rounds up to one MiB too many; trimming it still holds least, which
    // was checked against largest_mib above.
    return whole > largest_mib ? largest_mib : whole;
}

void heap_setting_text(uint64_t bytes, char *buf, size_t size) {
    if (bytes % mib == 0) std::snprintf(buf, size, "%lluM", static_cast<unsigned long long>(bytes / mib));
    else std::snprintf(buf, size, "%llu", static_cast<unsigned long long>(bytes));
}

void heap_note_full(uint64_t wanted) {
    // Several failures may precede one hint, so the largest height asked for is kept.
    if (wanted > full_at) full_at = wanted;
}

int heap_full_hint(uint64_t least) {
    if (full_at == 0) return 0;
    // The printing below may change errno, so the caller's value is put back at the end.
    int err = errno;
    uint64_t need = least > full_at ? least : full_at;
    // Cleared so that a later replay gets a hint only for a failure of its own.
    full_at = 0;
    uint64_t capacity = heap_capacity();
    char size[48];
    if (capacity % mib == 0)
        std::snprintf(size, sizeof size, "%llu MiB", static_cast<unsigned long long>(capacity / mib));
    else std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(capacity));
    uint64_t setting = heap_setting_for(need);
    if (setting == 0) {
        std::
            fprintf(stderr,
                    "%s: the heap of %s is full; this trace needs at least %llu bytes, more than the largest simulated "
                    "heap (%llu bytes): replay it through allocrun-malloc\n",
                    program_invocation_short_name, size, static_cast<unsigned long long>(need),
                    static_cast<unsigned long long>(heap_size_max));
    } else {
        char text[24];
        heap_setting_text(setting, text, sizeof text);
        std::fprintf(stderr, "%s: the heap of %s is full; this trace needs at least %llu bytes: try %s=%s\n",
                     program_invocation_short_name, size, static_cast<unsigned long long>(need), heap_size_variable,
                     text);
    }
    errno = err;
    return 0;
}
