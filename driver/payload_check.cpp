// The shared payload checks (payload_check.h) and the count of the errors
// they report.
#include "driver/payload_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/crash.h"
#include "driver/driver.h"
#include "support/diagnostic.h"
#include "support/formats.h"
#include "support/output.h"

// Each check of a new payload runs in a fixed order, size, alignment, bounds, then overlap, and
// the first to fail ends it. Failures go through report_error, which counts them, prints the line
// and returns 0, so a check can return its result directly. Only a payload that passes everything
// enters the caller's live list, so the ranges there never overlap. The fill and the later
// comparison both derive their byte from the id, so nothing is stored per payload.
int errors = 0;
int error_thread = -1;

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

int report_error(int trace_no, int op_no, const char *message) {
    errors++;
    if (error_thread >= 0) {
        // Before the message's own line ends, where it has any.
        size_t len = std::strlen(message), end = len;
        while (end > 0 && message[end - 1] == '\n') end--;
        // Room for the 1023 characters report_error_format can produce plus the thread suffix;
        // snprintf cuts anything longer.
        char text[1100];
        // With error_thread 2, "bad\n" becomes "bad (thread 2)\n".
        std::snprintf(text, sizeof text, "%.*s (thread %d)%s", static_cast<int>(end), message, error_thread,
                      message + end);
        out_printf(formats::error_line, trace_no, op_no + current_site.first_line, text);
    } else {
        out_printf(formats::error_line, trace_no, op_no + current_site.first_line, message);
    }
    return 0;
}

int report_error_format(int trace_no, int op_no, const char *fmt, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    return report_error(trace_no, op_no, message);
}

int check_new_payload(payload_range **list, char *lo, int size, int trace_no, int op_no, int alignment,
                      const payload_bounds *bounds) {
    ALLOCRUN_CHECK_AT(size > 0, formats::payload_size_check);
    // The range is inclusive: 16 bytes at 0x1000 end at 0x100f. The size check above keeps last
    // from falling below first.
    uintptr_t first = addr(lo), last = first + static_cast<uint32_t>(size) - 1;
    if (first % static_cast<unsigned>(alignment) != 0)
        return report_error_format(trace_no, op_no, "Payload address (%p) not aligned to %d bytes", lo, alignment);
    if (bounds != nullptr) {
        uintptr_t heap_lo = addr(bounds->lo), heap_hi = addr(bounds->hi);
        // Both ends are held to both limits, so a last that wrapped past the top of the address
        // space is caught too.
        if (first < heap_lo || first > heap_hi || last < heap_lo || last > heap_hi)
            return report_error_format(trace_no, op_no, "Payload (%p:%p) lies outside heap (%p:%p)", lo,
                                       reinterpret_cast<void *>(last), bounds->lo, bounds->hi);
    }
    live_payload hit;
    if (overlapped_payload(*list, first, last, &hit))
        return report_error_format(trace_no, op_no, formats::payload_overlaps, lo, reinterpret_cast<void *>(last),
                                   static_cast<void *>(hit.lo), static_cast<void *>(hit.hi));
    // Within bounds and 8-byte aligned, the payloads can be kept in a bitmap
    // of the bounds' whole capacity.
    payload_region region{};
    if (bounds != nullptr) region = {addr(bounds->lo), bounds->capacity, bounds->expected_live};
    // Alignment 8 or 16 qualifies, 4 does not: a bitmap bit stands for 8 bytes, so two payloads
    // could share one.
    bool in_region = bounds != nullptr && alignment % 8 == 0;
    if (!insert_payload(list, lo, lo + (last - first), in_region ? &region : nullptr))
        unix_error(formats::range_node_failed);
    return 1;
}

void forget_payload(payload_range **list, uintptr_t lo) { erase_payload(list, reinterpret_cast<char *>(lo)); }

void fill_payload(char *p, int32_t size, uint32_t id) {
    // Only the low byte counts: ids 1 and 257 both fill with 1.
    std::memset(p, static_cast<unsigned char>(id), request_size(size));
}

bool payload_preserved(const char *p, int32_t n, uint32_t id) {
    auto want = static_cast<unsigned char>(id);
    // With n zero or negative nothing is compared and the answer is true.
    for (int32_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(p[i]) != want) return false;
    return true;
}
