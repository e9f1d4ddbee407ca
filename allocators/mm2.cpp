// The tree-indexed allocator: blocks end to end in address order, free blocks
// in a height-balanced tree keyed by size, worst-fit allocation, immediate
// merging on release and heap growth in whole pages.  Every call writes a
// trace line, every balance check dumps the whole tree, every rotation says so.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/mman.h>

#include "allocators/mm2_layout.h"
#include "support/diagnostic.h"
#include "support/formats.h"
#include "driver/mm.h"
#include "heap/heap_size.h"
#include "support/output.h"
#include "support/setting.h"

// Baselines for the benchmarks (bench/), never set in the shipped programs:
// ALLOCRUN_PRINTF_DUMPS=1 prints every dump afresh with printf, line by line;
// ALLOCRUN_RECURSIVE_HEIGHT=1 has getHeight recurse over the subtree.
#ifndef ALLOCRUN_PRINTF_DUMPS
#define ALLOCRUN_PRINTF_DUMPS 0
#endif
#ifndef ALLOCRUN_RECURSIVE_HEIGHT
#define ALLOCRUN_RECURSIVE_HEIGHT 0
#endif

extern "C" {
team_record team = {
    "allocrun tree allocator",
    "worst-fit allocator with an AVL tree of free blocks",
    "mm2",
    "",
    "",
};
}

namespace mm2 {

root_record *root = nullptr;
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
    uint64_t asize = (static_cast<uint64_t>(size) + 7) & ~uint64_t{7};
    uint64_t pg = mem_pagesize();
    uint64_t grow = (asize + GROWTH_OVERHEAD + pg - 1) / pg * pg;
    return size <= UINT32_MAX && asize <= UINT32_MAX && grow <= UINT32_MAX;
}

uint32_t round_to_8(size_t size) { return (static_cast<uint32_t>(size) + 7) & ~uint32_t{7}; }

// ---- Tree dump ----
// The dump is the program's largest output.  Lines are composed by hand,
// walking the tree with a small stack of right children, either straight into
// an out_batch (inorderTraversal) or into the kept text of the whole tree's
// dump (below).
constexpr size_t max_dump_line = 32;

char *dump_line(char *p, uint32_t key) {
    std::memcpy(p, "Block size=", 11);
    p = fmt_i32(p + 11, static_cast<int32_t>(key));
    *p++ = '\n';
    return p;
}

// Into an out_batch, in chunks.
class batch_writer {
public:
    explicit batch_writer(out_batch &out) : out(out) { refill(); }
    ~batch_writer() { out.commit(p); }

    void line(uint32_t key) {
        if (p > limit) {
            out.commit(p);
            refill();
        }
        p = dump_line(p, key);
    }

private:
    static constexpr size_t chunk = 4096;
    void refill() {
        p = out.reserve(chunk);
        limit = p + chunk - max_dump_line;
    }
    out_batch &out;
    char *p;
    char *limit;
};

// Into a growing text, which it replaces.
class text_writer {
public:
    explicit text_writer(std::vector<char> &text) : text(text) {
        text.resize(text.capacity() > chunk ? text.capacity() : chunk);
        p = text.data();
        limit = p + text.size() - max_dump_line;
    }
    ~text_writer() { text.resize(static_cast<size_t>(p - text.data())); }

    void line(uint32_t key) {
        if (p > limit) grow();
        p = dump_line(p, key);
    }

private:
    static constexpr size_t chunk = 4096;
    void grow() {
        size_t used = static_cast<size_t>(p - text.data());
        text.resize(2 * text.size());
        p = text.data() + used;
        limit = text.data() + text.size() - max_dump_line;
    }
    std::vector<char> &text;
    char *p;
    char *limit;
};

// Pre-order: node, left subtree, right subtree.  A balanced tree of any size
// the heap can hold is far shallower than the stack; deeper subtrees are
// handed to a nested walk with a fresh stack.
template <class Writer>
void dump_subtree(Writer &w, tree_node *n) {
    tree_node *pending[64];
    size_t depth = 0;
    while (n) {
        w.line(key_of(n));
        tree_node *l = node_at(n->left), *r = node_at(n->right);
        if (l && r && depth == std::size(pending)) {
            dump_subtree(w, l);
            n = r;
        } else if (l) {
            if (r) pending[depth++] = r;
            n = l;
        } else {
            n = r ? r : depth ? pending[--depth] : nullptr;
        }
    }
}

