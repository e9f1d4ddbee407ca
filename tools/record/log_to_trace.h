// Turns the recorded log of one process into a well-formed, balanced trace.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gen/trace.h"
#include "tools/record/record_log.h"

namespace tracetools {

struct convert_options {
  uint64_t skip_calls = 0;               // leading calls left out (blocks they made stay unknown)
  uint64_t max_ops = UINT64_MAX;         // operations taken from the log
  uint64_t max_size = max_trace_size;    // larger requests are dropped
};

struct convert_counts {
  uint64_t dropped_zero = 0;     // zero-size requests
  uint64_t dropped_large = 0;    // requests above max_size
  uint64_t dropped_unknown = 0;  // frees and reallocations of pointers not in the trace
  uint64_t final_frees = 0;      // frees appended for blocks still live at the end
};

trace log_to_trace(const std::vector<log_record>& log, const convert_options& options,
                   convert_counts& counts);

}  // namespace tracetools
