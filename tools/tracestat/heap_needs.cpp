// The least heap a trace needs, and the note for one that does not fit the
// default capacity, or comes within 15% of it, or fits no simulated heap.
#include "tools/tracestat/heap_needs.h"

#include <algorithm>
#include <cstdio>

#include "heap/heap_advice.h"
#include "heap/heap_size.h"
#include "heap/memlib.h"

namespace tracetools {

void heap_needs::take(const trace_op &op) {
    if (op.id >= size_.size()) size_.resize(std::max<size_t>(size_t{op.id} + 1, size_.size() * 2), 0);
    uint32_t &held = size_[op.id];
    uint32_t aligned = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t{static_cast<uint32_t>(op.size)} + 7) & ~uint64_t{7}, UINT32_MAX));
    switch (op.kind) {
    case op_alloc:
        // A live id allocated again keeps its earlier block for good, as in
        // the driver's replays: those bytes stay in the count.
        held = aligned;
        live_ += aligned;
        break;
    case op_realloc:
        live_ = live_ - held + aligned;
        held = aligned;
        break;
    case op_free:
        live_ -= held;
        held = 0;
        break;
    }
    peak_ = std::max(peak_, live_);
}

std::string capacity_note(uint64_t needs) {
    constexpr uint64_t capacity = MEM_HEAP_CAPACITY;
    char buf[320];
    // Past the largest heap no setting helps: the 32-bit offsets of the
    // allocators' links keep the simulated heap below 4 GiB.
    if (needs > heap_size_max) {
        std::snprintf(buf, sizeof buf,
                      "needs at least %llu bytes of heap, more than the largest simulated heap (%llu bytes): no "
                      "setting of ALLOCRUN_HEAP_SIZE holds it; replay it through allocrun-malloc",
                      static_cast<unsigned long long>(needs), static_cast<unsigned long long>(heap_size_max));
        return buf;
    }
    // Within 15% of the capacity, an allocator's headers and free space may
    // well not fit.
    if (needs <= capacity - capacity * 15 / 100) return "";
    uint64_t setting = heap_setting_for(needs);
    char text[24];
    heap_setting_text(setting, text, sizeof text);
    const char *more = setting == heap_size_max || setting == heap_size_max / (1 << 20) * (1 << 20) ? "" : " (or more)";
    if (needs <= capacity)
        std::snprintf(buf, sizeof buf,
                      "needs at least %llu bytes of heap, within 15%% of the default %llu: an allocator's headers and "
                      "free space may not fit: run it with ALLOCRUN_HEAP_SIZE=%s%s",
                      static_cast<unsigned long long>(needs), static_cast<unsigned long long>(capacity), text, more);
    else
        std::snprintf(buf, sizeof buf,
                      "needs at least %llu bytes of heap, more than the default %llu: run it with "
                      "ALLOCRUN_HEAP_SIZE=%s%s",
                      static_cast<unsigned long long>(needs), static_cast<unsigned long long>(capacity), text, more);
    return buf;
}

}  // namespace tracetools
