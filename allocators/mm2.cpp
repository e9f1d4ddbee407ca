// The tree-indexed allocator: blocks end to end in address order, free blocks
// in a height-balanced tree keyed by size, worst-fit allocation, immediate
// merging on release and heap growth in whole pages.  Every call writes a
// trace line, every balance check dumps the whole tree, every rotation says so.
// The tree's kept heights are in mm2_heights.h, its dumps in mm2_dump.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/mman.h>

#include "allocators/mm2_dump.h"
#include "allocators/mm2_heights.h"
#include "allocators/mm2_layout.h"
#include "support/diagnostic.h"
#include "support/formats.h"
#include "driver/mm.h"
#include "heap/heap_size.h"
#include "support/output.h"
#include "support/setting.h"

extern "C" {
team_record team = {
    "allocrun tree allocator", "worst-fit allocator with an AVL tree of free blocks", "mm2", "", "",
};
}

namespace mm2 {

root_record *root = nullptr;
// Doubles as the first-run flag: while it is null, mm_init calls mem_init. Afterwards it holds
// what mem_sbrk returned, which is non-null even on failure.
void *init_mem_sbrk_break = nullptr;

namespace {

template <size_t N>
void trace(const char (&line)[N]) {
    if constexpr (allocrun_trace_lines) out_literal(line);
}

uint32_t off(const void *p) { return heap_off(p); }

// Requests beyond 32 bits: the size does not round to 8 within 32 bits, or
// the heap growth it would need (asize + 80, rounded up to pages) does not
// fit in 32 bits.  Such a request could only wrap to a smaller block.
bool request_fits(size_t size) {
    // The sums are done in 64 bits so that they can pass UINT32_MAX and be compared with it. The
    // separate test on size itself is still needed: a size of 2^64 - 1 plus 7 wraps to 6, rounds
    // to asize 0, and would pass the other two tests.
    uint64_t asize = (static_cast<uint64_t>(size) + 7) & ~uint64_t{7};
    uint64_t pg = mem_pagesize();
    uint64_t grow = (asize + GROWTH_OVERHEAD + pg - 1) / pg * pg;
    return size <= UINT32_MAX && asize <= UINT32_MAX && grow <= UINT32_MAX;
}

// Valid only after request_fits, which rules out a wrapping sum. 13 becomes 16, 16 stays 16, and
// only 0 becomes 0.
uint32_t round_to_8(size_t size) { return (static_cast<uint32_t>(size) + 7) & ~uint32_t{7}; }

// y takes z's place under z's parent (or as the tree's root).
void take_place(tree_node *y, tree_node *z) {
    y->parent = z->parent;
    tree_node *p = node_at(z->parent);
    if (!p) {
        // Writes the global root, not an anchor passed in, so the tree given to
        // insert_node_in_freelist and remove_block_from_tree has to be this same root.
        root->tree_root = off(y);
    } else if (p->left == off(z)) {
        p->left = off(y);
    } else if (p->right == off(z)) {
        p->right = off(y);
    }
}

void set_parent(uint32_t child, tree_node *parent) {
    if (child) node_at(child)->parent = off(parent);
}

void clear_links(tree_node *n) { *n = init_free_node(); }

// After a removal: rebalance every node from cur up to the root.
void removal_walk(tree_node *cur) {
    for (; cur; cur = node_at(cur->parent)) {
        int b = get_balance(cur);
        if (b < -1) {
            tree_node *y = node_at(cur->right);
            // A tie must take the single rotation. With a left height of 1 under cur and both
            // children of y at height 2, RR leaves y with 3 against 2, which is balanced; a double
            // rotation is meant for a taller inner child.
            if (getHeight(node_at(y->right)) >= getHeight(node_at(y->left))) RR_Rotate(cur);
            else RL_Rotate(cur, node_at(y->left));
        } else if (b > 1) {
            tree_node *y = node_at(cur->left);
            if (getHeight(node_at(y->left)) >= getHeight(node_at(y->right))) LL_rotate(cur);
            else LR_Rotate(cur, node_at(y->right));
        }
    }
}

// The next header above b as b now stands (b's size already set).
metadata_block *block_after(metadata_block *b) { return block_at_addr(end_of(b)); }

// A new free block at the given place, linked between below and above.
metadata_block *make_free_block(char *at, uint32_t size, metadata_block *below, uint32_t above) {
    metadata_block *n = block_at_addr(at);
    n->is_free = MM_TRUE;
    n->size = size;
    n->node = init_free_node();
    n->prev_block = off(below);
    n->next_block = above;
    below->next_block = off(n);
    if (above) block_at(above)->prev_block = off(n);
    *footer_of(n) = n->size;
    return n;
}

// ---- Allocation paths ----
void *take_free_block(metadata_block *h, uint32_t asize) {
    ALLOCRUN_CHECK_AT(h->is_free == MM_TRUE, formats::tree_take_check);
    // The node must leave the tree while h->size is still the old key and before the block is cut
    // down.
    remove_block_from_tree(root, &h->node);
    uint32_t rem = h->size - asize;
    h->size = asize;
    h->is_free = MM_FALSE;
    *footer_of(h) = asize;
    // mm_malloc guarantees rem >= BLOCK_OVERHEAD, so the only unsplit case from there is rem ==
    // BLOCK_OVERHEAD: the bytes stay behind h as slack. From 8 bytes more, a free block of size 8
    // is split off.
    if (rem > BLOCK_OVERHEAD) {
        metadata_block *n = block_after(h);
        n->is_free = MM_TRUE;
        n->size = rem - BLOCK_OVERHEAD;
        n->node = init_free_node();
        *footer_of(n) = n->size;
        // Size and cleared links must be in place before this call: the size is the key, and the
        // insertion fills in only the parent link.
        insert_node_in_freelist(root, n);
        n->prev_block = off(h);
        n->next_block = h->next_block;
        h->next_block = off(n);
        if (n->next_block) block_at(n->next_block)->prev_block = off(n);
    }
    return payload_of(h);
}

void *grow_heap_for(uint32_t asize) {
    char *p = allocate_requested_size(asize);
    if (!p) return nullptr;
    // p is the old break, and the word TRAILER_SIZE below it holds the capacity of the block that
    // was last. Stepping back by that capacity and one block's overhead reaches its header. Every
    // path that changes the last block has to keep this word right, or the link goes to a wrong
    // address.
    metadata_block *last = block_at_addr(p - *word_at(p - TRAILER_SIZE) - BLOCK_OVERHEAD);
    metadata_block *b = block_at_addr(p);
    b->is_free = MM_FALSE;
    b->size = asize;
    b->node = init_free_node();
    b->prev_block = off(last);
    b->next_block = 0;
    last->next_block = off(b);
    *footer_of(b) = asize;

    metadata_block *n = block_after(b);
    n->is_free = MM_TRUE;
    n->node = init_free_node();
    // GROWTH_OVERHEAD covers the overhead of both blocks in the new area. With 4096-byte pages,
    // asize 4016 needs exactly one page and leaves a free block of size 0, while 4024 needs two
    // and leaves 8192 - 4024 - 80 = 4088. Even a block of size 0 enters the tree and can be merged
    // later.
    n->size = static_cast<uint32_t>(heap_break() - p) - asize - GROWTH_OVERHEAD;
    *footer_of(n) = n->size;
    insert_node_in_freelist(root, n);
    n->prev_block = off(b);
    n->next_block = 0;
    b->next_block = off(n);
    return payload_of(b);
}

// ---- Reallocation ----
void *shrink_block(metadata_block *h, uint32_t asize) {
    uint32_t old = h->size;
    uint32_t cap = capacity_of(h);
    metadata_block *next = block_at(h->next_block);
    h->size = asize;
    *footer_of(h) = asize;
    // A free neighbour simply starts lower, so no new overhead is needed and even 8 freed bytes
    // can be handed over. With cap 200, asize 120 and a next size of 64, the new free block has
    // 200 + 64 - 120 = 144 bytes.
    if (next && next->is_free == MM_TRUE) {
        remove_block_from_tree(root, &next->node);
        // The new block's header may overlap next's: read next first.
        uint32_t size = cap + next->size - asize;
        metadata_block *n = make_free_block(end_of(h), size, h, next->next_block);
        insert_node_in_freelist(root, n);
        return payload_of(h);
    }
    // Before an allocated neighbour only the bytes given up count, and the old slack ends up
    // behind the new free block. For the last block everything up to the break counts, so that the
    // new footer lands on the end word. With old 200, cap 208 and asize 120, tail is 80 in the
    // first case and 88 in the second.
    uint32_t tail = next ? old - asize : cap - asize;
    // Too little for a header and trailer: the bytes stay with h as slack. Its capacity has not
    // changed, so the end word needs no update if h is last.
    if (tail < BLOCK_OVERHEAD) return payload_of(h);
    metadata_block *n = make_free_block(end_of(h), tail - BLOCK_OVERHEAD, h, h->next_block);
    insert_node_in_freelist(root, n);
    return payload_of(h);
}

// Moves the block's old bytes down into the free block below it, which has
// just left the tree and becomes the allocated block.
void *move_into_prev(metadata_block *prev, metadata_block *h, uint32_t asize, uint32_t next_block, uint32_t leftover) {
    // Read first, because the move below can overwrite h's header.
    uint32_t old = h->size;
    prev->size = asize;
    prev->is_free = MM_FALSE;
    prev->next_block = next_block;
    // memmove, since the ranges overlap when the payload is longer than the distance moved. It
    // must come before the next call, which writes a footer and perhaps a new header into space
    // the old payload occupied.
    std::memmove(payload_of(prev), payload_of(h), old);
    create_new_block_and_insert_into_freelist(prev, leftover);
    return payload_of(prev);
}

// Tries the slack first, then both free neighbours, the next one alone, the previous one alone,
// and last a new block. Both neighbours are taken even if one would be enough. Each test ensures
// that the unsigned leftover computed after it cannot wrap below zero.
void *grow_block(metadata_block *h, uint32_t asize) {
    uint32_t old = h->size;
    uint32_t slack = capacity_of(h) - old;
    uint32_t need = asize - old;
    if (need <= slack) {
        h->size = asize;
        *footer_of(h) = asize;
        return payload_of(h);
    }
    metadata_block *next = block_at(h->next_block);
    metadata_block *prev = block_at(h->prev_block);
    bool prev_free = prev && prev->is_free == MM_TRUE;
    // The distance between headers includes any slack of prev, which prev->size does not. The
    // tests on need therefore ignore that slack, while leftover counts it, so it is recovered once
    // the blocks are joined.
    uint32_t below = prev ? static_cast<uint32_t>(reinterpret_cast<char *>(h) - reinterpret_cast<char *>(prev)) : 0;
    if (next && next->is_free == MM_TRUE) {
        if (prev_free && need <= slack + prev->size + next->size + GROWTH_OVERHEAD) {
            remove_block_from_tree(root, &prev->node);
            remove_block_from_tree(root, &next->node);
            uint32_t leftover = old + slack + next->size + BLOCK_OVERHEAD + below - asize;
            return move_into_prev(prev, h, asize, next->next_block, leftover);
        }
        if (need <= slack + next->size + BLOCK_OVERHEAD) {
            remove_block_from_tree(root, &next->node);
            uint32_t leftover = old + slack + next->size + BLOCK_OVERHEAD - asize;
            h->size = asize;
            h->next_block = next->next_block;
            create_new_block_and_insert_into_freelist(h, leftover);
            return payload_of(h);
        }
    }
    // In effect reached with success only when next is not free: whenever prev alone is enough,
    // the larger sum for both neighbours has already passed above.
    if (prev_free && need <= slack + prev->size + BLOCK_OVERHEAD) {
        remove_block_from_tree(root, &prev->node);
        uint32_t leftover = old + slack + below - asize;
        return move_into_prev(prev, h, asize, h->next_block, leftover);
    }
    // The old block is untouched until the new one exists, so a failure leaves the caller's data
    // in place. The copy must precede mm_free, which may merge h and rewrite its surroundings. All
    // old bytes fit, as asize is greater than old.
    void *q = mm_malloc(asize);
    if (!q) return nullptr;
    std::memcpy(q, payload_of(h), old);
    mm_free(payload_of(h));
    return q;
}

}  // namespace

// ---- Block functions ----
tree_node init_free_node() { return tree_node{0, 0, 0}; }

char *allocate_requested_size(uint32_t asize) {
    uint64_t pg = mem_pagesize();
    // Rounds up to whole pages in 64 bits, so the limit test below sees the true value rather than
    // a wrapped one.
    uint64_t n = (pg + asize + GROWTH_OVERHEAD - 1) / pg * pg;
    if (n > UINT32_MAX) return nullptr;
    // The heap takes a signed 32-bit increment; a larger one fails there.
    void *p = mem_sbrk(static_cast<int>(static_cast<uint32_t>(n)));
    if (p == reinterpret_cast<void *>(static_cast<intptr_t>(-1))) return nullptr;
    return static_cast<char *>(p);
}

// Second's header and trailer become payload of first: sizes 64 and 32 give 96 + BLOCK_OVERHEAD.
// Both nodes must already be out of the tree, because first's key changes and second's header
// ceases to exist. Writing the footer and inserting the result are left to the caller.
metadata_block *merge_free_blocks(metadata_block *first, metadata_block *second) {
    ALLOCRUN_CHECK_AT(first->is_free == MM_TRUE && second->is_free == MM_TRUE, formats::tree_merge_check);
    first->size += second->size + BLOCK_OVERHEAD;
    first->next_block = second->next_block;
    if (first->next_block) block_at(first->next_block)->prev_block = off(first);
    return first;
}

int get_internal_fragmented_size(metadata_block *block, char *end) { return static_cast<int>(end - end_of(block)); }

// Settles an allocated block whose size and next_block are already set, with leftover bytes behind
// its payload that are either split off as a free block or kept as slack. Also repairs the back
// link of the block above, which may still point to a block that was absorbed.
void create_new_block_and_insert_into_freelist(metadata_block *block, uint32_t leftover) {
    *footer_of(block) = block->size;
    if (block->is_free == MM_TRUE) block->is_free = MM_FALSE;
    if (leftover < BLOCK_OVERHEAD) {
        // For the last block the capacity goes into the end word, where grow_heap_for looks for
        // it. With size 120 and leftover 16, the word 136 bytes into the payload is set to 136. A
        // leftover of exactly BLOCK_OVERHEAD does not come here and gives a free block of size 0.
        if (block->next_block) block_at(block->next_block)->prev_block = off(block);
        else *word_at(payload_of(block) + block->size + leftover) = block->size + leftover;
        return;
    }
    metadata_block *n = make_free_block(end_of(block), leftover - BLOCK_OVERHEAD, block, block->next_block);
    insert_node_in_freelist(root, n);
}

// ---- Tree ----
int getHeight(tree_node *n) {
    if (!n) return 0;
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) {
        int l = getHeight(node_at(n->left));
        int r = getHeight(node_at(n->right));
        return 1 + (l > r ? l : r);
    }
    return kept_height[off(n) >> 3];
}

