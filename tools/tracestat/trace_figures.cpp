// Figures and findings of a trace, in one pass over its operations.
#include "tools/tracestat/trace_figures.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/tracestat/heap_needs.h"
#include "tools/gen/trace_writer.h"

namespace tracetools {

namespace {

template <class... Args>
std::string format(const char *fmt, Args... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

int64_t live_slots::find(uint32_t id) const {
    if (keys_.empty()) return -1;
    for (size_t at = home(id);; at = (at + 1) & (keys_.size() - 1)) {
        if (keys_[at] == 0) return -1;
        if (keys_[at] == uint64_t{id} + 1) return slots_[at];
    }
}

void live_slots::insert(uint32_t id, uint32_t slot) {
    if (2 * (count_ + 1) > keys_.size()) {
        std::vector<uint64_t> keys = std::move(keys_);
        std::vector<uint32_t> slots = std::move(slots_);
        keys_.assign(keys.empty() ? 64 : 2 * keys.size(), 0);
        slots_.assign(keys_.size(), 0);
        count_ = 0;
        for (size_t k = 0; k < keys.size(); ++k)
            if (keys[k] != 0) insert(static_cast<uint32_t>(keys[k] - 1), slots[k]);
    }
    size_t at = home(id);
    while (keys_[at] != 0) at = (at + 1) & (keys_.size() - 1);
    keys_[at] = uint64_t{id} + 1;
    slots_[at] = slot;
    ++count_;
}

void live_slots::erase(uint32_t id) {
    size_t mask = keys_.size() - 1;
    size_t at = home(id);
    while (keys_[at] != uint64_t{id} + 1) at = (at + 1) & mask;
    // Entries after the hole that would no longer be found move back into it.
    for (size_t next = (at + 1) & mask; keys_[next] != 0; next = (next + 1) & mask) {
        size_t want = home(static_cast<uint32_t>(keys_[next] - 1));
        if (((next - want) & mask) >= ((next - at) & mask)) {
            keys_[at] = keys_[next];
            slots_[at] = slots_[next];
            at = next;
        }
    }
    keys_[at] = 0;
    --count_;
}

// A finding that may show at many operations: counted, reported at the first.
void trace_examiner::occurrences::note(int line, uint32_t value) {
    if (count++ == 0) {
        first_line = line;
        first_value = value;
    }
}

trace_examiner::trace_examiner(const trace_header &header) {
    e_.figures.ops = static_cast<uint64_t>(header.num_ops);
    e_.figures.ids = static_cast<uint32_t>(header.num_ids);
    if (header.num_threads > 0) {
        e_.figures.threads = header.num_threads;
        e_.figures.thread_ops.assign(static_cast<size_t>(header.num_threads), 0);
        line_base_ = 6;  // after the "threads" line
    }
}

void trace_examiner::take(const trace_op &op, unsigned thread) {
    trace_figures &f = e_.figures;
    int line = static_cast<int>(index_++ + line_base_);
    bool threaded = f.threads > 0;
    if (threaded) ++f.thread_ops[thread];
    // The id's slot: the least heap is counted over slots, which stand for the
    // live ids one for one, so its tables too follow the live blocks.
    int64_t found = slot_.find(op.id);
    bool live = found >= 0;
    uint32_t slot;
    if (live) {
        slot = static_cast<uint32_t>(found);
    } else {
        // Only an allocation names an id that is not live (the reader refuses a
        // free or reallocation of one).
        if (free_slots_.empty()) {
            slot = static_cast<uint32_t>(size_.size());
            size_.push_back(0);
            if (threaded) owner_.push_back(0);
        } else {
            slot = free_slots_.back();
            free_slots_.pop_back();
        }
        slot_.insert(op.id, slot);
    }
    needs_.take({op.kind, slot, op.size});
    uint32_t s = static_cast<uint32_t>(op.size);
    if (op.kind != op_free) {
        if (s == 0) zero_.note(line, s);
        else if (s > max_trace_size) huge_.note(line, s);
        f.largest_request = std::max(f.largest_request, s);
    }
    switch (op.kind) {
    case op_alloc:
        // The driver keeps the earlier block of a live id allocated for good:
        // its bytes stay in the live count, as they do in the driver's.
        if (live) reused_.note(line, op.id);
        live_bytes_ += s;
        ++live_blocks_;
        break;
    case op_realloc:
        ++f.reallocs;
        live_bytes_ = live_bytes_ - size_[slot] + s;
        break;
    case op_free:
        if (threaded && owner_[slot] != thread) ++f.cross_thread_frees;
        live_bytes_ -= size_[slot];
        size_[slot] = 0;
        slot_.erase(op.id);
        free_slots_.push_back(slot);
        --live_blocks_;
        break;
    }
    if (op.kind != op_free) {
        size_[slot] = s;
        if (threaded) owner_[slot] = static_cast<uint16_t>(thread);
    }
    f.peak_live_bytes = std::max(f.peak_live_bytes, live_bytes_);
    f.peak_live_blocks = std::max(f.peak_live_blocks, live_blocks_);
}

trace_examination trace_examiner::finish() {
    trace_examination &e = e_;
    trace_figures &f = e.figures;
    auto many = [](uint64_t n, const char *one, const char *more) {
        return format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : more);
    };
    if (reused_.count)
        e.findings.push_back(
            format("line %d: allocates id %u, which is still live (%s); the earlier block is never freed",
                   reused_.first_line, reused_.first_value,
                   many(reused_.count, "such allocation", "such allocations").c_str()));
    if (zero_.count)
        e.findings.push_back(format("line %d: a request of 0 bytes (%s); the driver's correctness replay stops on it",
                                    zero_.first_line, many(zero_.count, "such request", "such requests").c_str()));
    if (huge_.count)
        e.findings.push_back(
            format("line %d: a request of %u bytes, above %u (%s); the driver's correctness replay "
                   "stops on it",
                   huge_.first_line, huge_.first_value, max_trace_size,
                   many(huge_.count, "such request", "such requests").c_str()));
    f.heap_needed = needs_.peak();
    e.capacity = capacity_note(f.heap_needed);
    uint64_t unfreed = slot_.size();
    if (unfreed)
        e.findings.push_back(format("not balanced: %s live at the end", many(unfreed, "block", "blocks").c_str()));
    return std::move(e);
}

trace_examination examine_trace(const trace_record &trace) {
    trace_examiner examiner({trace.header_1, trace.num_ids, trace.num_ops, trace.header_4, trace.num_threads});
    for (int64_t k = 0; k < trace.num_ops; ++k) examiner.take(trace.ops[k], trace_thread(&trace, k));
    return examiner.finish();
}

}  // namespace tracetools