// y takes z's place under z's parent (or as the tree's root).
void take_place(tree_node *y, tree_node *z) {
    y->parent = z->parent;
    tree_node *p = node_at(z->parent);
    if (!p) {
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

// ---- Kept heights ----
// The height of every node in the tree, kept outside the simulated heap (so
// that the heap's bytes stay as they are) in a table indexed by the node's
// offset / 8: nodes lie at least a header apart, so each has its own entry.
// Every change of the tree brings them up to date at once, so that getHeight
// is one load and answers what the recursive definition would.
// The tables hold an entry per 8 bytes of the heap's capacity: for the
// default capacity in static storage, for a larger one (ALLOCRUN_HEAP_SIZE)
// in anonymous pages reserved at mm_init, which cost memory only where
// touched.
constexpr size_t default_slots = MEM_HEAP_CAPACITY / 8;
uint8_t default_heights[default_slots];
uint8_t *kept_height = default_heights;

int height_at(uint32_t link) { return link ? kept_height[link >> 3] : 0; }

// n's height from its children's; returns whether it changed.
bool refresh_height(tree_node *n) {
    int l = height_at(n->left), r = height_at(n->right);
    auto h = static_cast<uint8_t>(1 + (l > r ? l : r));
    uint8_t &kept = kept_height[off(n) >> 3];
    if (kept == h) return false;
    kept = h;
    return true;
}

// After a change below n: n and its ancestors, as far as a height changes.
void refresh_heights_from(tree_node *n) {
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) return;
    while (n && refresh_height(n)) n = node_at(n->parent);
}

// A node that has just entered the tree as a leaf (or as the only node).
void leaf_entered(tree_node *n) {
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) return;
    kept_height[off(n) >> 3] = 1;
    refresh_heights_from(node_at(n->parent));
}

// After a rotation: the nodes that moved down (lower first), then the node
// that took the subtree's place, then its ancestors.
void rotated(tree_node *lower, tree_node *also_lower, tree_node *top) {
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) return;
    refresh_height(lower);
    if (also_lower) refresh_height(also_lower);
    refresh_height(top);
    refresh_heights_from(node_at(top->parent));
}

// s has taken n's place, children and all: the height there is n's.
void took_place_of(tree_node *s, tree_node *n) { kept_height[off(s) >> 3] = kept_height[off(n) >> 3]; }

// ---- The whole tree's dump, kept ----
// Every balance check dumps the whole tree, and most dumps follow another of
// the same tree.  Every operation that changes the tree (mm_init, insertion,
// removal, the four rotations) moves tree_changes on.  The text of the whole
// tree's dump is kept, together with the count it stands for, and written
// again while the count has not moved; and rather than render it afresh
// after a change, each change edits it in place: an insertion inserts one
// line, a removal takes one out (or, for a node with two children, puts its
// successor's line in its place), a rotation moves a few lines and subtrees'
// stretches of text.  Where each node's line lies follows from the length of
// every subtree's text, kept beside the heights.  A dump shows the tree's
// shape and its nodes' sizes only, and a node's size changes only while its
// block is out of the tree.
//
// With ALLOCRUN_VERIFY_DUMPS=1 (or yes, true, on) every dump of the kept
// text is compared with a fresh rendering first; a difference ends the
// program with a message on standard error and abort.
uint64_t tree_changes = 0;

struct kept_dump {
    std::vector<char> text;
    uint64_t at = ~uint64_t{0};  // tree_changes when text was the tree's dump
    // The tree's root and the heap then: a tree laid out anew without a tree
    // operation (a test's hand-made heap) makes the text stale too.
    uint32_t top = 0;
    char *origin = nullptr;
};
kept_dump whole_dump;

// Dump text bytes of each node's subtree, by node offset / 8 as the heights.
uint32_t default_text_len[allocrun_trace_lines ? default_slots : 1];
uint32_t *kept_text_len = default_text_len;
size_t table_slots = default_slots;

// Anonymous zero-filled pages for n entries of size bytes; ends the program
// when they cannot be had.
void *side_table(size_t n, size_t size) {
    void *p = mmap(nullptr, n * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        out_flush();
        std::fprintf(stderr, "mm2: no room for the tree's tables of a %zu-byte heap\n", heap_capacity());
        std::exit(1);
    }
    return p;
}