// Positive when the left side is taller. Each call on a node also dumps the tree, so adding,
// dropping or reordering calls changes the output; callers keep the result in a variable instead
// of asking twice.
int get_balance(tree_node *n) {
    if (!n) return 0;
    dump_whole_tree();
    return getHeight(node_at(n->left)) - getHeight(node_at(n->right));
}

// Lifts the left child y above z. The subtree t holds keys between the two and moves to z's left:
// with z 30, y 20 and t 25, y ends on top with z on its right and t under z.
void LL_rotate(tree_node *z) {
    trace("Came to LL\n");
    bool current = change_begins();
    tree_node *y = node_at(z->left);
    uint32_t t = y->right;
    take_place(y, z);
    y->right = off(z);
    z->parent = off(y);
    z->left = t;
    set_parent(t, z);
    rotated(z, nullptr, y);
    text_rotated_ll(z, y, current);
}

// Mirror image of LL_rotate: the right child y rises, and its left subtree, with keys between z
// and y, becomes z's right.
void RR_Rotate(tree_node *z) {
    trace("Came to RR\n");
    bool current = change_begins();
    tree_node *y = node_at(z->right);
    uint32_t t = y->left;
    take_place(y, z);
    y->left = off(z);
    z->parent = off(y);
    z->right = t;
    set_parent(t, z);
    rotated(z, nullptr, y);
    text_rotated_rr(z, y, current);
}

