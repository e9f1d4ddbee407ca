// What allocrun-tracestat tells about a trace the driver's reader accepted:
// the figures of the traces table, and findings, the properties the driver
// does not require but that make a trace a poor or unusable benchmark (blocks
// never freed, an id allocated again while live, sizes the correctness
// replay stops on).  Whether a trace is valid at all is the reader's answer
// alone (parse_trace).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tracestat/heap_needs.h"
#include "trace/trace.h"

namespace tracetools {

struct trace_figures {
    uint64_t ops = 0;
    uint32_t ids = 0;
    uint64_t peak_live_bytes = 0;  // counted as the driver's utilization replay counts them
    uint64_t reallocs = 0;
    uint32_t largest_request = 0;
    uint64_t peak_live_blocks = 0;
    uint64_t heap_needed = 0;  // the least heap any allocator needs (heap_needs.h)
    // A threaded trace's: its thread count (0 for a trace that is not
    // threaded), the operations of each thread, and the frees made by another
    // thread than the one that allocated the block (or last reallocated it,
    // which hands the allocator's block to that thread).
    int32_t threads = 0;
    std::vector<uint64_t> thread_ops;
    uint64_t cross_thread_frees = 0;
};

struct trace_examination {
    trace_figures figures;
    // One line per kind of finding, "line L: ..." where one operation shows it
    // (the first; L is the operation's line in the conventional layout, as in
    // the driver's error reports).
    std::vector<std::string> findings;
    // What to say of a trace that does not fit the default heap, or "".
    std::string capacity;
};

// Figures and findings taken one operation at a time (as scan_trace hands
// them out), with memory bounded by the blocks live at once, whatever the
// ids: each live id holds a slot, and a freed slot serves the next block.
// Live ids and their slots: open addressing with linear probing, entries
// removed by shifting back the ones after them, so that neither a lookup
// nor an allocation happens per operation (the table only grows, with the
// most blocks live at once).
class live_slots {
public:
    // The slot of id, or -1 when it is not live.
    int64_t find(uint32_t id) const;
    void insert(uint32_t id, uint32_t slot);
    void erase(uint32_t id);
    size_t size() const { return count_; }

private:
    size_t home(uint32_t id) const { return (id * 0x9e3779b1u) & (keys_.size() - 1); }
    std::vector<uint64_t> keys_;  // id + 1, 0 for an empty entry
    std::vector<uint32_t> slots_;
    size_t count_ = 0;
};

class trace_examiner {
public:
    explicit trace_examiner(const trace_header &header);
    void take(const trace_op &op, unsigned thread = 0);
    trace_examination finish();

private:
    struct occurrences {
        uint64_t count = 0;
        int first_line = 0;
        uint32_t first_value = 0;
        void note(int line, uint32_t value);
    };
    trace_examination e_;
    live_slots slot_;              // per live id: its slot
    std::vector<uint32_t> size_;   // per slot: its block's size
    std::vector<uint16_t> owner_;  // per slot, threaded traces only: its block's thread
    std::vector<uint32_t> free_slots_;
    occurrences reused_, zero_, huge_;
    uint64_t live_bytes_ = 0, live_blocks_ = 0;
    int64_t index_ = 0;
    int line_base_ = 5;  // the line of the first operation in the conventional layout
    heap_needs needs_;
};

trace_examination examine_trace(const trace_record &trace);

}  // namespace tracetools
