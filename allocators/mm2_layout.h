// Block format of the tree-indexed allocator: the 32-byte header with its
// embedded tree node, the record at the heap start, the address helpers that
// every other piece goes through, and the allocator's internal operations
// (declared here for the unit tests and the test-only heap checker).
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap/heap_offset.h"
#include "heap/memlib.h"

namespace mm2 {

// ---- Constants ----
inline constexpr uint32_t MM_TRUE = 1;   // is_free of a free block (in the tree)
inline constexpr uint32_t MM_FALSE = 0;  // is_free of an allocated block
inline constexpr uint32_t HEADER_SIZE = 32;
inline constexpr uint32_t TRAILER_SIZE = 8;  // footer word, then 4 bytes never touched
inline constexpr uint32_t BLOCK_OVERHEAD = HEADER_SIZE + TRAILER_SIZE;
// The heap-start record plus the first block's header and trailer.
inline constexpr uint32_t FIRST_PAGE_OVERHEAD = 8 + BLOCK_OVERHEAD;
// Heap growth holds one allocated block and one more header and trailer.
inline constexpr uint32_t GROWTH_OVERHEAD = 2 * BLOCK_OVERHEAD;

// ---- Records ----
// Links are uint32_t offsets from the heap's first byte (0 = null); tree links
// point at other blocks' node fields.
struct tree_node {
    uint32_t left;
    uint32_t right;
    uint32_t parent;  // null for the tree's root
};

// Header at H; the payload follows at H + 32, the trailer at H + 32 + size.
struct metadata_block {
    uint32_t is_free;     // MM_TRUE while free and in the tree
    uint32_t size;        // payload size (the key of the node)
    uint32_t prev_block;  // header below in address order; null for the first block
    uint32_t next_block;  // header above in address order; null for the last block
    tree_node node;
    uint32_t unused;  // pads the header; never read or written
};

// At the heap's first byte; the first block's header follows it.
struct root_record {
    uint32_t tree_root;  // root node of the free-block tree; null when no block is free
    uint32_t unused;     // never read or written
};

static_assert(sizeof(tree_node) == 12);
static_assert(offsetof(tree_node, left) == 0 && offsetof(tree_node, right) == 4 && offsetof(tree_node, parent) == 8);
static_assert(sizeof(metadata_block) == HEADER_SIZE);
static_assert(offsetof(metadata_block, is_free) == 0 && offsetof(metadata_block, size) == 4 &&
              offsetof(metadata_block, prev_block) == 8 && offsetof(metadata_block, next_block) == 12 &&
              offsetof(metadata_block, node) == 16 && offsetof(metadata_block, unused) == 28);
static_assert(sizeof(root_record) == 8 && offsetof(root_record, tree_root) == 0);

// ---- Address helpers ----
inline metadata_block *block_at(uint32_t off) { return heap_ptr<metadata_block>(off); }
inline tree_node *node_at(uint32_t off) { return heap_ptr<tree_node>(off); }

inline metadata_block *block_of(tree_node *n) {
    return reinterpret_cast<metadata_block *>(reinterpret_cast<char *>(n) - offsetof(metadata_block, node));
}
inline uint32_t key_of(tree_node *n) { return block_of(n)->size; }

inline char *payload_of(metadata_block *b) { return reinterpret_cast<char *>(b) + HEADER_SIZE; }
inline metadata_block *header_of(void *payload) {
    return reinterpret_cast<metadata_block *>(static_cast<char *>(payload) - HEADER_SIZE);
}
// A header (or end word) placed at an address computed from block sizes.
inline metadata_block *block_at_addr(char *p) { return reinterpret_cast<metadata_block *>(p); }
inline uint32_t *word_at(char *p) { return reinterpret_cast<uint32_t *>(p); }

// Where a block of b's current size ends and the next header would start.
inline char *end_of(metadata_block *b) { return payload_of(b) + b->size + TRAILER_SIZE; }
inline uint32_t *footer_of(metadata_block *b) { return word_at(payload_of(b) + b->size); }

inline char *heap_break() { return heap_origin + mem_heapsize(); }
// The word 8 bytes below the break: the last block's payload capacity.
inline uint32_t *end_word() { return word_at(heap_break() - TRAILER_SIZE); }
inline metadata_block *first_block() { return block_at_addr(heap_origin + sizeof(root_record)); }

// Room from the payload to the next header (or to the break), less the trailer.
inline uint32_t capacity_of(metadata_block *b) {
    char *end = b->next_block ? reinterpret_cast<char *>(block_at(b->next_block)) : heap_break();
    return static_cast<uint32_t>(end - reinterpret_cast<char *>(b) - BLOCK_OVERHEAD);
}

// ---- Module state and internal operations ----
extern root_record *root;
extern void *init_mem_sbrk_break;

char *allocate_requested_size(uint32_t asize);
metadata_block *merge_free_blocks(metadata_block *first, metadata_block *second);
int get_internal_fragmented_size(metadata_block *block, char *end);
tree_node init_free_node();
void create_new_block_and_insert_into_freelist(metadata_block *block, uint32_t leftover);

void insert_node_in_freelist(root_record *r, metadata_block *block);
void remove_block_from_tree(root_record *r, tree_node *n);
metadata_block *get_node_from_tree(root_record *r);
tree_node *get_min_node(tree_node *n);
int getHeight(tree_node *n);
// The kept text of the whole tree's dump, which the next balance check
// writes: true when it stands for the tree as it is, false when the next
// dump renders it afresh (and always in the quiet variant).
bool kept_dump_text(const char *&text, size_t &size);
int get_balance(tree_node *n);
void inorderTraversal(tree_node *n);
void rotate(tree_node *z, tree_node *n);
void LL_rotate(tree_node *z);
void RR_Rotate(tree_node *z);
void LR_Rotate(tree_node *z, tree_node *x);
void RL_Rotate(tree_node *z, tree_node *x);

}  // namespace mm2
