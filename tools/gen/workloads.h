// The workload kinds of allocrun-gen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/gen/trace_writer.h"

namespace tracetools {

struct workload_options {
    std::string kind;     // one of workload_kinds()
    uint64_t ops = 2000;  // exact operation count of the trace (2 to max_trace_ops)
    uint32_t min_size = 1;
    uint32_t max_size = 4096;
    uint32_t max_live = 100;  // most blocks live at once (the rounds' width)
    uint64_t seed = 1;
    uint32_t threads = 4;  // the threads of a threaded kind (2 to max_gen_threads)
};

// The most threads a threaded kind makes.
constexpr uint32_t max_gen_threads = 256;

const std::vector<std::string> &workload_kinds();
// Whether kind makes a threaded trace (its operations on several threads).
bool threaded_kind(const std::string &kind);

using op_sink = std::function<void(const trace_op &)>;
// An operation and its thread, numbered in the order of the threads' first
// operations (the first operation is on thread 0).
using threaded_op_sink = std::function<void(const trace_op &, unsigned thread)>;

// Makes a well-formed, balanced trace of exactly options.ops operations,
// handing each operation to out as it is made (nothing of the trace is
// kept), and returns its num_ids (one more than the largest id).  The same
// options give the same operations every time, so a writer runs it twice:
// once for the header's num_ids, once for the operations.
uint32_t generate_workload(const workload_options &options, const op_sink &out);
// The same with each operation's thread (0 throughout for a kind that is not
// threaded); *threads_seen, where given, is set to the number of threads the
// trace names.
uint32_t generate_workload(const workload_options &options, const threaded_op_sink &out, uint32_t *threads_seen);

}  // namespace tracetools
