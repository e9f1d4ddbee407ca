// The eleven default traces, in the order the programs replay them: the
// files of the default trace directory (tracedir) that a run without -f
// reads, and that allocrun-compare takes for the set "default".
#pragma once

#include <iterator>

inline constexpr const char *default_tracefiles[] = {
    "amptjp-bal.rep",  "cccp-bal.rep",   "cp-decl-bal.rep", "expr-bal.rep",    "coalescing-bal.rep", "random-bal.rep",
    "random2-bal.rep", "binary-bal.rep", "binary2-bal.rep", "realloc-bal.rep", "realloc2-bal.rep",
};
inline constexpr int default_trace_count = static_cast<int>(std::size(default_tracefiles));
