// The strict checks' per-id records (payload_ledger.h).
#include "driver/payload_ledger.h"

#include <sys/mman.h>

#include <cstring>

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
