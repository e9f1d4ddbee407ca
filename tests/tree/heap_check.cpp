// The tree allocator's heap checker: the block-chain walk and the tree walk.
#include "tests/tree/heap_check.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "allocators/mm2_layout.h"

using namespace mm2;

namespace mm2_test {
namespace {

// Checks the heap from two sides, through the links of the free-block tree and along the chain of
// blocks, and reports a fault as text with its offset. The tree comes first: its links are
// verified and its visits counted, and only then are its nodes gathered into a set of offsets. The
// chain walk looks up each free block in that set, and a last comparison of counts shows that both
// views hold the same blocks. An empty string means that no fault was found.
std::string at(const void *p) { return " at offset " + std::to_string(heap_off(p)); }

// Height of the subtree, or -1 after recording a fault in err.
int walk_tree(tree_node *n, uint32_t parent, const uint32_t *&prev_key, size_t &count, std::string &err) {
    if (!n || !err.empty()) return 0;
    if (n->parent != parent) err = "parent link wrong" + at(n);
    // With err already set this call returns 0 at once, so a node with a wrong parent link is not
    // descended into. Callers test err, not the height.
    int l = walk_tree(node_at(n->left), heap_off(n), prev_key, count, err);
    if (!err.empty()) return -1;
    uint32_t *key = &block_of(n)->size;
    // prev_key is shared by the whole recursion, so in-order neighbours in different subtrees are
    // compared too. Equal sizes pass: 8, 8, 16 is accepted, 16, 8 is not.
    if (prev_key && *prev_key > *key) err = "in-order sizes decrease" + at(n);
    if (block_of(n)->is_free != MM_TRUE) err = "tree node of a block not marked free" + at(n);
    prev_key = key;
    ++count;
    int r = walk_tree(node_at(n->right), heap_off(n), prev_key, count, err);
    if (!err.empty()) return -1;
    if (l - r > 1 || r - l > 1) err = "balance " + std::to_string(l - r) + at(n);
    int height = 1 + (l > r ? l : r);
    // getHeight answers from heights kept beside the heap; they must be the
    // recursive definition's at every moment between operations.
    if (err.empty() && getHeight(n) != height)
        err = "kept height " + std::to_string(getHeight(n)) + ", subtree height " + std::to_string(height) + at(n);
    return height;
}

// Needs a tree that check_tree has passed: the parent check there stops at a link back to an
// ancestor, on which this walk would not end.
void collect_nodes(tree_node *n, std::set<uint32_t> &out) {
    for (; n; n = node_at(n->right)) {
        out.insert(heap_off(n));
        collect_nodes(node_at(n->left), out);
    }
}

// Pre-order, recursively: the dump as its definition has it.
void reference_dump(tree_node *n, std::string &out) {
    if (!n) return;
    out += "Block size=" + std::to_string(static_cast<int32_t>(key_of(n))) + "\n";
    reference_dump(node_at(n->left), out);
    reference_dump(node_at(n->right), out);
}

}  // namespace

std::string check_tree(size_t &count) {
    count = 0;
    std::string err;
    const uint32_t *prev_key = nullptr;
    walk_tree(node_at(root->tree_root), 0, prev_key, count, err);
    if (!err.empty()) return err;
    // The text the next dump writes, where the allocator keeps one, edited by
    // every change of the tree since it was last rendered.
    const char *text = nullptr;
    size_t size = 0;
    if (kept_dump_text(text, size)) {
        std::string expected;
        reference_dump(node_at(root->tree_root), expected);
        if (std::string_view(text, size) != expected) return "kept dump text differs from the tree's dump";
    }
    return "";
}

std::string check_heap() {
    size_t tree_count = 0;
    std::string err = check_tree(tree_count);
    if (!err.empty()) return "tree: " + err;
    if (reinterpret_cast<char *>(root) != heap_origin) return "root record not at the heap start";
    std::set<uint32_t> tree_nodes;
    collect_nodes(node_at(root->tree_root), tree_nodes);
    // A parent whose two links name one leaf of its own size passes the parent and order checks.
    // The walk then counts 3 visits, but the set holds 2 offsets.
    if (tree_nodes.size() != tree_count) return "tree shares nodes";

    char *brk = heap_break();
    size_t free_count = 0;
    metadata_block *prev = nullptr;
    for (metadata_block *b = first_block(); b; prev = b, b = block_at(b->next_block)) {
        char *h = reinterpret_cast<char *>(b);
        // Must precede the tests below, which read the header's fields.
        if (h + BLOCK_OVERHEAD > brk) return "header beyond the break" + at(b);
        if (b->prev_block != heap_off(prev)) return "prev_block wrong" + at(b);
        // Links have to climb strictly, so the loop cannot run in a circle.
        if (b->next_block && block_at(b->next_block) <= b) return "next_block not above" + at(b);
        if (heap_off(b) % 8 || b->size % 8) return "misaligned header or size" + at(b);
        uint32_t cap = capacity_of(b);
        // Room reaches to the next header, or to the break for the last block. With 40 bytes of
        // overhead, a block at 8 followed by one at 56 has room for 8, so size 16 fails; a smaller
        // size than the room is slack and passes.
        if (static_cast<int64_t>(b->next_block ? heap_off(block_at(b->next_block)) : heap_off(brk)) - heap_off(b) -
                BLOCK_OVERHEAD <
            b->size)
            return "size beyond capacity" + at(b);
        if (cap % 8) return "capacity not a multiple of 8" + at(b);
        if (*footer_of(b) != b->size) return "footer differs from size" + at(b);
        if (b->is_free == MM_TRUE) {
            ++free_count;
            if (!tree_nodes.count(heap_off(&b->node))) return "free block not in the tree" + at(b);
            if (prev && prev->is_free == MM_TRUE) return "two free neighbours" + at(b);
        } else if (b->is_free == MM_FALSE) {
            if (b->node.left || b->node.right || b->node.parent) return "allocated block with tree links" + at(b);
        } else {
            return "is_free neither true nor false" + at(b);
        }
        if (!b->next_block && *end_word() != cap) return "end word differs from the last capacity" + at(b);
    }
    // Each free block of the chain was found in the set, so equal counts leave no stray node in
    // the tree.
    if (free_count != tree_count) return "tree holds blocks not in the chain";
    return "";
}

}  // namespace mm2_test
