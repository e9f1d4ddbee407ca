// Links stored inside the simulated heap.  Both allocators keep a 32-bit block
// format on every platform: each link (block neighbours, tree or list links,
// the record at the heap start) is a uint32_t offset from the heap's first
// byte, 0 meaning null (offset 0 is the heap-start record, never a block).
// These helpers are the only place where offsets and addresses meet.
#pragma once

#include <cstdint>

#include "heap/memlib.h"

// mem_heap_lo() of the heap in use; an allocator rebinds it in every mm_init,
// since its first mm_init obtains a new region.
inline char *heap_origin = nullptr;

inline void heap_bind() { heap_origin = static_cast<char *>(mem_heap_lo()); }

template <class T>
inline T *heap_ptr(uint32_t off) {
    return off ? reinterpret_cast<T *>(heap_origin + off) : nullptr;
}

inline uint32_t heap_off(const void *p) {
    return p ? static_cast<uint32_t>(static_cast<const char *>(p) - heap_origin) : 0;
}