// Tables for the heap's capacity, once it exceeds what they hold.  Every
// entry is written when its node enters the tree, so new tables need no
// copy of the old.
void fit_side_tables() {
    size_t slots = heap_capacity() / 8;
    if (slots <= table_slots) return;
    kept_height = static_cast<uint8_t *>(side_table(slots, sizeof *kept_height));
    if constexpr (allocrun_trace_lines)
        kept_text_len = static_cast<uint32_t *>(side_table(slots, sizeof *kept_text_len));
    table_slots = slots;
}

uint32_t text_len_at(uint32_t link) { return link ? kept_text_len[link >> 3] : 0; }
uint32_t &text_len(tree_node *n) { return kept_text_len[off(n) >> 3]; }

// Bytes of a node's dump line.
uint32_t dump_line_size(uint32_t key) {
    auto v = static_cast<int32_t>(key);
    uint32_t m = v < 0 ? 0u - key : key;
    uint32_t n = v < 0 ? 13 : 12;  // "Block size=", a sign, "\n"
    do {
        ++n;
        m /= 10;
    } while (m);
    return n;
}

void refresh_text_len(tree_node *n) {
    text_len(n) = dump_line_size(key_of(n)) + text_len_at(n->left) + text_len_at(n->right);
}

// Adds delta (modulo 2^32, so also a decrease) to n's and its ancestors'.
[[maybe_unused]] void add_text_len_from(tree_node *n, uint32_t delta) {
    for (; n; n = node_at(n->parent)) text_len(n) += delta;
}

// Where n's line lies in the whole tree's dump: after each ancestor's line,
// and after the ancestor's left subtree where n lies in its right one.
size_t text_offset(tree_node *n) {
    size_t at = 0;
    for (tree_node *p = node_at(n->parent); p; n = p, p = node_at(p->parent)) {
        at += text_len(p) - text_len(n);
        if (p->left == off(n)) at -= text_len_at(p->right);
    }
    return at;
}

// Where n's line lies, where the kept text is to follow a change.
size_t line_place(tree_node *n, bool current) {
    if constexpr (allocrun_trace_lines) return current ? text_offset(n) : 0;
    return 0;
}

bool dump_current() {
    return whole_dump.at == tree_changes && whole_dump.top == root->tree_root && whole_dump.origin == heap_origin;
}

// A change of the tree begins: returns whether the kept text is the dump of
// the tree as it stands, so that the change may edit it.
bool change_begins() {
    bool current = allocrun_trace_lines && !ALLOCRUN_PRINTF_DUMPS && dump_current();
    ++tree_changes;
    return current;
}

// The kept text has followed the change.
[[maybe_unused]] void dump_follows() {
    whole_dump.at = tree_changes;
    whole_dump.top = root->tree_root;
    whole_dump.origin = heap_origin;
}

char *text_at(size_t at) { return whole_dump.text.data() + at; }
[[maybe_unused]] void put_line(size_t at, tree_node *n) { dump_line(text_at(at), key_of(n)); }
[[maybe_unused]] void move_text(size_t to, size_t from, size_t n) { std::memmove(text_at(to), text_at(from), n); }
// Makes the n bytes at `at` into m bytes, the text after them moved along.
[[maybe_unused]] void resize_text(size_t at, size_t n, size_t m) {
    std::vector<char> &t = whole_dump.text;
    if (m > n) t.insert(t.begin() + static_cast<ptrdiff_t>(at + n), m - n, '\0');
    if (m < n) t.erase(t.begin() + static_cast<ptrdiff_t>(at + m), t.begin() + static_cast<ptrdiff_t>(at + n));
}

// n has entered the tree as a leaf (or as the only node).
void text_entered(tree_node *n, bool current) {
    if constexpr (allocrun_trace_lines) {
        uint32_t line = dump_line_size(key_of(n));
        text_len(n) = line;
        add_text_len_from(node_at(n->parent), line);
        if (!current) return;
        size_t at = text_offset(n);
        resize_text(at, 0, line);
        put_line(at, n);
        dump_follows();
    }
}

// The tree holds n alone, just placed there by mm_init or an insertion into
// the empty tree: the text starts afresh.
void text_starts(tree_node *n) {
    if constexpr (allocrun_trace_lines) {
        whole_dump.text.clear();
        text_entered(n, true);
    }
}

