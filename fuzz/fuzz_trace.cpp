// The fuzz targets' parsing through the reader's seam and the oracle of an
// accepted trace.
#include "fuzz/fuzz_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Depends on the order of the fault kinds: trace_parsed must come before every refusal and
// trace_damaged last, or a kind added after it stops the fuzzer here.
void check_fault(const trace_fault &fault) {
    if (fault.kind <= trace_parsed || fault.kind > trace_damaged) broken("refusal without a kind");
    if (std::memchr(fault.text, '\0', sizeof fault.text) == nullptr) broken("refusal text not terminated");
    if (fault.kind == trace_refused && (fault.line < 1 || fault.text[0] == '\0'))
        broken("refusal without line or text");
    if (fault.kind == trace_no_memory && fault.failure == nullptr) broken("memory refusal without its message");
}

}  // namespace

// The caller owns the tables only after true, and then frees them with release_parsed; after false
// the table pointers must already be null.
bool fuzz_parse(const uint8_t *data, size_t size, trace_record *trace) {
    // fmemopen wants at least one byte; a lone blank reads as an empty file.
    static const char blank[] = " ";
    // Casting away const is sound because mode "r" only reads the buffer.
    FILE *file = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fmemopen(const_cast<char *>(blank), 1, "r");
    if (file == nullptr) broken("fmemopen failed");
    trace_fault fault;
    bool parsed = parse_trace(file, trace, &fault, fuzz_count_limit);
    std::fclose(file);
    if (!parsed) {
        check_fault(fault);
        if (trace->ops || trace->blocks || trace->block_sizes || trace->threads)
            broken("refused trace keeps its tables");
    }
    return parsed;
}

void check_accepted(const trace_record &trace) {
    if (trace.num_ids < 0 || trace.num_ops < 0) broken("negative count accepted");
    if (trace.num_threads < 0 || trace.num_threads > max_trace_threads ||
        (trace.num_threads > 0) != (trace.threads != nullptr))
        broken("thread count and thread table disagree");
    for (int k = 0; trace.threads != nullptr && k < trace.num_ops; k++)
        if (trace.threads[k] >= trace.num_threads) broken("thread out of range accepted");
    std::vector<bool> live(static_cast<size_t>(trace.num_ids));
    int64_t max_id = 0;
    for (int k = 0; k < trace.num_ops; k++) {
        const trace_op &op = trace.ops[k];
        if (op.kind != op_alloc && op.kind != op_free && op.kind != op_realloc) broken("bad kind accepted");
        // The range test comes first so that live is never indexed past its end; the free below
        // relies on it too.
        if (op.kind != op_alloc && (op.id >= live.size() || !live[op.id])) broken("free or realloc of a dead id");
        if (op.kind != op_free && op.id > max_id) max_id = op.id;
        // An allocation beyond the table is skipped here but still raises max_id: with num_ids 2,
        // id 5 fails the last check, as 5 is not 1.
        if (op.kind == op_alloc && op.id < live.size()) live[op.id] = true;
        if (op.kind == op_free) live[op.id] = false;
    }
    // Without allocations max_id stays 0, so an empty trace passes only with num_ids 1, and
    // num_ids 0 never passes.
    if (max_id != int64_t{trace.num_ids} - 1) broken("largest id is not num_ids - 1");
}

// The pointers are left dangling, so call this once per trace; null tables are harmless.
void release_parsed(trace_record &trace) {
    std::free(trace.ops);
    std::free(trace.blocks);
    std::free(trace.block_sizes);
    std::free(trace.threads);
}
