// How much simulated heap a trace needs at the least: the peak, over the
// trace, of its live payloads each rounded up to 8 bytes (payloads are 8-byte
// aligned and never overlap, so no allocator does with less; one with headers
// needs more).  Fed one operation at a time, with memory bounded by the ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace.h"

namespace tracetools {

class heap_needs {
public:
    void take(const trace_op &op);
    uint64_t peak() const { return peak_; }

private:
    std::vector<uint32_t> size_;  // per id: the aligned size of its live block, 0 when none
    uint64_t live_ = 0;
    uint64_t peak_ = 0;
};

// "" when a trace that needs at least `needs` bytes fits the simulated heap's
// default capacity with 15% to spare; else what to say of it: how much it
// needs and a setting of ALLOCRUN_HEAP_SIZE that gives room, or, past the
// largest simulated heap, that none does and allocrun-malloc replays it.
std::string capacity_note(uint64_t needs);

}  // namespace tracetools
