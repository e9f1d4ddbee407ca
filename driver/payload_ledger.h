// What the strict checks keep per block id besides the trace's own tables:
// the operation that last wrote each live payload (the seed of its pattern,
// payload_pattern.h), or that none is live.  A sweep walks the ids in order:
// a trace's ids are reused, so there are about as many as payloads live at
// the peak.  Its memory comes from mmap, never from the allocator
// under test, and is written before a replay starts (so that its pages are
// resident and count in no footprint measured during the replay).
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace/trace.h"

struct payload_ledger {
    static constexpr uint32_t none = UINT32_MAX;
    uint32_t *written_at;  // per id: the operation that last filled its live payload; none while not live

    bool is_live(uint32_t id) const { return written_at[id] != none; }
    void add(uint32_t id, uint32_t op_no) { written_at[id] = op_no; }
    void remove(uint32_t id) { written_at[id] = none; }
};

// The ledger for a trace of num_ids ids, every id not live; the same memory
// serves the next trace (grown where it needs more).  Null when the memory
// cannot be had.
payload_ledger *prepare_ledger(int32_t num_ids);

// Whether any byte of lo..hi (inclusive) lies in the ledger's memory.
bool ledger_holds(uintptr_t lo, uintptr_t hi);

// The most payloads a replay of trace has live at once: allocations less
// frees, at their peak (an id allocated again while live counts twice, as
// the set of live payloads keeps both).
size_t peak_live_payloads(const trace_record *trace);

// The most the live payloads of a replay of trace need at once: payloads
// counted as by peak_live_payloads, and the entries of the hash tables of
// payloads at any address (payload_hash_blocks of each live payload's size,
// summed), at their peak; an exact upper bound, in one pass over the trace.
// For a threaded trace, whose threads interleave otherwise in every
// replay, the bound holds for any order that keeps each id's operations in
// their recorded order.  sizes is memory for an int32_t per id, used as
// scratch.
struct live_payload_peaks {
    size_t payloads = 0;
    size_t blocks = 0;
};
live_payload_peaks peak_live_tables(const trace_record *trace, int32_t *sizes);
