// The least heap a trace needs, and the note for one that does not fit the
// default capacity.
#include "tools/gen/heap_needs.h"

#include <algorithm>
#include <cstdio>

#include "heap/memlib.h"

namespace tracetools {

void heap_needs::take(const trace_op& op) {
  if (op.id >= size_.size())
    size_.resize(std::max<size_t>(size_t{op.id} + 1, size_.size() * 2), 0);
  uint32_t& held = size_[op.id];
  uint32_t aligned = static_cast<uint32_t>(std::min<uint64_t>(
      (uint64_t{static_cast<uint32_t>(op.size)} + 7) & ~uint64_t{7}, UINT32_MAX));
  switch (op.kind) {
    case op_alloc:
      // A live id allocated again keeps its earlier block for good, as in
      // the driver's replays: those bytes stay in the count.
      held = aligned;
      live_ += aligned;
      break;
    case op_realloc:
      live_ = live_ - held + aligned;
      held = aligned;
      break;
    case op_free:
      live_ -= held;
      held = 0;
      break;
  }
  peak_ = std::max(peak_, live_);
}

std::string capacity_note(uint64_t needs) {
  constexpr uint64_t capacity = MEM_HEAP_CAPACITY;
  if (needs <= capacity)
    return "";
  // A setting with room for headers: twice the need, in whole MiB, within
  // what the 32-bit offsets of the allocators allow.
  uint64_t mib = (2 * needs + (uint64_t{1} << 20) - 1) >> 20;
  mib = std::min<uint64_t>(mib, 4095);
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "needs at least %llu bytes of heap, more than the default %llu: run it with "
                "ALLOCRUN_HEAP_SIZE=%lluM (or more)",
                static_cast<unsigned long long>(needs), static_cast<unsigned long long>(capacity),
                static_cast<unsigned long long>(mib));
  return buf;
}

}  // namespace tracetools
