// The copies of a trace for a scaling run (trace_copies.h).
#include "driver/trace_copies.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/own_memory.h"
#include "support/fatal.h"
#include "support/settings.h"

namespace {

bool copies_spilled;  // a table of the copies lies outside the shared region
bool share = true;    // the shared region may be taken from

// Tries the shared region first if allowed, then the harness's own tables. One table that falls
// back is enough to make the whole set count as not shared. Callers need no null check, since a
// failure ends the program.
void *obtain(size_t count, size_t size) {
    if (share)
        if (void *p = own_shared_obtain(count, size)) return p;
    copies_spilled = true;
    void *p = own_tables_obtain(count, size);
    if (p == nullptr) unix_error("mmap error for the copies of a trace");
    return p;
}

// Shared memory is given back all at once, with the trace read.
void release(void *p) {
    // The address itself tells where a table came from, so a set with some tables shared and some
    // not is released correctly.
    if (p != nullptr && !own_shared_holds(p)) own_tables_release(p);
}

[[noreturn]] void too_large(int copies, const char *what) {
    std::fprintf(stderr, "ALLOCRUN_THREADS=%d: %d copies of the trace would name more %s than a trace may\n", copies,
                 copies, what);
    std::exit(1);
}

}  // namespace

// 0 means the setting gave no text; otherwise the whole text must be a decimal number in range,
// beginning with a digit, or the program ends with status 1.
int trace_copies() {
    const char *text = setting_text(setting_name::threads);
    if (text == nullptr) return 0;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || !(*text >= '0' && *text <= '9') || n < 1 || n > max_trace_copies) {
        std::fprintf(stderr, "ALLOCRUN_THREADS=%s: not a number of copies (1 to %d)\n", text, max_trace_copies);
        std::exit(1);
    }
    return static_cast<int>(n);
}

// Lays whole copies one after another and shifts their ids and threads so that no two copies share
// any. With 3 ids, 2 threads and 10 operations, the second copy's operations are 10 to 19, its id
// 1 becomes 4 and its thread 1 becomes 3.
trace_record *make_trace_copies(const trace_record *trace, int copies, bool may_share, bool *shared) {
    int64_t per_copy = trace->threads != nullptr ? trace->num_threads : 1;
    // Multiplied in 64 bits, so that the limits below are tested on the true products before these
    // are narrowed to 32 bits.
    int64_t threads = per_copy * copies;
    int64_t ids = int64_t{trace->num_ids} * copies;
    int64_t ops = int64_t{trace->num_ops} * copies;
    if (threads > max_trace_threads) too_large(copies, "threads");
    if (ids > INT32_MAX) too_large(copies, "ids");
    if (ops > INT32_MAX) too_large(copies, "operations");
    // Both flags must be set before the first obtain, which reads one and may raise the other.
    copies_spilled = false;
    share = may_share;
    auto *c = static_cast<trace_record *>(obtain(1, sizeof(trace_record)));
    // At least one element, so that a trace without operations or ids still gets tables.
    size_t n_ops = ops > 0 ? static_cast<size_t>(ops) : 1;
    size_t n_ids = ids > 0 ? static_cast<size_t>(ids) : 1;
    c->header_1 = trace->header_1;
    c->header_4 = trace->header_4;
    c->num_ids = static_cast<int32_t>(ids);
    c->num_ops = static_cast<int32_t>(ops);
    c->num_threads = static_cast<int32_t>(threads);
    c->ops = static_cast<trace_op *>(obtain(n_ops, sizeof(trace_op)));
    // Made even when the trace read has no thread table: each copy then counts as one thread, and
    // the non-null table is what makes prepare_thread_replay treat the result as threaded.
    c->threads = static_cast<uint16_t *>(obtain(n_ops, sizeof(uint16_t)));
    c->blocks = static_cast<char **>(obtain(n_ids, sizeof(char *)));
    c->block_sizes = static_cast<int32_t *>(obtain(n_ids, sizeof(int32_t)));
    int64_t k = 0;
    for (int copy = 0; copy < copies; copy++) {
        auto id_base = static_cast<uint32_t>(int64_t{trace->num_ids} * copy);
        auto thread_base = static_cast<unsigned>(per_copy * copy);
        for (int32_t i = 0; i < trace->num_ops; i++, k++) {
            trace_op op = trace->ops[i];
            op.id += id_base;
            c->ops[k] = op;
            c->threads[k] = static_cast<uint16_t>(thread_base + trace_thread(trace, i));
        }
    }
    *shared = !copies_spilled;
    return c;
}

void release_trace_copies(trace_record *copies) {
    if (copies == nullptr) return;
    // The tables go before the record, which holds the pointers to them.
    release(copies->ops);
    release(copies->threads);
    release(copies->blocks);
    release(copies->block_sizes);
    release(copies);
}
