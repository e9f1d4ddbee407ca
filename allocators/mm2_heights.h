// The tree allocator's kept heights: the height of every node in the tree,
// kept outside the simulated heap (so that the heap's bytes stay as they
// are) in a table indexed by the node's offset / 8: nodes lie at least a
// header apart, so each has its own entry.  Every change of the tree brings
// them up to date at once, so that getHeight is one load and answers what
// the recursive definition would.
//
// The table holds an entry per 8 bytes of the heap's capacity: for the
// default capacity in static storage, for a larger one (ALLOCRUN_HEAP_SIZE)
// in anonymous pages reserved at mm_init, which cost memory only where
// touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocators/mm2_layout.h"

// A baseline for the benchmarks (bench/), never set in the shipped programs:
// ALLOCRUN_RECURSIVE_HEIGHT=1 has getHeight recurse over the subtree.
#ifndef ALLOCRUN_RECURSIVE_HEIGHT
#define ALLOCRUN_RECURSIVE_HEIGHT 0
#endif

namespace mm2 {

extern uint8_t *kept_height;

// Anonymous zero-filled pages for n entries of size bytes, for the tree's
// tables; ends the program when they cannot be had.
void *side_table(size_t n, size_t size);

// A table for the heap's capacity, once it exceeds what the table holds.
// Every entry is written when its node enters the tree, so a new table
// needs no copy of the old.
void fit_height_table();

inline int height_at(uint32_t link) { return link ? kept_height[link >> 3] : 0; }

// n's height from its children's; returns whether it changed.
inline bool refresh_height(tree_node *n) {
    int l = height_at(n->left), r = height_at(n->right);
    auto h = static_cast<uint8_t>(1 + (l > r ? l : r));
    uint8_t &kept = kept_height[heap_off(n) >> 3];
    if (kept == h) return false;
    kept = h;
    return true;
}

// After a change below n: n and its ancestors, as far as a height changes.
inline void refresh_heights_from(tree_node *n) {
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) return;
    while (n && refresh_height(n)) n = node_at(n->parent);
}

// A node that has just entered the tree as a leaf (or as the only node).
inline void leaf_entered(tree_node *n) {
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) return;
    kept_height[heap_off(n) >> 3] = 1;
    refresh_heights_from(node_at(n->parent));
}

// After a rotation: the nodes that moved down (lower first), then the node
// that took the subtree's place, then its ancestors.
inline void rotated(tree_node *lower, tree_node *also_lower, tree_node *top) {
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) return;
    refresh_height(lower);
    if (also_lower) refresh_height(also_lower);
    refresh_height(top);
    refresh_heights_from(node_at(top->parent));
}

// s has taken n's place, children and all: the height there is n's.
inline void took_place_of(tree_node *s, tree_node *n) { kept_height[heap_off(s) >> 3] = kept_height[heap_off(n) >> 3]; }

}  // namespace mm2
