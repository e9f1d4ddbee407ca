// Test-only checker of the list allocator's heap: walks the block chain and
// the free list and reports the first broken invariant, so that random
// operation sequences can be checked after every call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "allocators/mm1_layout.h"

// "" when the heap is sound, otherwise a description of the first fault.
std::string check_list_heap();

// The free list from first_node on, as (header offset, size) pairs.
std::vector<std::pair<uint32_t, uint32_t>> free_list_contents();
