// allocrun-malloc's preparation of a checked replay and its null results
// (malloc_check.h).
#include "driver/malloc_check.h"

#include <cstdio>
#include <cstring>

#include "driver/damage_hunt.h"
#include "driver/live_payloads.h"
#include "driver/own_memory.h"
#include "driver/payload_check.h"
#include "support/fatal.h"

// Sizes the live-payload tables from a dry count over the trace, readies the ledger and damage
// record, and words the error line for a null answer. prepare_malloc_check runs the whole
// preparation and must finish before the replay starts; report_null_result is called from within
// the replay.
void prepare_live_payloads(const trace_record *trace) {
    // One entry more than the ids, so a trace with num_ids 0 still asks for 4 bytes, not none.
    auto *sizes = static_cast<int32_t *>(own_tables_obtain(static_cast<size_t>(trace->num_ids) + 1, sizeof(int32_t)));
    if (sizes == nullptr) unix_error("mmap error for the live payloads' tables");
    live_payload_peaks peak = peak_live_tables(trace, sizes);
    own_tables_release(sizes);
    if (!own_payload_tables(peak.payloads, peak.blocks)) unix_error("mmap error for the live payloads' tables");
    // The set's own record, from the nodes.
    own_nodes_reserve(2);
}

payload_ledger *prepare_malloc_check(const trace_record *trace) {
    prepare_live_payloads(trace);
    payload_ledger *ledger = prepare_ledger(trace->num_ids);
    payload_damage *shared = shared_damage();
    // Tested before the write through shared. That record outlasts a replay, so damage noted for
    // an earlier trace must be cleared here.
    if (ledger == nullptr || shared == nullptr) unix_error("mmap error in the strict checks");
    *shared = payload_damage();
    return ledger;
}

int report_null_result(int trace_no, int k, const trace_op &op, int err) {
    char why[160];
    // With err 0, strerror would give a success text as the reason.
    if (err == 0) std::snprintf(why, sizeof why, "errno not set");
    else std::snprintf(why, sizeof why, "errno %d (%s)", err, std::strerror(err));
    if (op.kind == op_alloc)
        return report_error_format(trace_no, k, "malloc of %zu bytes returned NULL, %s", request_size(op.size), why);
    return report_error_format(trace_no, k, "realloc of block %u to %zu bytes returned NULL, %s", op.id,
                               request_size(op.size), why);
}
