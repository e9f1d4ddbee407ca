// The tree allocator's dumps (mm2_dump.h): a tree's lines composed by hand,
// and the whole tree's dump kept as text and edited in place.
#include "allocators/mm2_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "allocators/mm2_heights.h"
#include "heap/heap_size.h"
#include "support/output.h"
#include "support/setting.h"

namespace mm2 {

#if !ALLOCRUN_QUIET
namespace {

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
constexpr size_t default_text_slots = MEM_HEAP_CAPACITY / 8;
uint32_t default_text_len[default_text_slots];
uint32_t *kept_text_len = default_text_len;
size_t table_slots = default_text_slots;

uint32_t text_len_at(uint32_t link) { return link ? kept_text_len[link >> 3] : 0; }
uint32_t &text_len(tree_node *n) { return kept_text_len[heap_off(n) >> 3]; }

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
void add_text_len_from(tree_node *n, uint32_t delta) {
    for (; n; n = node_at(n->parent)) text_len(n) += delta;
}

// Where n's line lies in the whole tree's dump: after each ancestor's line,
// and after the ancestor's left subtree where n lies in its right one.
size_t text_offset(tree_node *n) {
    size_t at = 0;
    for (tree_node *p = node_at(n->parent); p; n = p, p = node_at(p->parent)) {
        at += text_len(p) - text_len(n);
        if (p->left == heap_off(n)) at -= text_len_at(p->right);
    }
    return at;
}

bool dump_current() {
    return whole_dump.at == tree_changes && whole_dump.top == root->tree_root && whole_dump.origin == heap_origin;
}

// The kept text has followed the change.
void dump_follows() {
    whole_dump.at = tree_changes;
    whole_dump.top = root->tree_root;
    whole_dump.origin = heap_origin;
}

char *text_at(size_t at) { return whole_dump.text.data() + at; }
void put_line(size_t at, tree_node *n) { dump_line(text_at(at), key_of(n)); }
void move_text(size_t to, size_t from, size_t n) { std::memmove(text_at(to), text_at(from), n); }
// Makes the n bytes at `at` into m bytes, the text after them moved along.
void resize_text(size_t at, size_t n, size_t m) {
    std::vector<char> &t = whole_dump.text;
    if (m > n) t.insert(t.begin() + static_cast<ptrdiff_t>(at + n), m - n, '\0');
    if (m < n) t.erase(t.begin() + static_cast<ptrdiff_t>(at + m), t.begin() + static_cast<ptrdiff_t>(at + n));
}

// After a rotation (links and heights done): the kept lengths of the nodes
// that moved (lower first, top last); the text of the subtree keeps its place
// and its length, since it holds the same nodes.  Returns where it starts.
size_t text_rotated(tree_node *lower, tree_node *also_lower, tree_node *top) {
    refresh_text_len(lower);
    if (also_lower) refresh_text_len(also_lower);
    refresh_text_len(top);
    return text_offset(top);
}

const bool verify_dumps = yes_no_setting(setting_name::verify_dumps, false);

void verify_kept_dump(tree_node *top) {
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

}  // namespace

// A table for the heap's capacity, once it exceeds what the table holds
// (every entry is written when its node enters the tree).
void fit_dump_table() {
    size_t slots = heap_capacity() / 8;
    if (slots <= table_slots) return;
    kept_text_len = static_cast<uint32_t *>(side_table(slots, sizeof *kept_text_len));
    table_slots = slots;
}

// Where n's line lies, where the kept text is to follow a change.
size_t line_place(tree_node *n, bool current) { return current ? text_offset(n) : 0; }

// A change of the tree begins: returns whether the kept text is the dump of
// the tree as it stands, so that the change may edit it.
bool change_begins() {
    bool current = !ALLOCRUN_PRINTF_DUMPS && dump_current();
    ++tree_changes;
    return current;
}

// n has entered the tree as a leaf (or as the only node).
void text_entered(tree_node *n, bool current) {
    uint32_t line = dump_line_size(key_of(n));
    text_len(n) = line;
    add_text_len_from(node_at(n->parent), line);
    if (!current) return;
    size_t at = text_offset(n);
    resize_text(at, 0, line);
    put_line(at, n);
    dump_follows();
}

// The tree holds n alone, just placed there by mm_init or an insertion into
// the empty tree: the text starts afresh.
void text_starts(tree_node *n) {
    whole_dump.text.clear();
    text_entered(n, true);
}

// n, whose line lay at `at`, has left the tree from under p (null for the
// root); at most one child has taken its place, and its subtree's text
// already follows n's line.
void text_left(tree_node *n, tree_node *p, bool current, size_t at) {
    uint32_t line = dump_line_size(key_of(n));
    add_text_len_from(p, 0u - line);
    if (!current) return;
    resize_text(at, line, 0);
    dump_follows();
}

// s has taken the place of n, whose line lay at `at`, children and all.
void text_took_place(tree_node *s, tree_node *n, bool current, size_t at) {
    uint32_t ln = dump_line_size(key_of(n)), ls = dump_line_size(key_of(s));
    text_len(s) = text_len(n) - ln + ls;
    add_text_len_from(node_at(s->parent), ls - ln);
    if (!current) return;
    resize_text(at, ln, ls);
    put_line(at, s);
    dump_follows();
}

// Single rotations.  LL at z (y its left child, A y's left subtree):
// z y A ... becomes y A z ...; RR at z (y its right child, B z's left
// subtree): z B y ... becomes y z B ...; the rest stays where it was.
void text_rotated_ll(tree_node *z, tree_node *y, bool current) {
    size_t at = text_rotated(z, nullptr, y);
    if (!current) return;
    size_t lz = dump_line_size(key_of(z)), ly = dump_line_size(key_of(y)), a = text_len_at(y->left);
    move_text(at, at + lz, ly + a);
    put_line(at + ly + a, z);
    dump_follows();
}

void text_rotated_rr(tree_node *z, tree_node *y, bool current) {
    size_t at = text_rotated(z, nullptr, y);
    if (!current) return;
    size_t lz = dump_line_size(key_of(z)), ly = dump_line_size(key_of(y)), b = text_len_at(z->left);
    move_text(at + ly, at, lz + b);
    put_line(at, y);
    dump_follows();
}

// Double rotations with pivot x, whose subtrees a (left) and b (right) part.
// LR at z (y its left child, D y's left subtree): z y D x a b ... becomes
// x y D a z b ...; RL at z (y its right child, B z's left subtree):
// z B y x a b ... becomes x z B a y b ...; b and what follows stay in place.
void text_rotated_lr(tree_node *z, tree_node *y, tree_node *x, bool current) {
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

void text_rotated_rl(tree_node *z, tree_node *y, tree_node *x, bool current) {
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

void dump_whole_tree() {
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

bool kept_dump_text(const char *&text, size_t &size) {
    if (!dump_current()) return false;
    text = whole_dump.text.data();
    size = whole_dump.text.size();
    return true;
}

void inorderTraversal(tree_node *n) {
    if (!n) return;
    out_batch out;
    batch_writer w(out);
    dump_subtree(w, n);
}

#else  // the quiet variant dumps nothing

bool kept_dump_text(const char *&, size_t &) { return false; }
void inorderTraversal(tree_node *) {}

#endif

}  // namespace mm2
