// Log-to-trace conversion: pointers become block ids (reused through a free
// list, so that num_ids stays the peak number of live blocks), calls become
// a, r, f operations, and every block still live at the end is freed.
#include "tools/record/log_to_trace.h"

#include <algorithm>
#include <unordered_map>

namespace tracetools {

namespace {

class converter {
 public:
  converter(const convert_options& options, convert_counts& counts)
      : options_(options), counts_(counts) {}

  bool full() const { return stopped_ || out_.ops.size() >= options_.max_ops; }

  void allocate(uint64_t ptr, uint64_t size) {
    bool stale = live_.count(ptr) != 0;
    bool accepted = accept(size);
    if (!room(stale + accepted))
      return;
    forget(ptr);
    if (!accepted)
      return;
    uint32_t id = take_id();
    live_[ptr] = id;
    emit('a', id, size);
  }

  void release(uint64_t ptr) {
    auto it = live_.find(ptr);
    if (it == live_.end()) {
      ++counts_.dropped_unknown;
      return;
    }
    uint32_t id = it->second;
    live_.erase(it);
    give_id(id);
    emit('f', id, 0);
  }

  void reallocate(uint64_t ptr, uint64_t size, uint64_t result) {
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
    emit('r', id, size);
  }

  // A new program image: the old one's blocks are gone with it.
  void new_image() {
    std::vector<uint64_t> ptrs;
    for (auto& [ptr, id] : live_)
      ptrs.push_back(ptr);
    std::sort(ptrs.begin(), ptrs.end(), [this](uint64_t a, uint64_t b) { return live_[a] < live_[b]; });
    for (uint64_t ptr : ptrs)
      if (!full())
        release(ptr);
  }

  trace finish() {
    std::vector<uint32_t> ids;
    for (auto& [ptr, id] : live_)
      ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids)
      out_.ops.push_back({'f', id, 0});
    counts_.final_frees = ids.size();
    live_.clear();
    return std::move(out_);
  }

 private:
  // Whether n more operations fit under max_ops; if not, the log ends here.
  bool room(uint64_t n) {
    if (out_.ops.size() + n > options_.max_ops)
      stopped_ = true;
    return !stopped_;
  }

  bool accept(uint64_t size) {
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
  void forget(uint64_t ptr) {
    if (live_.count(ptr))
      release(ptr);
  }

  uint32_t take_id() {
    if (free_ids_.empty())
      return next_id_++;
    uint32_t id = free_ids_.back();
    free_ids_.pop_back();
    return id;
  }

  void give_id(uint32_t id) { free_ids_.push_back(id); }

  void emit(char kind, uint32_t id, uint64_t size) {
    out_.ops.push_back({kind, id, static_cast<uint32_t>(size)});
  }

  const convert_options& options_;
  convert_counts& counts_;
  std::unordered_map<uint64_t, uint32_t> live_;
  std::vector<uint32_t> free_ids_;
  uint32_t next_id_ = 0;
  bool stopped_ = false;
  trace out_;
};

}  // namespace

trace log_to_trace(const std::vector<log_record>& log, const convert_options& options,
                   convert_counts& counts) {
  converter c(options, counts);
  bool first_image = true;
  uint64_t calls = 0;
  for (const log_record& r : log) {
    if (c.full())
      break;
    if (r.kind != LOG_IMAGE && calls++ < options.skip_calls)
      continue;
    switch (r.kind) {
      case LOG_ALLOC:
        c.allocate(r.result, r.size);
        break;
      case LOG_FREE:
        c.release(r.ptr);
        break;
      case LOG_REALLOC:
        c.reallocate(r.ptr, r.size, r.result);
        break;
      case LOG_IMAGE:
        if (!first_image)
          c.new_image();
        first_image = false;
        break;
      default:  // a torn last record of a killed program
        break;
    }
  }
  return c.finish();
}

}  // namespace tracetools
