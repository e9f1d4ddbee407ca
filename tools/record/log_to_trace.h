// Turns the recorded log of one process into a well-formed, balanced trace,
// one record at a time, in the log's global order: the operations go to a
// sink as they are made, each with the number of the thread that made it,
// and what the converter keeps is bounded by the blocks live at once (and
// the threads).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "tools/gen/trace_writer.h"
#include "tools/record/pointer_table.h"
#include "tools/record/record_log.h"

namespace tracetools {

struct convert_options {
    uint64_t skip_calls = 0;             // leading calls left out (blocks they made stay unknown)
    uint64_t max_ops = max_trace_ops;    // operations taken from the log
    uint64_t max_size = max_trace_size;  // larger requests are dropped
};

struct convert_counts {
    uint64_t dropped_zero = 0;     // zero-size requests
    uint64_t dropped_large = 0;    // requests above max_size
    uint64_t dropped_unknown = 0;  // frees and reallocations of pointers not in the trace
    uint64_t final_frees = 0;      // frees appended for blocks still live at the end
};

class log_converter {
public:
    // The operation and its thread (threads numbered from 0 in the order of
    // their first operation).
    using sink = std::function<void(const trace_op &, uint32_t thread)>;
    // Most threads a trace names: threads past it share the numbers.
    static constexpr uint32_t max_threads = 65535;

    log_converter(const convert_options &options, sink out) : options_(options), out_(std::move(out)) {}

    // The next record of the log in the global order, from the log's slot
    // slot (the records of one slot are those of the threads that held it,
    // one after the other).
    void take(const log_record &r, uint32_t slot = 0);
    // A record that comes soon: its pointer's place in the table is fetched
    // ahead (the table is far larger than the cache).
    void prefetch(const log_record &r) const { live_.prefetch(r.ptr); }
    // True once max_ops operations are out (or the trace cannot grow any
    // more): records after that change nothing.
    bool full() const { return stopped_ || ops_ >= options_.max_ops; }
    // Frees every block still live, in id order.  The trace is then complete.
    void finish();

    uint64_t ops() const { return ops_; }
    uint32_t ids() const { return next_id_ == 0 ? 1 : next_id_; }  // num_ids (1 for an empty trace)
    uint32_t threads() const { return threads_; }                  // threads that made operations
    const convert_counts &counts() const { return counts_; }

private:
    struct block {
        uint32_t id;
        uint32_t thread;  // the thread that allocated or last reallocated it
    };
    // A reallocation between its two records.
    struct pending {
        bool active = false;
        bool skipped = false;  // a call of --skip-calls
        bool known = false;    // the old pointer was in the trace: its block is held here
        uint64_t ptr = 0;
        block held{};
    };
    struct slot_state {
        uint64_t tid = 0;     // the thread that holds the slot now
        int64_t number = -1;  // its number in the trace, once it has one
        pending realloc;
    };

    slot_state &slot(uint32_t index);
    uint32_t thread_of(const slot_state &s);
    uint32_t current();
    bool skip_call();
    void allocate(uint64_t ptr, uint64_t size);
    void release(uint64_t ptr);
    void release_block(const block &b, uint32_t thread);
    void start_realloc(slot_state &s, uint64_t ptr);
    void end_realloc(slot_state &s, uint64_t size, uint64_t result);
    void reallocate(uint64_t ptr, const block *held, uint64_t size, uint64_t result);
    void restore(uint64_t ptr, const block &b);
    void new_image();
    bool room(uint64_t n, uint64_t taken = 0);
    bool accept(uint64_t size);
    void forget(uint64_t ptr);
    uint32_t take_id(uint32_t thread);
    void give_back_id(uint32_t id, uint32_t thread);
    void emit(int32_t kind, uint32_t id, uint64_t size, uint32_t thread);
    std::vector<std::pair<uint32_t, uint32_t>> live_blocks();

    const convert_options options_;
    sink out_;
    convert_counts counts_;
    pointer_table<block> live_;
    std::vector<slot_state> slots_;
    std::unordered_map<uint64_t, uint32_t> thread_numbers_;  // thread id -> number
    uint32_t threads_ = 0;
    uint32_t current_ = 0;                         // the slot of the record being taken
    uint64_t held_ = 0;                            // blocks held by pending reallocations
    std::vector<std::vector<uint32_t>> free_ids_;  // per thread: the ids it freed
    uint32_t next_id_ = 0;
    uint64_t ops_ = 0;
    uint64_t calls_ = 0;
    bool first_image_ = true;
    bool stopped_ = false;
};

}  // namespace tracetools
