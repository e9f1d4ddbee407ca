// The tree allocator's dumps: every balance check dumps the whole tree, the
// program's largest output.  The text of the whole tree's dump is kept and
// written again while the tree has not changed; each change of the tree
// (mm_init, insertion, removal, the four rotations) edits it in place
// rather than have the next dump render it afresh.  A change calls
// change_begins() first, which says whether the kept text is the dump of the
// tree as it stands (current), then, once its links are done, the text_*
// function of its kind.  The quiet variant writes no dump, and these calls
// compile to nothing there.
//
// With ALLOCRUN_VERIFY_DUMPS=1 (or yes, true, on) every dump of the kept
// text is compared with a fresh rendering first; a difference ends the
// program with a message on standard error and abort.
#pragma once

#include <cstddef>

#include "allocators/mm2_layout.h"
#include "support/output.h"

// A baseline for the benchmarks (bench/), never set in the shipped programs:
// ALLOCRUN_PRINTF_DUMPS=1 prints every dump afresh with printf, line by line.
#ifndef ALLOCRUN_PRINTF_DUMPS
#define ALLOCRUN_PRINTF_DUMPS 0
#endif

namespace mm2 {

#if !ALLOCRUN_QUIET

// The table of each subtree's text length, fitted to the heap's capacity.
void fit_dump_table();
// Writes the whole tree's dump.
void dump_whole_tree();

bool change_begins();
// Where n's line lies, where the kept text is to follow a change (current).
size_t line_place(tree_node *n, bool current);
// n has entered the tree as a leaf (or as the only node).
void text_entered(tree_node *n, bool current);
// The tree holds n alone, just placed there by mm_init or an insertion into
// the empty tree: the text starts afresh.
void text_starts(tree_node *n);
// n, whose line lay at `at`, has left the tree from under p (null for the
// root); at most one child has taken its place.
void text_left(tree_node *n, tree_node *p, bool current, size_t at);
// s has taken the place of n, whose line lay at `at`, children and all.
void text_took_place(tree_node *s, tree_node *n, bool current, size_t at);
// After a rotation at z (links and heights done), y z's child on the
// rotation's side, x the pivot of a double rotation.
void text_rotated_ll(tree_node *z, tree_node *y, bool current);
void text_rotated_rr(tree_node *z, tree_node *y, bool current);
void text_rotated_lr(tree_node *z, tree_node *y, tree_node *x, bool current);
void text_rotated_rl(tree_node *z, tree_node *y, tree_node *x, bool current);

#else

inline void fit_dump_table() {}
inline void dump_whole_tree() {}
inline bool change_begins() { return false; }
inline size_t line_place(tree_node *, bool) { return 0; }
inline void text_entered(tree_node *, bool) {}
inline void text_starts(tree_node *) {}
inline void text_left(tree_node *, tree_node *, bool, size_t) {}
inline void text_took_place(tree_node *, tree_node *, bool, size_t) {}
inline void text_rotated_ll(tree_node *, tree_node *, bool) {}
inline void text_rotated_rr(tree_node *, tree_node *, bool) {}
inline void text_rotated_lr(tree_node *, tree_node *, tree_node *, bool) {}
inline void text_rotated_rl(tree_node *, tree_node *, tree_node *, bool) {}

#endif

}  // namespace mm2
