// Log-to-trace conversion: pointers become block ids (reused through a free
// list, so that num_ids stays the peak number of live blocks), calls become
// a, r, f operations, and every block still live at the end is freed.
#include "tools/record/log_to_trace.h"

#include <algorithm>

namespace tracetools {

void log_converter::take(const log_record& r) {
  if (full())
    return;
  if (r.kind != LOG_IMAGE && calls_++ < options_.skip_calls)
    return;
  switch (r.kind) {
    case LOG_ALLOC:
      allocate(r.result, r.size);
      break;
    case LOG_FREE:
      release(r.ptr);
      break;
    case LOG_REALLOC:
      reallocate(r.ptr, r.size, r.result);
      break;
    case LOG_IMAGE:
      if (!first_image_)
        new_image();
      first_image_ = false;
      break;
    default:  // a torn last record of a killed program
      break;
  }
}

void log_converter::allocate(uint64_t ptr, uint64_t size) {
  bool stale = live_.count(ptr) != 0;
  bool accepted = accept(size);
  if (!room(stale + accepted))
    return;
  forget(ptr);
  if (!accepted)
    return;
  uint32_t id = take_id();
  live_[ptr] = id;
  emit(op_alloc, id, size);
}

void log_converter::release(uint64_t ptr) {
  auto it = live_.find(ptr);
  if (it == live_.end()) {
    ++counts_.dropped_unknown;
    return;
  }
  uint32_t id = it->second;
  live_.erase(it);
  free_ids_.push_back(id);
  emit(op_free, id, 0);
}

void log_converter::reallocate(uint64_t ptr, uint64_t size, uint64_t result) {
  if (ptr == 0) {  // realloc(NULL, n) is malloc(n)
    if (result != 0)
      allocate(result, size);
    else if (size == 0)
      ++counts_.dropped_zero;
    return;
  }
  if (size == 0) {  // realloc(p, 0) frees p
    release(ptr);
    ++counts_.dropped_zero;
    return;
  }
  if (result == 0)  // failed: p is untouched
    return;
  auto it = live_.find(ptr);
  if (it == live_.end()) {  // p was not in the trace: the result is a new block
    ++counts_.dropped_unknown;
    allocate(result, size);
    return;
  }
  if (size > options_.max_size) {  // the block leaves the trace
    ++counts_.dropped_large;
    release(ptr);
    return;
  }
  if (!room(1 + (result != ptr && live_.count(result) != 0)))
    return;
  uint32_t id = it->second;
  live_.erase(it);
  forget(result);
  live_[result] = id;
  emit(op_realloc, id, size);
}

// A new program image: the old one's blocks are gone with it.
void log_converter::new_image() {
  std::vector<std::pair<uint32_t, uint64_t>> blocks;
  for (auto& [ptr, id] : live_)
    blocks.emplace_back(id, ptr);
  std::sort(blocks.begin(), blocks.end());
  for (auto& [id, ptr] : blocks)
    if (!full())
      release(ptr);
}

void log_converter::finish() {
  std::vector<uint32_t> ids;
  for (auto& [ptr, id] : live_)
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint32_t id : ids)
    emit(op_free, id, 0);
  counts_.final_frees = ids.size();
  live_.clear();
}

// Whether n more operations (one of them maybe a new block) fit under
// max_ops, with room left for the frees of every live block (a trace holds at
// most max_trace_ops); if not, the log ends here.  A lone free always fits
// while the converter is not full: it adds an operation and ends a block.
bool log_converter::room(uint64_t n) {
  if (ops_ + n > options_.max_ops || ops_ + n + live_.size() > max_trace_ops)
    stopped_ = true;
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
  if (live_.count(ptr))
    release(ptr);
}

uint32_t log_converter::take_id() {
  if (free_ids_.empty())
    return next_id_++;
  uint32_t id = free_ids_.back();
  free_ids_.pop_back();
  return id;
}

void log_converter::emit(int32_t kind, uint32_t id, uint64_t size) {
  ++ops_;
  out_(trace_op{kind, id, static_cast<int32_t>(size)});
}

}  // namespace tracetools