// n, whose line lay at `at`, has left the tree from under p (null for the
// root); at most one child has taken its place, and its subtree's text
// already follows n's line.
void text_left(tree_node *n, tree_node *p, bool current, size_t at) {
    if constexpr (allocrun_trace_lines) {
        uint32_t line = dump_line_size(key_of(n));
        add_text_len_from(p, 0u - line);
        if (!current) return;
        resize_text(at, line, 0);
        dump_follows();
    }
}

// s has taken the place of n, whose line lay at `at`, children and all.
void text_took_place(tree_node *s, tree_node *n, bool current, size_t at) {
    if constexpr (allocrun_trace_lines) {
        uint32_t ln = dump_line_size(key_of(n)), ls = dump_line_size(key_of(s));
        text_len(s) = text_len(n) - ln + ls;
        add_text_len_from(node_at(s->parent), ls - ln);
        if (!current) return;
        resize_text(at, ln, ls);
        put_line(at, s);
        dump_follows();
    }
}

// After a rotation (links and heights done): the kept lengths of the nodes
// that moved (lower first, top last); the text of the subtree keeps its place
// and its length, since it holds the same nodes.  Returns where it starts.
[[maybe_unused]] size_t text_rotated(tree_node *lower, tree_node *also_lower, tree_node *top) {
    refresh_text_len(lower);
    if (also_lower) refresh_text_len(also_lower);
    refresh_text_len(top);
    return text_offset(top);
}

// Single rotations.  LL at z (y its left child, A y's left subtree):
// z y A ... becomes y A z ...; RR at z (y its right child, B z's left
// subtree): z B y ... becomes y z B ...; the rest stays where it was.
void text_rotated_ll(tree_node *z, tree_node *y, bool current) {
    if constexpr (allocrun_trace_lines) {
        size_t at = text_rotated(z, nullptr, y);
        if (!current) return;
        size_t lz = dump_line_size(key_of(z)), ly = dump_line_size(key_of(y)), a = text_len_at(y->left);
        move_text(at, at + lz, ly + a);
        put_line(at + ly + a, z);
        dump_follows();
    }
}

void text_rotated_rr(tree_node *z, tree_node *y, bool current) {
    if constexpr (allocrun_trace_lines) {
        size_t at = text_rotated(z, nullptr, y);
        if (!current) return;
        size_t lz = dump_line_size(key_of(z)), ly = dump_line_size(key_of(y)), b = text_len_at(z->left);
        move_text(at + ly, at, lz + b);
        put_line(at, y);
        dump_follows();
    }
}

// Double rotations with pivot x, whose subtrees a (left) and b (right) part.
// LR at z (y its left child, D y's left subtree): z y D x a b ... becomes
// x y D a z b ...; RL at z (y its right child, B z's left subtree):
// z B y x a b ... becomes x z B a y b ...; b and what follows stay in place.
void text_rotated_lr(tree_node *z, tree_node *y, tree_node *x, bool current) {
    if constexpr (allocrun_trace_lines) {
        size_t at = text_rotated(z, y, x);
        if (!current) return;
        size_t lz = dump_line_size(key_of(z)), ly = dump_line_size(key_of(y)), lx = dump_line_size(key_of(x));
        size_t d = text_len_at(y->left), a = text_len_at(y->right);
        move_text(at + lx, at + lz, ly + d);
        move_text(at + lx + ly + d, at + lz + ly + d + lx, a);
        put_line(at + lx + ly + d + a, z);
        put_line(at, x);
        dump_follows();
    }
}

void text_rotated_rl(tree_node *z, tree_node *y, tree_node *x, bool current) {
    if constexpr (allocrun_trace_lines) {
        size_t at = text_rotated(z, y, x);
        if (!current) return;
        size_t lz = dump_line_size(key_of(z)), ly = dump_line_size(key_of(y)), lx = dump_line_size(key_of(x));
        size_t b = text_len_at(z->left), a = text_len_at(z->right);
        move_text(at + lx, at, lz + b);
        move_text(at + lx + lz + b, at + lz + b + ly + lx, a);
        put_line(at + lx + lz + b + a, y);
        put_line(at, x);
        dump_follows();
    }
}

const bool verify_dumps = yes_no_setting("ALLOCRUN_VERIFY_DUMPS", false);

