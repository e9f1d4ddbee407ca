// The strict checks' per-id records (payload_ledger.h).
#include "driver/payload_ledger.h"

#include <sys/mman.h>

#include <cstring>

#include "driver/payload_hash.h"

namespace {

payload_ledger ledger;
size_t capacity;  // ids the mapping holds
void *mapping;
size_t mapping_bytes;

}  // namespace

payload_ledger *prepare_ledger(int32_t num_ids) {
    size_t ids = num_ids > 0 ? static_cast<size_t>(num_ids) : 1;
    if (ids > capacity) {
        size_t bytes = sizeof(uint32_t) * ids;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (mapping != nullptr) munmap(mapping, mapping_bytes);
        mapping = p;
        mapping_bytes = bytes;
        capacity = ids;
        ledger.written_at = static_cast<uint32_t *>(p);
    }
    // Every page written now (none live): the replay finds them resident.
    std::memset(ledger.written_at, 0xff, sizeof(uint32_t) * ids);
    return &ledger;
}

bool ledger_holds(uintptr_t lo, uintptr_t hi) {
    auto base = reinterpret_cast<uintptr_t>(mapping);
    return mapping != nullptr && lo <= base + mapping_bytes - 1 && hi >= base;
}

size_t peak_live_payloads(const trace_record *trace) {
    size_t live = 0, peak = 0;
    for (int k = 0; k < trace->num_ops; k++) {
        int32_t kind = trace->ops[k].kind;
        if (kind == op_alloc && ++live > peak) peak = live;
        else if (kind == op_free && live > 0) live--;
    }
    return peak;
}

live_payload_peaks peak_live_tables(const trace_record *trace, int32_t *sizes) {
    // sizes[id]: the size of id's live payload in the set, 0 while it has none.
    std::memset(sizes, 0, sizeof(int32_t) * static_cast<size_t>(trace->num_ids > 0 ? trace->num_ids : 0));
    live_payload_peaks peak;
    size_t payloads = 0;
    uint64_t blocks = 0, blocks_peak = 0;
    auto entries = [](int32_t size) { return payload_hash_blocks(static_cast<uint32_t>(size)); };
    for (int k = 0; k < trace->num_ops; k++) {
        const trace_op &op = trace->ops[k];
        if (op.id >= static_cast<uint32_t>(trace->num_ids)) continue;
        int32_t &live = sizes[op.id];
        if (op.kind == op_alloc) {
            // Allocated again while live: the former payload stays in the set.
            if (++payloads > peak.payloads) peak.payloads = payloads;
            blocks += entries(op.size);
            live = op.size > 0 ? op.size : 1;
        } else if (op.kind == op_realloc) {
            // The old payload goes before the new one comes.
            if (live > 0) blocks -= entries(live);
            else if (++payloads > peak.payloads) peak.payloads = payloads;
            blocks += entries(op.size);
            live = op.size > 0 ? op.size : 1;
        } else if (op.kind == op_free && live > 0) {
            payloads--;
            blocks -= entries(live);
            live = 0;
        }
        if (blocks > blocks_peak) blocks_peak = blocks;
    }
    peak.blocks = static_cast<size_t>(blocks_peak);
    return peak;
}