// Lifts x, the right child of z's left child, over both. With z 30, y 10 and x 20, x ends on top
// with y on its left and z on its right.
void LR_Rotate(tree_node *z, tree_node *x) {
    trace("Came to LR\n");
    bool current = change_begins();
    tree_node *y = node_at(z->left);
    // Saved before x's links are overwritten. Subtree a lies between y and x and goes to y's
    // right; b lies between x and z and goes to z's left.
    uint32_t a = x->left, b = x->right;
    take_place(x, z);
    x->right = off(z);
    z->parent = off(x);
    x->left = off(y);
    y->parent = off(x);
    z->left = b;
    y->right = a;
    set_parent(a, y);
    set_parent(b, z);
    rotated(z, y, x);
    text_rotated_lr(z, y, x, current);
}

// Mirror image of LR_Rotate. With z 10, y 30 and x 20, x ends on top with z on its left and y on
// its right; a goes to z's right and b to y's left.
void RL_Rotate(tree_node *z, tree_node *x) {
    trace("Came to RL\n");
    bool current = change_begins();
    tree_node *y = node_at(z->right);
    uint32_t a = x->left, b = x->right;
    take_place(x, z);
    x->left = off(z);
    z->parent = off(x);
    x->right = off(y);
    y->parent = off(x);
    z->right = a;
    y->left = b;
    set_parent(a, z);
    set_parent(b, y);
    rotated(z, y, x);
    text_rotated_rl(z, y, x, current);
}

