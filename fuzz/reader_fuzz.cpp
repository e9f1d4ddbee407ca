// Fuzz target: the trace reader.  Every input is parsed through the reader's
// seam; a refusal must come with a sensible fault record, an accepted trace
// must keep every promise the replays rely on.
#include "fuzz/fuzz_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    trace_record trace;
    if (!fuzz_parse(data, size, &trace)) return 0;
    check_accepted(trace);
    release_parsed(trace);
    return 0;
}
