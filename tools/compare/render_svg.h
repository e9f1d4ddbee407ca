// The charts: bar charts of throughput and utilization per trace set (the
// SVG file of --chart), and the plots of the heap over a trace, which the
// HTML report embeds as well.
#pragma once

#include <string>

#include "tools/compare/results.h"

namespace compare {

// Throughput and utilization of a set: one group per allocator (the totals)
// or one group per trace with a bar per allocator.
std::string throughput_chart(const set_result &set, bool per_trace);
std::string utilization_chart(const set_result &set, bool per_trace);

// Heap size and live requested bytes over one trace's operations (its first
// round's samples, which must be there).
// what names the upper line: the heap size (programs), or the footprint
// (baselines, through allocrun-malloc).
std::string heap_plot(const trace_result &t, const std::string &who, const std::string &what = "heap size");

}  // namespace compare