// The rotation for an unbalanced z on the path of the newly inserted n; an
// equal key went left on that path.
void rotate(tree_node *z, tree_node *n) {
    if (key_of(z) < key_of(n)) {
        tree_node *y = node_at(z->right);
        // Inserting 20 below z 10 and y 30 goes right and then left, so it needs RL; inserting 40
        // goes right twice and needs RR. A key equal to y's went left and so also takes RL.
        if (key_of(n) > key_of(y)) RR_Rotate(z);
        else RL_Rotate(z, node_at(y->left));
    } else {
        tree_node *y = node_at(z->left);
        if (key_of(n) <= key_of(y)) {
            LL_rotate(z);
        } else {
            // Of the four cases only this one dumps the tree once more before rotating.
            dump_whole_tree();
            LR_Rotate(z, node_at(y->right));
        }
    }
}

// The block must come with its size set and its node links zero. Equal keys descend to the left.
void insert_node_in_freelist(root_record *r, metadata_block *block) {
    tree_node *n = &block->node;
    if (!r->tree_root) {
        r->tree_root = off(n);
        leaf_entered(n);
        change_begins();
        text_starts(n);
        return;
    }
    bool current = change_begins();
    tree_node *c = node_at(r->tree_root);
    for (;;) {
        uint32_t &link = block->size > key_of(c) ? c->right : c->left;
        if (!link) {
            link = off(n);
            n->parent = off(c);
            break;
        }
        c = node_at(link);
    }
    leaf_entered(n);
    text_entered(n, current);
    // Goes on to the root even after a rotation, so each ancestor gets its balance check and the
    // dump that comes with it.
    for (tree_node *cur = node_at(n->parent); cur; cur = node_at(cur->parent)) {
        int b = get_balance(cur);
        if (b < -1 || b > 1) rotate(cur, n);
    }
}

