// What allocrun-tracestat tells about a trace the driver's reader accepted:
// the figures of the traces table, and findings, the properties the driver
// does not require but that make a trace a poor or unusable benchmark (blocks
// never freed, an id allocated again while live, sizes the correctness
// replay stops on).  Whether a trace is valid at all is the reader's answer
// alone (parse_trace).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace.h"

namespace tracetools {

struct trace_figures {
  uint64_t ops = 0;
  uint32_t ids = 0;
  uint64_t peak_live_bytes = 0;  // counted as the driver's utilization replay counts them
  uint64_t reallocs = 0;
  uint32_t largest_request = 0;
  uint64_t peak_live_blocks = 0;
  uint64_t heap_needed = 0;  // the least heap any allocator needs (heap_needs.h)
};

struct trace_examination {
  trace_figures figures;
  // One line per kind of finding, "line L: ..." where one operation shows it
  // (the first; L is the operation's line in the conventional layout, as in
  // the driver's error reports).
  std::vector<std::string> findings;
  // What to say of a trace that does not fit the default heap, or "".
  std::string capacity;
};

trace_examination examine_trace(const trace_record& trace);

}  // namespace tracetools
