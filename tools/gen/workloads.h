// The workload kinds of allocrun-gen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/gen/trace_writer.h"

namespace tracetools {

struct workload_options {
  std::string kind;           // one of workload_kinds()
  uint64_t ops = 2000;        // exact operation count of the trace (2 to max_trace_ops)
  uint32_t min_size = 1;
  uint32_t max_size = 4096;
  uint32_t max_live = 100;    // most blocks live at once (the rounds' width)
  uint64_t seed = 1;
};

const std::vector<std::string>& workload_kinds();

using op_sink = std::function<void(const trace_op&)>;

// Makes a well-formed, balanced trace of exactly options.ops operations,
// handing each operation to out as it is made (nothing of the trace is
// kept), and returns its num_ids (one more than the largest id).  The same
// options give the same operations every time, so a writer runs it twice:
// once for the header's num_ids, once for the operations.
uint32_t generate_workload(const workload_options& options, const op_sink& out);

}  // namespace tracetools
