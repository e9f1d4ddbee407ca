// The heap of the test allocators: blocks handed out upward, each behind an
// 8-byte record of its capacity, the simulated heap grown by whole pages.
// Nothing is ever reused.  Shared by the driver's and the crash report's test
// allocators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap/memlib.h"

namespace bump {

// The record in front of every payload.
struct block_header {
    uint32_t capacity;  // payload bytes, a multiple of 8
    uint32_t unused;
};
static_assert(sizeof(block_header) == 8);

inline char *next_block;   // where the next block goes
inline char *granted_end;  // the break as this allocator last moved it

// Makes sure need more bytes fit above next_block, growing by whole pages.
inline bool grow(size_t need) {
    size_t page = mem_pagesize();
    size_t room = static_cast<size_t>(granted_end - next_block);
    if (need <= room) return true;
    size_t more = (need - room + page - 1) / page * page;
    if (more > MEM_HEAP_CAPACITY) return false;
    void *old = mem_sbrk(static_cast<int>(more));
    if (old == reinterpret_cast<void *>(intptr_t{-1})) return false;
    granted_end = static_cast<char *>(old) + more;
    return true;
}

// Starts afresh on the emptied heap with one page.
inline bool restart() {
    next_block = granted_end = static_cast<char *>(mem_heap_lo());
    return grow(mem_pagesize());
}

inline void *allocate(size_t size) {
    if (size > MEM_HEAP_CAPACITY) return nullptr;
    size_t capacity = (size + 7) / 8 * 8;
    if (!grow(sizeof(block_header) + capacity)) return nullptr;
    auto *h = reinterpret_cast<block_header *>(next_block);
    h->capacity = static_cast<uint32_t>(capacity);
    next_block += sizeof(block_header) + capacity;
    return h + 1;
}

inline block_header *header_of(void *payload) { return static_cast<block_header *>(payload) - 1; }

}  // namespace bump
