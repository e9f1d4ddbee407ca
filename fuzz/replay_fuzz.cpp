// Fuzz target: a trace the reader accepts, replayed through the driver's
// correctness checks (alignment, inside the heap, no overlap, preserved
// bytes) against the allocator linked in.  Any error line is a finding.
// Standard output (the trace lines) goes to /dev/null.  Left out: traces the
// reader refuses, requests of 0 bytes (the driver's own diagnostic stops the
// program there by design), and traces whose live requested bytes could
// exhaust the 20 MiB heap, where a null result is the right answer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/driver.h"
#include "fuzz/fuzz_trace.h"
#include "heap/memlib.h"
#include "support/output.h"

namespace {

constexpr int max_ops = 1000;                           // keeps the tree's dumps short
constexpr uint64_t max_live_bytes = uint64_t{2} << 20;  // a tenth of the heap

// Every request at least 1 byte and the peak of live requested bytes small.
bool replayable(const trace_record &trace) {
    if (trace.num_ops > max_ops) return false;
    std::vector<uint64_t> size_of(static_cast<size_t>(trace.num_ids));
    uint64_t live = 0;
    for (int k = 0; k < trace.num_ops; k++) {
        const trace_op &op = trace.ops[k];
        uint64_t size = static_cast<uint32_t>(op.size);
        if (op.kind == op_free) {
            live -= size_of[op.id];
            continue;
        }
        if (size == 0) return false;
        if (op.kind == op_realloc) live -= size_of[op.id];
        size_of[op.id] = size;
        live += size;
        if (live > max_live_bytes) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) std::abort();
    out_init();
    mem_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    trace_record trace;
    if (!fuzz_parse(data, size, &trace)) return -1;
    check_accepted(trace);
    bool run = replayable(trace);
    if (run && !eval_mm_valid(&trace, 0)) {
        out_flush();
        std::fprintf(stderr,
                     "fuzz: the correctness replay reported an error (run the program with -f on this input)\n");
        std::abort();
    }
    release_parsed(trace);
    return run ? 0 : -1;
}
