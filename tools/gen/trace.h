// A trace as the trace tools make and check it: the operations in order, the
// text form (four header lines, one operation per line), the well-formedness
// check and the numbers of the traces table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tracetools {

struct trace_op {
  char kind;      // 'a' allocate, 'f' free, 'r' reallocate
  uint32_t id;
  uint32_t size;  // unused for 'f'
};

struct trace {
  std::vector<trace_op> ops;
};

// The header's first and fourth integers, which the driver stores but never reads.
constexpr int header_1 = 0;
constexpr int header_4 = 1;

// Largest size a trace carries: the driver keeps sizes as signed 32-bit numbers.
constexpr uint32_t max_trace_size = 0x7fffffffu;

// num_ids of the text form: one more than the largest id (1 for an empty trace).
uint32_t count_ids(const trace& t);

// The conventional text form.
std::string format_trace(const trace& t);

// Parses the text form; returns false with a message in error.
bool parse_trace(const std::string& text, trace& t, uint32_t& num_ids, std::string& error);

// A well-formed, balanced trace: every id is allocated before it is freed or
// reallocated, only live ids are freed or reallocated, no size is 0 or above
// max_trace_size, the largest id is allocated, num_ids matches, and nothing
// is live at the end.  Returns "" or the first fault, with its file line.
std::string check_trace(const trace& t, uint32_t num_ids);

struct trace_numbers {
  uint64_t ops = 0;
  uint32_t ids = 0;
  uint64_t peak_live_bytes = 0;
  uint64_t reallocs = 0;
  uint32_t largest_request = 0;
  uint64_t peak_live_blocks = 0;
};

trace_numbers measure_trace(const trace& t);

}  // namespace tracetools
