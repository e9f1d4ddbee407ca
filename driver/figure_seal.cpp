// The seal of the report's figures (figure_seal.h): an FNV-1a checksum of
// the result arrays and the error count, in a page of its own that only
// seal_figures makes writable.
#include "driver/figure_seal.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>

#include "driver/driver.h"

namespace {

struct seal {
    uint64_t sum;
    int errors;
    int count;
};

seal *kept;  // null until the first seal

uint64_t checksum(int count) {
    uint64_t h = 14695981039346656037ull;
    auto add = [&h](const void *p, size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    };
    const trace_stats *arrays[] = {libc_stats, mm_stats};
    for (const trace_stats *a : arrays) {
        add(&a, sizeof a);
        if (a != nullptr) add(a, sizeof(trace_stats) * static_cast<size_t>(count));
    }
    return h;
}

}  // namespace

void seal_figures(int count) {
    if (kept == nullptr) {
        void *page = mmap(nullptr, sizeof(seal), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) unix_error("mmap failed for the seal of the figures");
        kept = static_cast<seal *>(page);
    } else {
        mprotect(kept, sizeof(seal), PROT_READ | PROT_WRITE);
    }
    *kept = {checksum(count), errors, count};
    mprotect(kept, sizeof(seal), PROT_READ);
}

void check_figures(int trace_no, const char *name, int new_errors) {
    if (kept == nullptr) return;
    bool errors_sound = errors >= kept->errors && errors - kept->errors <= new_errors;
    if (errors_sound && checksum(kept->count) == kept->sum) return;
    char message[1200];
    std::snprintf(message, sizeof message,
                  "ERROR: the report's figures were changed during trace %d (%s), not by the harness: a stray "
                  "write of the allocator",
                  trace_no, name);
    app_error(message);
}