[[maybe_unused]] void verify_kept_dump(tree_node *top) {
    static std::vector<char> fresh;
    {
        text_writer w(fresh);
        dump_subtree(w, top);
    }
    const std::vector<char> &kept = whole_dump.text;
    if (fresh == kept) return;
    size_t at = 0;
    while (at < fresh.size() && at < kept.size() && fresh[at] == kept[at]) ++at;
    out_flush();
    std::fprintf(stderr,
                 "ALLOCRUN_VERIFY_DUMPS: the kept tree dump differs from a fresh rendering at byte %zu"
                 " (kept %zu bytes, fresh %zu)\n",
                 at, kept.size(), fresh.size());
    std::abort();
}

#if ALLOCRUN_PRINTF_DUMPS
// The plain rendering of the benchmarks' baseline.
void printf_dump(tree_node *n) {
    for (; n; n = node_at(n->right)) {
        std::printf("Block size=%d\n", static_cast<int>(key_of(n)));
        printf_dump(node_at(n->left));
    }
}
#endif

void dump_whole_tree() {
    if constexpr (allocrun_trace_lines) {
        tree_node *top = node_at(root->tree_root);
        if (!top) return;
#if ALLOCRUN_PRINTF_DUMPS
        printf_dump(top);
        return;
#endif
        if (!dump_current()) {
            text_writer w(whole_dump.text);
            dump_subtree(w, top);
            dump_follows();
        } else if (verify_dumps) {
            verify_kept_dump(top);
        }
        out_text(whole_dump.text.data(), whole_dump.text.size());
    }
}

// After a removal: rebalance every node from cur up to the root.
void removal_walk(tree_node *cur) {
    for (; cur; cur = node_at(cur->parent)) {
        int b = get_balance(cur);
        if (b < -1) {
            tree_node *y = node_at(cur->right);
            if (getHeight(node_at(y->right)) >= getHeight(node_at(y->left)))
                RR_Rotate(cur);
            else
                RL_Rotate(cur, node_at(y->left));
        } else if (b > 1) {
            tree_node *y = node_at(cur->left);
            if (getHeight(node_at(y->left)) >= getHeight(node_at(y->right)))
                LL_rotate(cur);
            else
                LR_Rotate(cur, node_at(y->right));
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
    remove_block_from_tree(root, &h->node);
    uint32_t rem = h->size - asize;
    h->size = asize;
    h->is_free = MM_FALSE;
    *footer_of(h) = asize;
    if (rem > BLOCK_OVERHEAD) {
        metadata_block *n = block_after(h);
        n->is_free = MM_TRUE;
        n->size = rem - BLOCK_OVERHEAD;
        n->node = init_free_node();
        *footer_of(n) = n->size;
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
    if (next && next->is_free == MM_TRUE) {
        remove_block_from_tree(root, &next->node);
        // The new block's header may overlap next's: read next first.
        uint32_t size = cap + next->size - asize;
        metadata_block *n = make_free_block(end_of(h), size, h, next->next_block);
        insert_node_in_freelist(root, n);
        return payload_of(h);
    }
    uint32_t tail = next ? old - asize : cap - asize;
    if (tail < BLOCK_OVERHEAD) return payload_of(h);
    metadata_block *n = make_free_block(end_of(h), tail - BLOCK_OVERHEAD, h, h->next_block);
    insert_node_in_freelist(root, n);
    return payload_of(h);
}

// Moves the block's old bytes down into the free block below it, which has
// just left the tree and becomes the allocated block.
void *move_into_prev(metadata_block *prev, metadata_block *h, uint32_t asize, uint32_t next_block,
                     uint32_t leftover) {
    uint32_t old = h->size;
    prev->size = asize;
    prev->is_free = MM_FALSE;
    prev->next_block = next_block;
    std::memmove(payload_of(prev), payload_of(h), old);
    create_new_block_and_insert_into_freelist(prev, leftover);
    return payload_of(prev);
}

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
    if (prev_free && need <= slack + prev->size + BLOCK_OVERHEAD) {
        remove_block_from_tree(root, &prev->node);
        uint32_t leftover = old + slack + below - asize;
        return move_into_prev(prev, h, asize, h->next_block, leftover);
    }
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
    uint64_t n = (pg + asize + GROWTH_OVERHEAD - 1) / pg * pg;
    if (n > UINT32_MAX) return nullptr;
    // The heap takes a signed 32-bit increment; a larger one fails there.
    void *p = mem_sbrk(static_cast<int>(static_cast<uint32_t>(n)));
    if (p == reinterpret_cast<void *>(static_cast<intptr_t>(-1))) return nullptr;
    return static_cast<char *>(p);
}

metadata_block *merge_free_blocks(metadata_block *first, metadata_block *second) {
    ALLOCRUN_CHECK_AT(first->is_free == MM_TRUE && second->is_free == MM_TRUE, formats::tree_merge_check);
    first->size += second->size + BLOCK_OVERHEAD;
    first->next_block = second->next_block;
    if (first->next_block) block_at(first->next_block)->prev_block = off(first);
    return first;
}

int get_internal_fragmented_size(metadata_block *block, char *end) {
    return static_cast<int>(end - end_of(block));
}

void create_new_block_and_insert_into_freelist(metadata_block *block, uint32_t leftover) {
    *footer_of(block) = block->size;
    if (block->is_free == MM_TRUE) block->is_free = MM_FALSE;
    if (leftover < BLOCK_OVERHEAD) {
        if (block->next_block)
            block_at(block->next_block)->prev_block = off(block);
        else
            *word_at(payload_of(block) + block->size + leftover) = block->size + leftover;
        return;
    }
    metadata_block *n = make_free_block(end_of(block), leftover - BLOCK_OVERHEAD, block, block->next_block);
    insert_node_in_freelist(root, n);
}

// ---- Tree ----
bool kept_dump_text(const char *&text, size_t &size) {
    if (!allocrun_trace_lines || !dump_current()) return false;
    text = whole_dump.text.data();
    size = whole_dump.text.size();
    return true;
}

int getHeight(tree_node *n) {
    if (!n) return 0;
    if constexpr (ALLOCRUN_RECURSIVE_HEIGHT) {
        int l = getHeight(node_at(n->left));
        int r = getHeight(node_at(n->right));
        return 1 + (l > r ? l : r);
    }
    return kept_height[off(n) >> 3];
}

void inorderTraversal(tree_node *n) {
    if constexpr (allocrun_trace_lines) {
        if (!n) return;
        out_batch out;
        batch_writer w(out);
        dump_subtree(w, n);
    }
}

int get_balance(tree_node *n) {
    if (!n) return 0;
    dump_whole_tree();
    return getHeight(node_at(n->left)) - getHeight(node_at(n->right));
}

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

void LR_Rotate(tree_node *z, tree_node *x) {
    trace("Came to LR\n");
    bool current = change_begins();
    tree_node *y = node_at(z->left);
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
        if (key_of(n) > key_of(y))
            RR_Rotate(z);
        else
            RL_Rotate(z, node_at(y->left));
    } else {
        tree_node *y = node_at(z->left);
        if (key_of(n) <= key_of(y)) {
            LL_rotate(z);
        } else {
            dump_whole_tree();
            LR_Rotate(z, node_at(y->right));
        }
    }
}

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
    for (tree_node *cur = node_at(n->parent); cur; cur = node_at(cur->parent)) {
        int b = get_balance(cur);
        if (b < -1 || b > 1) rotate(cur, n);
    }
}