void remove_block_from_tree(root_record *r, tree_node *n) {
    if (n->left && n->right) {
        // The successor s has no left child, so the recursive call takes the short path below.
        // That call also rebalances while n still holds its position; s then takes over this
        // position and height, so no second walk is needed.
        tree_node *s = get_min_node(node_at(n->right));
        remove_block_from_tree(r, s);
        bool current = change_begins();
        size_t at = line_place(n, current);
        // The successor's walk may have rotated at n: read its links again.
        take_place(s, n);
        s->left = n->left;
        // If s was n's only right descendant, n->right is 0 by now and set_parent skips it.
        s->right = n->right;
        set_parent(s->left, s);
        set_parent(s->right, s);
        took_place_of(s, n);
        text_took_place(s, n, current, at);
        clear_links(n);
        return;
    }
    bool current = change_begins();
    size_t at = line_place(n, current);
    uint32_t child = n->left ? n->left : n->right;
    tree_node *p = node_at(n->parent);
    set_parent(child, p);
    // The root with at most one child: that child is a balanced subtree already, so it becomes the
    // tree without a walk.
    if (!p) {
        r->tree_root = child;
        text_left(n, nullptr, current, at);
        clear_links(n);
        return;
    }
    if (p->left == off(n)) p->left = child;
    else p->right = child;
    // Must precede removal_walk, which picks its rotations from these heights.
    refresh_heights_from(p);
    text_left(n, p, current, at);
    removal_walk(p);
    clear_links(n);
}

// Follows right links to the largest block; if that one is too small, no other fits either. The
// tree must not be empty, which mm_malloc checks.
metadata_block *get_node_from_tree(root_record *r) {
    tree_node *n = node_at(r->tree_root);
    while (n->right) n = node_at(n->right);
    return block_of(n);
}

