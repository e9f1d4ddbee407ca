// Writing a trace in the conventional layout: the four header integers on
// lines of their own, then one operation a line ("a 0 512", "f 0"); a
// threaded trace with its "threads N" line first and each operation's thread
// before it ("1 f 0").  The
// tools only write traces this way; every program reads them with the
// driver's reader (trace/trace.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "trace/trace.h"

namespace tracetools {

// The header's first and fourth integers, which the driver stores but never reads.
constexpr int32_t header_1 = 0;
constexpr int32_t header_4 = 1;

// Largest size a trace carries: the driver keeps sizes as signed 32-bit
// numbers, and its correctness replay stops on one that is not positive.
constexpr uint32_t max_trace_size = 0x7fffffffu;
// Most operations a trace can hold: the reader's num_ops is a signed 32-bit number.
constexpr uint64_t max_trace_ops = 0x7fffffffu;

// The four header lines.
void write_header(FILE *out, uint32_t num_ids, uint32_t num_ops);
// One operation line.
void write_op(FILE *out, const trace_op &op);
// A threaded trace's first line, "threads N".
void write_threads_line(FILE *out, uint32_t threads);
// One operation line of a threaded trace, its thread first ("1 f 0").
void write_op(FILE *out, const trace_op &op, unsigned thread);

}  // namespace tracetools
