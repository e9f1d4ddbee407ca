// Turns the recorded log of one process into a well-formed, balanced trace,
// one record at a time: the operations go to a sink as they are made, and
// what the converter keeps is bounded by the blocks live at once.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "tools/gen/trace_writer.h"
#include "tools/record/record_log.h"

namespace tracetools {

struct convert_options {
  uint64_t skip_calls = 0;               // leading calls left out (blocks they made stay unknown)
  uint64_t max_ops = max_trace_ops;      // operations taken from the log
  uint64_t max_size = max_trace_size;    // larger requests are dropped
};

struct convert_counts {
  uint64_t dropped_zero = 0;     // zero-size requests
  uint64_t dropped_large = 0;    // requests above max_size
  uint64_t dropped_unknown = 0;  // frees and reallocations of pointers not in the trace
  uint64_t final_frees = 0;      // frees appended for blocks still live at the end
};

class log_converter {
 public:
  using sink = std::function<void(const trace_op&)>;

  log_converter(const convert_options& options, sink out) : options_(options), out_(std::move(out)) {}

  // The next record of the log.
  void take(const log_record& r);
  // True once max_ops operations are out (or the trace cannot grow any
  // more): records after that change nothing.
  bool full() const { return stopped_ || ops_ >= options_.max_ops; }
  // Frees every block still live, in id order.  The trace is then complete.
  void finish();

  uint64_t ops() const { return ops_; }
  uint32_t ids() const { return next_id_ == 0 ? 1 : next_id_; }  // num_ids (1 for an empty trace)
  const convert_counts& counts() const { return counts_; }

 private:
  void allocate(uint64_t ptr, uint64_t size);
  void release(uint64_t ptr);
  void reallocate(uint64_t ptr, uint64_t size, uint64_t result);
  void new_image();
  bool room(uint64_t n);
  bool accept(uint64_t size);
  void forget(uint64_t ptr);
  uint32_t take_id();
  void emit(int32_t kind, uint32_t id, uint64_t size);

  const convert_options options_;
  sink out_;
  convert_counts counts_;
  std::unordered_map<uint64_t, uint32_t> live_;
  std::vector<uint32_t> free_ids_;
  uint32_t next_id_ = 0;
  uint64_t ops_ = 0;
  uint64_t calls_ = 0;
  bool first_image_ = true;
  bool stopped_ = false;
};

}  // namespace tracetools
