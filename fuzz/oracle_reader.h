// The trace reader's former parser, kept as the oracle of parse_trace.
#pragma once

#include <cstddef>
#include <cstdio>

#include "trace/trace.h"

// As parse_trace (trace/trace.h), reading the file one character at a time.
bool oracle_parse_trace(FILE *file, trace_record *trace, trace_fault *fault, size_t count_limit);
