// The workload kinds of allocrun-gen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gen/trace_writer.h"

namespace tracetools {

struct workload_options {
  std::string kind;           // one of workload_kinds()
  uint64_t ops = 2000;        // exact operation count of the trace (at least 2)
  uint32_t min_size = 1;
  uint32_t max_size = 4096;
  uint32_t max_live = 100;    // most blocks live at once (the rounds' width)
  uint64_t seed = 1;
};

const std::vector<std::string>& workload_kinds();

struct workload {
  uint32_t ids = 0;  // num_ids: one more than the largest id
  std::vector<trace_op> ops;
};

// A well-formed, balanced trace of exactly options.ops operations.
workload generate_workload(const workload_options& options);

}  // namespace tracetools
