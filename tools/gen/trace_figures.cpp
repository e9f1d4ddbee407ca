// Figures and findings of a trace, in one pass over its operations.
#include "tools/gen/trace_figures.h"

#include <algorithm>
#include <cstdio>

#include "tools/gen/heap_needs.h"
#include "tools/gen/trace_writer.h"

namespace tracetools {

namespace {

// A finding that may show at many operations: counted, reported at the first.
struct occurrences {
  uint64_t count = 0;
  int first_line = 0;
  uint32_t first_value = 0;
  void note(int64_t op_index, uint32_t value) {
    if (count++ == 0) {
      first_line = static_cast<int>(op_index + 5);
      first_value = value;
    }
  }
};

template <class... Args>
std::string format(const char* fmt, Args... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

trace_examination examine_trace(const trace_record& trace) {
  trace_examination e;
  trace_figures& f = e.figures;
  f.ops = static_cast<uint64_t>(trace.num_ops);
  f.ids = static_cast<uint32_t>(trace.num_ids);
  std::vector<uint8_t> live(f.ids, 0);
  std::vector<uint32_t> size(f.ids, 0);
  occurrences reused, zero, huge;
  uint64_t live_bytes = 0, live_blocks = 0;
  heap_needs needs;
  for (int64_t k = 0; k < trace.num_ops; ++k) {
    const trace_op& op = trace.ops[k];
    needs.take(op);
    uint32_t s = static_cast<uint32_t>(op.size);
    if (op.kind != op_free) {
      if (s == 0)
        zero.note(k, s);
      else if (s > max_trace_size)
        huge.note(k, s);
      f.largest_request = std::max(f.largest_request, s);
    }
    switch (op.kind) {
      case op_alloc:
        // The driver keeps the earlier block of a live id allocated for good:
        // its bytes stay in the live count, as they do in the driver's.
        if (live[op.id])
          reused.note(k, op.id);
        live[op.id] = 1;
        live_bytes += s;
        ++live_blocks;
        break;
      case op_realloc:
        ++f.reallocs;
        live_bytes = live_bytes - size[op.id] + s;
        break;
      case op_free:
        live_bytes -= size[op.id];
        live[op.id] = 0;
        --live_blocks;
        break;
    }
    if (op.kind != op_free)
      size[op.id] = s;
    f.peak_live_bytes = std::max(f.peak_live_bytes, live_bytes);
    f.peak_live_blocks = std::max(f.peak_live_blocks, live_blocks);
  }

  auto many = [](uint64_t n, const char* one, const char* more) {
    return format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : more);
  };
  if (reused.count)
    e.findings.push_back(format("line %d: allocates id %u, which is still live (%s); the earlier block is never freed",
                                reused.first_line, reused.first_value,
                                many(reused.count, "such allocation", "such allocations").c_str()));
  if (zero.count)
    e.findings.push_back(format("line %d: a request of 0 bytes (%s); the driver's correctness replay stops on it",
                                zero.first_line, many(zero.count, "such request", "such requests").c_str()));
  if (huge.count)
    e.findings.push_back(format("line %d: a request of %u bytes, above %u (%s); the driver's correctness replay "
                                "stops on it",
                                huge.first_line, huge.first_value, max_trace_size,
                                many(huge.count, "such request", "such requests").c_str()));
  f.heap_needed = needs.peak();
  e.capacity = capacity_note(f.heap_needed);
  uint64_t unfreed = static_cast<uint64_t>(std::count(live.begin(), live.end(), uint8_t{1}));
  if (unfreed)
    e.findings.push_back(format("not balanced: %s live at the end", many(unfreed, "block", "blocks").c_str()));
  return e;
}

}  // namespace tracetools
