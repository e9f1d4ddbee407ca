// Log-to-trace conversion: pointers become block ids (reused through a free
// list, so that num_ids stays the peak number of live blocks), calls become
// a, r, f operations of the thread that made them, and every block still
// live at the end is freed by the thread that last held it.  Each thread
// has a free list of its own, of the ids it freed, so that reusing an id
// never ties one thread's allocation to another thread's free: a threaded
// replay waits only where the program's threads handed a block over.
#include "tools/record/log_to_trace.h"

#include <algorithm>

namespace tracetools {

log_converter::slot_state &log_converter::slot(uint32_t index) {
    if (index >= slots_.size()) slots_.resize(index + 1);
    return slots_[index];
}

// The number of the slot's thread, given at its first operation.  Past
// max_threads, threads share the numbers: any numbering of the operations
// in their recorded order is still a valid trace.
uint32_t log_converter::thread_of(const slot_state &s) {
    auto [it, added] = thread_numbers_.try_emplace(s.tid, 0);
    if (added) it->second = threads_ < max_threads ? threads_++ : static_cast<uint32_t>(s.tid % max_threads);
    return it->second;
}

uint32_t log_converter::current() {
    slot_state &s = slots_[current_];
    if (s.number < 0) s.number = thread_of(s);
    return static_cast<uint32_t>(s.number);
}

bool log_converter::skip_call() { return calls_++ < options_.skip_calls; }

void log_converter::take(const log_record &r, uint32_t index) {
    if (full()) return;
    slot_state &s = slot(index);
    current_ = index;
    switch (r.kind) {
    case LOG_ALLOC:
        if (!skip_call()) allocate(r.ptr, r.size);
        break;
    case LOG_FREE:
        if (!skip_call()) release(r.ptr);
        break;
    case LOG_REALLOC_START: start_realloc(s, r.ptr); break;
    case LOG_REALLOC: end_realloc(s, r.size, r.ptr); break;
    case LOG_THREAD:
        s.tid = r.ptr;
        s.number = -1;
        break;
    case LOG_IMAGE:
        if (!first_image_) new_image();
        first_image_ = false;
        break;
    default:  // not a record this converter knows
        break;
    }
}

void log_converter::allocate(uint64_t ptr, uint64_t size) {
    bool stale = live_.count(ptr) != 0;
    bool accepted = accept(size);
    if (!room(stale + accepted)) return;
    forget(ptr);
    if (!accepted) return;
    uint32_t thread = current();
    uint32_t id = take_id(thread);
    live_.set(ptr, block{id, thread});
    emit(op_alloc, id, size, thread);
}

void log_converter::release(uint64_t ptr) {
    block *found = live_.find(ptr);
    if (!found) {
        ++counts_.dropped_unknown;
        return;
    }
    block b = *found;
    live_.erase(ptr);
    release_block(b, current());
}

void log_converter::release_block(const block &b, uint32_t thread) {
    give_back_id(b.id, thread);
    emit(op_free, b.id, 0, thread);
}

// The first record of a reallocation: from here on the old block may go
// back to the allocator, and another thread may be handed its address, so
// its block leaves the table of live pointers until the reallocation ends.
void log_converter::start_realloc(slot_state &s, uint64_t ptr) {
    pending &p = s.realloc;
    if (p.active && p.known)  // a reallocation that never ended: its block is still there
        restore(p.ptr, p.held);
    p = pending{};
    p.active = true;
    p.ptr = ptr;
    if (skip_call()) {
        p.skipped = true;
        return;
    }
    if (block *found = live_.find(ptr)) {
        p.known = true;
        p.held = *found;
        live_.erase(ptr);
        ++held_;
    }
}

void log_converter::end_realloc(slot_state &s, uint64_t size, uint64_t result) {
    pending p = s.realloc;
    s.realloc = pending{};
    if (!p.active) {  // realloc(NULL, n): one record only
        if (!skip_call()) reallocate(0, nullptr, size, result);
        return;
    }
    if (p.skipped) return;
    if (p.known) --held_;
    reallocate(p.ptr, p.known ? &p.held : nullptr, size, result);
}

// A reallocation of ptr (its block held, or nullptr when ptr was not in the
// trace) to size bytes, now at result.
void log_converter::reallocate(uint64_t ptr, const block *held, uint64_t size, uint64_t result) {
    if (ptr == 0) {  // realloc(NULL, n) is malloc(n)
        if (result != 0) allocate(result, size);
        else if (size == 0) ++counts_.dropped_zero;
        return;
    }
    if (size == 0) {  // realloc(p, 0) frees p
        if (held) release_block(*held, current());
        else ++counts_.dropped_unknown;
        ++counts_.dropped_zero;
        return;
    }
    if (result == 0) {  // failed: p is untouched
        if (held) restore(ptr, *held);
        return;
    }
    if (!held) {  // p was not in the trace: the result is a new block
        ++counts_.dropped_unknown;
        allocate(result, size);
        return;
    }
    if (size > options_.max_size) {  // the block leaves the trace
        ++counts_.dropped_large;
        release_block(*held, current());
        return;
    }
    if (!room(1 + (live_.count(result) != 0), 1)) {
        restore(ptr, *held);
        return;
    }
    forget(result);
    uint32_t thread = current();
    live_.set(result, block{held->id, thread});
    emit(op_realloc, held->id, size, thread);
}

// A held block back under its pointer (a reallocation that failed or did
// not fit).
void log_converter::restore(uint64_t ptr, const block &b) {
    if (live_.count(ptr) != 0) {  // cannot be: the pointer was never free
        release_block(b, current());
        return;
    }
    live_.set(ptr, b);
}

// The blocks live (and held by pending reallocations), as (id, thread) in id
// order; the pending reallocations are over.
std::vector<std::pair<uint32_t, uint32_t>> log_converter::live_blocks() {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    live_.for_each([&blocks](uint64_t, const block &b) { blocks.emplace_back(b.id, b.thread); });
    for (slot_state &s : slots_) {
        if (s.realloc.active && s.realloc.known) blocks.emplace_back(s.realloc.held.id, s.realloc.held.thread);
        s.realloc = pending{};
    }
    held_ = 0;
    live_.clear();
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// A new program image: the old one's blocks are gone with it, freed by the
// threads that held them.
void log_converter::new_image() {
    for (auto &[id, thread] : live_blocks()) {
        if (full()) break;
        give_back_id(id, thread);
        emit(op_free, id, 0, thread);
    }
}

void log_converter::finish() {
    std::vector<std::pair<uint32_t, uint32_t>> blocks = live_blocks();
    for (auto &[id, thread] : blocks) emit(op_free, id, 0, thread);
    counts_.final_frees = blocks.size();
}

// Whether n more operations (one of them maybe a new block) fit under
// max_ops, with room left for the frees of every live block, the held ones
// among them (a trace holds at most max_trace_ops); if not, the log ends
// here.  A lone free always fits while the converter is not full: it adds
// an operation and ends a block.  taken: held blocks that the operations
// put back among the live ones.
bool log_converter::room(uint64_t n, uint64_t taken) {
    if (ops_ + n > options_.max_ops || ops_ + n + live_.size() + held_ + taken > max_trace_ops) stopped_ = true;
    return !stopped_;
}

bool log_converter::accept(uint64_t size) {
    if (size == 0) {
        ++counts_.dropped_zero;
        return false;
    }
    if (size > options_.max_size) {
        ++counts_.dropped_large;
        return false;
    }
    return true;
}

// An allocation returned a pointer the trace still holds: its free was not
// seen (freed behind the library's back), so free it now.
void log_converter::forget(uint64_t ptr) {
    if (live_.count(ptr)) release(ptr);
}

uint32_t log_converter::take_id(uint32_t thread) {
    if (thread >= free_ids_.size() || free_ids_[thread].empty()) return next_id_++;
    uint32_t id = free_ids_[thread].back();
    free_ids_[thread].pop_back();
    return id;
}

void log_converter::give_back_id(uint32_t id, uint32_t thread) {
    if (thread >= free_ids_.size()) free_ids_.resize(thread + 1);
    free_ids_[thread].push_back(id);
}

void log_converter::emit(int32_t kind, uint32_t id, uint64_t size, uint32_t thread) {
    ++ops_;
    out_(trace_op{kind, id, static_cast<int32_t>(size)}, thread);
}

}  // namespace tracetools
