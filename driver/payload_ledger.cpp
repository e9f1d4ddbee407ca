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

namespace {

// The bound for a threaded trace, replayed one thread per recorded thread:
// each id's operations keep their recorded order (every operation waits for
// the previous one on its id), but the ids' operations interleave otherwise,
// so the live payloads at once are bounded by every id at its largest: one
// payload per id, of the most entries any of its payloads needs, and each
// payload an allocation of a live id leaves in the set for good.
// marks[id]: the most entries of id's payloads so far, its top bit set
// while id is live.
live_payload_peaks any_order_bound(const trace_record *trace, uint32_t *marks) {
    constexpr uint32_t live = 0x80000000u;
    size_t ids = static_cast<size_t>(trace->num_ids > 0 ? trace->num_ids : 0);
    std::memset(marks, 0, sizeof(uint32_t) * ids);
    live_payload_peaks bound;
    for (int k = 0; k < trace->num_ops; k++) {
        const trace_op &op = trace->ops[k];
        if (op.id >= static_cast<uint32_t>(trace->num_ids)) continue;
        uint32_t &m = marks[op.id];
        if (op.kind == op_free) {
            m &= ~live;
            continue;
        }
        uint32_t entries = static_cast<uint32_t>(payload_hash_blocks(static_cast<uint32_t>(op.size > 0 ? op.size : 1)));
        if (op.kind == op_alloc && (m & live) != 0) {
            bound.payloads++;
            bound.blocks += m & ~live;
        }
        if ((m & ~live) < entries) m = (m & live) | entries;
        m |= live;
    }
    for (size_t id = 0; id < ids; id++)
        if (marks[id] != 0) {
            bound.payloads++;
            bound.blocks += marks[id] & ~live;
        }
    return bound;
}

}  // namespace

live_payload_peaks peak_live_tables(const trace_record *trace, int32_t *sizes) {
    if (trace->num_threads > 0) return any_order_bound(trace, reinterpret_cast<uint32_t *>(sizes));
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
