// Heap records of the size-ordered list allocator (mm1): the anchor of the
// free list at the heap start, the 24-byte block header and its free-list
// node, the accessors that find one from another, and the module's internal
// operations, declared here so that the unit tests and their heap checker can
// lay out and inspect a heap directly.
//
//   heap start  +0  freelist_anchor   first_node | (4 bytes never touched)
//               +8  metadata_block    is_free | size | prev_block | next_block | node.prev | node.next
//               +32 payload           size bytes, then the footer word (= size) and 4 untouched bytes
//                   (slack)           capacity - size bytes, part of the block
//                   next header ...
//   break - 8       the end word: the capacity of the last block
//
// Every link is a uint32_t offset from the heap's first byte (0 = null).
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap/heap_offset.h"

inline constexpr int32_t MM_TRUE = 1;
inline constexpr int32_t MM_FALSE = 0;
inline constexpr uint32_t ALIGNMENT = 8;
inline constexpr uint32_t HEADER_SIZE = 24;
inline constexpr uint32_t TRAILER_SIZE = 8;
inline constexpr uint32_t BLOCK_OVERHEAD = HEADER_SIZE + TRAILER_SIZE;

// Links of the free list: offsets of other blocks' nodes, never of headers.
struct free_node {
    uint32_t prev;
    uint32_t next;
};
static_assert(sizeof(free_node) == 8);
static_assert(offsetof(free_node, prev) == 0 && offsetof(free_node, next) == 4);

// The record at the heap's first byte; its second word is never read or written.
struct freelist_anchor {
    uint32_t first_node;
    uint32_t unused;
};
static_assert(sizeof(freelist_anchor) == 8);
static_assert(offsetof(freelist_anchor, first_node) == 0);

struct metadata_block {
    int32_t is_free;      // MM_TRUE or MM_FALSE
    uint32_t size;        // payload bytes accounted to the block, a multiple of 8
    uint32_t prev_block;  // neighbour below in address order
    uint32_t next_block;  // neighbour above in address order
    free_node node;       // both links 0 while the block is allocated
};
static_assert(sizeof(metadata_block) == HEADER_SIZE);
static_assert(offsetof(metadata_block, is_free) == 0);
static_assert(offsetof(metadata_block, size) == 4);
static_assert(offsetof(metadata_block, prev_block) == 8);
static_assert(offsetof(metadata_block, next_block) == 12);
static_assert(offsetof(metadata_block, node) == 16);

// The first block's header stands right behind the anchor.
inline constexpr uint32_t FIRST_BLOCK_OFFSET = sizeof(freelist_anchor);

/* ---- Accessors ---- */

inline char *bytes_of(metadata_block *b) { return reinterpret_cast<char *>(b); }

inline char *payload_of(metadata_block *b) { return bytes_of(b) + HEADER_SIZE; }

inline metadata_block *block_of_payload(void *p) {
    return reinterpret_cast<metadata_block *>(static_cast<char *>(p) - HEADER_SIZE);
}

inline metadata_block *block_of_node(free_node *n) {
    return n ? reinterpret_cast<metadata_block *>(reinterpret_cast<char *>(n) - offsetof(metadata_block, node))
             : nullptr;
}

// The header at a heap address, and the one `offset` bytes above b.
inline metadata_block *block_at(char *p) { return reinterpret_cast<metadata_block *>(p); }
inline metadata_block *block_at(metadata_block *b, uint32_t offset) { return block_at(bytes_of(b) + offset); }

// The 32-bit word at a heap address (footers, the end word).
inline uint32_t &word_at(char *p) { return *reinterpret_cast<uint32_t *>(p); }

// B's footer word when its size is `size`: right behind the payload.
inline uint32_t &footer_of(metadata_block *b, uint32_t size) { return word_at(payload_of(b) + size); }

inline metadata_block *next_of(metadata_block *b) { return heap_ptr<metadata_block>(b->next_block); }
inline metadata_block *prev_of(metadata_block *b) { return heap_ptr<metadata_block>(b->prev_block); }

// Bytes from a to b, both heap addresses, a <= b.
inline uint32_t bytes_between(const void *a, const void *b) {
    return static_cast<uint32_t>(static_cast<const char *>(b) - static_cast<const char *>(a));
}

inline char *heap_break() { return static_cast<char *>(mem_heap_hi()) + 1; }

// The word 8 bytes below the break: the capacity of the last block.
inline uint32_t &end_word() { return word_at(heap_break() - TRAILER_SIZE); }

/* ---- Module state and operations (allocators/mm1.cpp) ---- */

extern freelist_anchor *head;
extern void *init_mem_sbrk_break;

free_node init_free_node();
void insert_node_in_freelist(freelist_anchor *anchor, metadata_block *block);
void remove_block_from_free_list(freelist_anchor *anchor, free_node *node);
metadata_block *get_node_from_freelist(freelist_anchor *anchor, uint32_t size);
void traverse_list(free_node *node);
metadata_block *merge_free_blocks(metadata_block *first, metadata_block *second);
void create_new_block_and_insert_into_freelist(metadata_block *block, uint32_t rest);
char *allocate_requested_size(uint32_t n);
int32_t get_internal_fragmented_size(metadata_block *block, metadata_block *next);
