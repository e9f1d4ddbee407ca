// Figures and findings of a trace, in one pass over its operations.
#include "tools/gen/trace_figures.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/gen/heap_needs.h"
#include "tools/gen/trace_writer.h"

namespace tracetools {

namespace {

template <class... Args>
std::string format(const char* fmt, Args... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

// A finding that may show at many operations: counted, reported at the first.
void trace_examiner::occurrences::note(int64_t op_index, uint32_t value) {
  if (count++ == 0) {
    first_line = static_cast<int>(op_index + 5);
    first_value = value;
  }
}

trace_examiner::trace_examiner(const trace_header& header) {
  e_.figures.ops = static_cast<uint64_t>(header.num_ops);
  e_.figures.ids = static_cast<uint32_t>(header.num_ids);
}

void trace_examiner::take(const trace_op& op) {
  trace_figures& f = e_.figures;
  int64_t k = index_++;
  needs_.take(op);
  // The per-id tables grow with the ids the operations name, not with the
  // header's num_ids, which a hostile file may set to billions.
  if (op.id >= live_.size()) {
    size_t n = std::max<size_t>(size_t{op.id} + 1, live_.size() * 2);
    live_.resize(n, 0);
    size_.resize(n, 0);
  }
  uint32_t s = static_cast<uint32_t>(op.size);
  if (op.kind != op_free) {
    if (s == 0)
      zero_.note(k, s);
    else if (s > max_trace_size)
      huge_.note(k, s);
    f.largest_request = std::max(f.largest_request, s);
  }
  switch (op.kind) {
    case op_alloc:
      // The driver keeps the earlier block of a live id allocated for good:
      // its bytes stay in the live count, as they do in the driver's.
      if (live_[op.id])
        reused_.note(k, op.id);
      live_[op.id] = 1;
      live_bytes_ += s;
      ++live_blocks_;
      break;
    case op_realloc:
      ++f.reallocs;
      live_bytes_ = live_bytes_ - size_[op.id] + s;
      break;
    case op_free:
      live_bytes_ -= size_[op.id];
      live_[op.id] = 0;
      --live_blocks_;
      break;
  }
  if (op.kind != op_free)
    size_[op.id] = s;
  f.peak_live_bytes = std::max(f.peak_live_bytes, live_bytes_);
  f.peak_live_blocks = std::max(f.peak_live_blocks, live_blocks_);
}

trace_examination trace_examiner::finish() {
  trace_examination& e = e_;
  trace_figures& f = e.figures;
  auto many = [](uint64_t n, const char* one, const char* more) {
    return format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : more);
  };
  if (reused_.count)
    e.findings.push_back(format("line %d: allocates id %u, which is still live (%s); the earlier block is never freed",
                                reused_.first_line, reused_.first_value,
                                many(reused_.count, "such allocation", "such allocations").c_str()));
  if (zero_.count)
    e.findings.push_back(format("line %d: a request of 0 bytes (%s); the driver's correctness replay stops on it",
                                zero_.first_line, many(zero_.count, "such request", "such requests").c_str()));
  if (huge_.count)
    e.findings.push_back(format("line %d: a request of %u bytes, above %u (%s); the driver's correctness replay "
                                "stops on it",
                                huge_.first_line, huge_.first_value, max_trace_size,
                                many(huge_.count, "such request", "such requests").c_str()));
  f.heap_needed = needs_.peak();
  e.capacity = capacity_note(f.heap_needed);
  uint64_t unfreed = static_cast<uint64_t>(std::count(live_.begin(), live_.end(), uint8_t{1}));
  if (unfreed)
    e.findings.push_back(format("not balanced: %s live at the end", many(unfreed, "block", "blocks").c_str()));
  return std::move(e);
}

trace_examination examine_trace(const trace_record& trace) {
  trace_examiner examiner({trace.header_1, trace.num_ids, trace.num_ops, trace.header_4});
  for (int64_t k = 0; k < trace.num_ops; ++k)
    examiner.take(trace.ops[k]);
  return examiner.finish();
}

}  // namespace tracetools