void remove_block_from_tree(root_record *r, tree_node *n) {
    if (n->left && n->right) {
        tree_node *s = get_min_node(node_at(n->right));
        remove_block_from_tree(r, s);
        bool current = change_begins();
        size_t at = line_place(n, current);
        // The successor's walk may have rotated at n: read its links again.
        take_place(s, n);
        s->left = n->left;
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
    if (!p) {
        r->tree_root = child;
        text_left(n, nullptr, current, at);
        clear_links(n);
        return;
    }
    if (p->left == off(n))
        p->left = child;
    else
        p->right = child;
    refresh_heights_from(p);
    text_left(n, p, current, at);
    removal_walk(p);
    clear_links(n);
}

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
    fit_side_tables();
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
    h->size = capacity_of(h);
    if (next && next->is_free == MM_TRUE) {
        remove_block_from_tree(root, &next->node);
        merge_free_blocks(h, next);
    }
    if (prev && prev->is_free == MM_TRUE) {
        remove_block_from_tree(root, &prev->node);
        prev->size = static_cast<uint32_t>(reinterpret_cast<char *>(h) - reinterpret_cast<char *>(prev)) -
                     BLOCK_OVERHEAD;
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
    if (asize == 0) {
        mm_free(ptr);
        return nullptr;
    }
    metadata_block *h = header_of(ptr);
    if (asize == h->size) return ptr;
    if (asize < h->size) return shrink_block(h, asize);
    return grow_block(h, asize);
}

}  // extern "C"
