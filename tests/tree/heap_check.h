// Test-only checker of the tree allocator's heap: walks the block chain and
// the free-block tree and reports the first broken invariant ("" when sound).
#pragma once

#include <string>

namespace mm2_test {

// Block chain: tiling from heap start + 8 to the break, neighbour links,
// alignment, footers, the end word, no two free neighbours, and every free
// block in the tree exactly once.
std::string check_heap();

// The tree alone: parent links, in-order sizes non-decreasing, every balance
// within -1..1, every kept height (getHeight) equal to the subtree's height,
// and the kept text of the next dump, where it stands for the tree, equal to
// the tree's dump.  Sets count to the number of nodes.
std::string check_tree(size_t &count);

}  // namespace mm2_test