tree_node *get_min_node(tree_node *n) {
    while (n->left) n = node_at(n->left);
    return n;
}

}  // namespace mm2

using namespace mm2;

extern "C" {

int mm_init(void) {
    fit_height_table();
    fit_dump_table();
    // mem_init runs only on the first call; later calls reset the break and lay out a fresh heap
    // over the old one.
    if (!init_mem_sbrk_break) mem_init();
    heap_bind();
    mem_reset_brk();
    uint32_t pg = static_cast<uint32_t>(mem_pagesize());
    void *p = mem_sbrk(static_cast<int>(pg));
    init_mem_sbrk_break = p;
    if (p == reinterpret_cast<void *>(static_cast<intptr_t>(-1))) return -1;
    root = reinterpret_cast<root_record *>(p);
    metadata_block *h = first_block();
    h->is_free = MM_TRUE;
    h->size = pg - FIRST_PAGE_OVERHEAD;
    h->prev_block = 0;
    h->next_block = 0;
    h->node = init_free_node();
    // The single free block is made the tree directly, with links already zero, so no insertion is
    // needed.
    root->tree_root = off(&h->node);
    leaf_entered(&h->node);
    change_begins();
    text_starts(&h->node);
    *end_word() = pg - FIRST_PAGE_OVERHEAD;
    return 0;
}

void *mm_malloc(size_t size) {
    trace("[IN MALLOC]\n");
    if (size == 0 || !request_fits(size)) return nullptr;
    uint32_t asize = round_to_8(size);
    metadata_block *h = root->tree_root ? get_node_from_tree(root) : nullptr;
    // Asks for room for a further block's overhead, so an exact fit is not used: with asize 104
    // and a largest block of 104, the heap grows. The sum cannot wrap, since request_fits has
    // allowed for an even larger overhead.
    if (h && h->size >= asize + BLOCK_OVERHEAD) return take_free_block(h, asize);
    return grow_heap_for(asize);
}

void mm_free(void *ptr) {
    trace("[IN FREE]\n");
    metadata_block *h = header_of(ptr);
    ALLOCRUN_CHECK_AT(h->is_free == MM_FALSE, formats::tree_free_check);
    metadata_block *next = block_at(h->next_block);
    metadata_block *prev = block_at(h->prev_block);
    h->is_free = MM_TRUE;
    // Takes the slack back into the size, so that freed space is fully accounted before any merge.
    h->size = capacity_of(h);
    if (next && next->is_free == MM_TRUE) {
        // The neighbour must leave the tree while its size is still its key and its header still
        // counts.
        remove_block_from_tree(root, &next->node);
        merge_free_blocks(h, next);
    }
    if (prev && prev->is_free == MM_TRUE) {
        remove_block_from_tree(root, &prev->node);
        // Recomputed from the distance between headers, because shrink_block can leave a free
        // block with slack behind it. Merging adds only accounted sizes and would miss those
        // bytes.
        prev->size =
            static_cast<uint32_t>(reinterpret_cast<char *>(h) - reinterpret_cast<char *>(prev)) - BLOCK_OVERHEAD;
        // From here h is the lower block, so the footer and the insertion below apply to the whole
        // merged stretch. Sizes 64, 104 and 32 without slack become 200 + 2 * BLOCK_OVERHEAD.
        h = merge_free_blocks(prev, h);
    }
    *footer_of(h) = h->size;
    insert_node_in_freelist(root, h);
}

void *mm_realloc(void *ptr, size_t size) {
    trace("[IN REALLOC]\n");
    if (!ptr) return mm_malloc(size);
    // A size beyond 32 bits would wrap to a small (or zero) one: refuse it and
    // leave the block as it is.
    if (!request_fits(size)) return nullptr;
    uint32_t asize = round_to_8(size);
    // Only size 0 gets here, as request_fits has refused the sizes whose rounding would wrap; the
    // block is released and null returned.
    if (asize == 0) {
        mm_free(ptr);
        return nullptr;
    }
    metadata_block *h = header_of(ptr);
    // Compares rounded sizes, so going from 97 to 104 bytes returns the same block unchanged.
    if (asize == h->size) return ptr;
    if (asize < h->size) return shrink_block(h, asize);
    return grow_block(h, asize);
}

}  // extern "C"
