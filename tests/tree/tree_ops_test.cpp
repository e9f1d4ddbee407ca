// The free-block tree on its own: insertions, removals and rotations with
// their exact dump and rotation lines, on blocks laid out by hand in a small
// arena that stands in for the heap.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "allocators/mm2_layout.h"
#include "tests/support/capture.h"
#include "tests/tree/heap_check.h"

using namespace mm2;

namespace {

// The sizes stand in pre-order, so dump({16, 8, 24}) is the text for a root 16 with children 8 and
// 24. They are signed and wide so that a size printed as a negative number can be expected too.
std::string dump(std::initializer_list<long long> sizes) {
    std::string s;
    for (long long v : sizes) s += "Block size=" + std::to_string(v) + "\n";
    return s;
}

// Points the allocator's globals heap_origin and root at the fixture's own arena. Tree links are
// offsets from heap_origin, with 0 for no node, so both globals must be set before a block is made
// or linked.
class TreeOps : public ::testing::Test {
protected:
    void SetUp() override {
        saved_origin = heap_origin;
        saved_root = root;
        heap_origin = arena;
        root = reinterpret_cast<root_record *>(arena);
        root->tree_root = 0;
    }
    void TearDown() override {
        heap_origin = saved_origin;
        root = saved_root;
    }

    // A free block of the given size, not yet in the tree (only the header
    // matters to the tree, so blocks sit 64 bytes apart whatever their size).
    metadata_block *block(uint32_t size) {
        // The first 8 bytes are left to the root record. Nothing checks the arena's end: 4096
        // bytes hold 63 blocks at this spacing, and the largest test makes 60.
        auto *b = block_at_addr(arena + 8 + 64 * blocks.size());
        b->is_free = MM_TRUE;
        b->size = size;
        b->node = init_free_node();
        blocks.push_back(b);
        return b;
    }
    // Returns what the insertion printed. The block also joins blocks, so blocks[i] is the i-th
    // one made, and it keeps that index after its removal from the tree.
    std::string insert(uint32_t size) {
        metadata_block *b = block(size);
        return stdout_of([&] { insert_node_in_freelist(root, b); });
    }
    std::string remove(metadata_block *b) {
        return stdout_of([&] { remove_block_from_tree(root, &b->node); });
    }
    void insert_all(std::initializer_list<uint32_t> sizes) {
        for (uint32_t s : sizes) insert(s);
    }
    tree_node *top() { return node_at(root->tree_root); }
    // A missing child reads as size 0, so callers can compare sizes without testing the link
    // first.
    uint32_t size_at(uint32_t node) { return node ? key_of(node_at(node)) : 0; }
    void expect_sound() {
        size_t n = 0;
        EXPECT_EQ(mm2_test::check_tree(n), "");
    }
    void expect_cleared(metadata_block *b) {
        EXPECT_EQ(b->node.left, 0u);
        EXPECT_EQ(b->node.right, 0u);
        EXPECT_EQ(b->node.parent, 0u);
    }

    alignas(8) char arena[4096] = {};
    std::vector<metadata_block *> blocks;
    char *saved_origin = nullptr;
    root_record *saved_root = nullptr;
};

TEST_F(TreeOps, InsertIntoEmptyTreeWritesNothing) {
    EXPECT_EQ(insert(8), "");
    EXPECT_EQ(top(), &blocks[0]->node);
    EXPECT_EQ(top()->parent, 0u);
}

// The second 8 goes left of the first and the third left of the second. The LL rotation then lifts
// the middle block B, with C on its left and A on its right, so equal sizes can end up on either
// side.
TEST_F(TreeOps, EqualSizesGoLeftAndRotateLL) {
    EXPECT_EQ(insert(8), "");
    EXPECT_EQ(insert(8), dump({8, 8}));
    EXPECT_EQ(insert(8), dump({8, 8, 8}) + dump({8, 8, 8}) + "Came to LL\n" + dump({8, 8, 8}));
    metadata_block *a = blocks[0], *b = blocks[1], *c = blocks[2];
    EXPECT_EQ(top(), &b->node);
    EXPECT_EQ(b->node.left, heap_off(&c->node));
    EXPECT_EQ(b->node.right, heap_off(&a->node));
    expect_sound();

    // Removing A (the right child, of B's size) rebalances nothing.
    EXPECT_EQ(remove(a), dump({8, 8}));
    EXPECT_EQ(b->node.left, heap_off(&c->node));
    EXPECT_EQ(b->node.right, 0u);
    expect_cleared(a);
    expect_sound();
}

// The third insertion of three sizes: its exact lines and the shape it leaves
// (always 16 at the root with 8 and 24 below).
struct ThreeCase {
    // Sizes in insertion order; third is all that the last insertion must print.
    uint32_t a, b, c;
    std::string third;
};

TEST_F(TreeOps, ThirdInsertionRotations) {
    // LR expects three dumps before its rotation line where RR and RL expect two, so each text is
    // spelled out.
    const ThreeCase cases[] = {
        {8, 16, 24, dump({8, 16, 24}) + dump({8, 16, 24}) + "Came to RR\n" + dump({16, 8, 24})},
        {24, 8, 16, dump({24, 8, 16}) + dump({24, 8, 16}) + dump({24, 8, 16}) + "Came to LR\n" + dump({16, 8, 24})},
        {8, 24, 16, dump({8, 24, 16}) + dump({8, 24, 16}) + "Came to RL\n" + dump({16, 8, 24})},
    };
    for (const ThreeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + "," + std::to_string(c.c));
        // Emptying the tree and the list together lets block() reuse the arena from its start
        // without old nodes still being linked.
        root->tree_root = 0;
        blocks.clear();
        insert(c.a);
        insert(c.b);
        EXPECT_EQ(insert(c.c), c.third);
        EXPECT_EQ(key_of(top()), 16u);
        EXPECT_EQ(size_at(top()->left), 8u);
        EXPECT_EQ(size_at(top()->right), 24u);
        for (metadata_block *b : blocks)
            if (b->size != 16) {
                EXPECT_EQ(b->node.left, 0u);
                EXPECT_EQ(b->node.right, 0u);
            }
        expect_sound();
    }
}

TEST_F(TreeOps, RemoveRootWithTwoChildrenTakesSuccessor) {
    insert_all({8, 24, 16});  // 16 (8, 24) after the RL rotation
    metadata_block *sixteen = blocks[2], *eight = blocks[0], *twenty_four = blocks[1];
    // The successor 24 takes the root and keeps 8 on its left. The expected dump still has 16 on
    // top, with 24 already out of its old place.
    EXPECT_EQ(remove(sixteen), dump({16, 8}));
    EXPECT_EQ(top(), &twenty_four->node);
    EXPECT_EQ(twenty_four->node.left, heap_off(&eight->node));
    EXPECT_EQ(twenty_four->node.right, 0u);
    EXPECT_EQ(eight->node.parent, heap_off(&twenty_four->node));
    expect_cleared(sixteen);
    expect_sound();
}

TEST_F(TreeOps, RemovalWalkRotatesRR) {
    // The tree is 16 (8, 24) with 32 right of 24. Without 8 the right side is two levels deeper,
    // so 24 moves up.
    insert_all({16, 8, 24, 32});
    EXPECT_EQ(remove(blocks[1]), dump({16, 24, 32}) + "Came to RR\n" + dump({24, 16, 32}));
    expect_sound();
}

TEST_F(TreeOps, InsertionLRDeepInTree) {
    // 27 goes left of 50, right of 25 and left of 30, making 50 left-heavy. 30 rises to the root,
    // handing 27 to 25 and leaving 50 with only 75.
    insert_all({50, 25, 75, 10, 30});
    std::string d = dump({50, 25, 10, 30, 27, 75});
    EXPECT_EQ(insert(27), d + d + d + d + "Came to LR\n" + dump({30, 25, 10, 27, 50, 75}));
    EXPECT_EQ(key_of(top()), 30u);
    tree_node *l = node_at(top()->left), *r = node_at(top()->right);
    EXPECT_EQ(key_of(l), 25u);
    EXPECT_EQ(size_at(l->left), 10u);
    EXPECT_EQ(size_at(l->right), 27u);
    EXPECT_EQ(key_of(r), 50u);
    EXPECT_EQ(r->left, 0u);
    EXPECT_EQ(size_at(r->right), 75u);
    expect_sound();
}

// Equal sizes go left and rotations keep the in-order sequence, so among equals the latest comes
// first. Here that sequence is blocks 5, 1, 3, 4, 2, 0: the minimum is blocks[5] and the largest
// blocks[0].
TEST_F(TreeOps, LargestTakesEarliestInsertedAndMinTakesLatest) {
    insert_all({40, 8, 40, 16, 40, 8});
    EXPECT_EQ(get_node_from_tree(root), blocks[0]);
    EXPECT_EQ(block_of(get_min_node(top())), blocks[5]);
    expect_sound();
}

// 0x80000000 prints as -2147483648 yet must go right of 8 and count as the largest; a signed
// comparison would put it on the left.
TEST_F(TreeOps, HugeSizesPrintSignedCompareUnsigned) {
    insert(8);
    EXPECT_EQ(insert(0x80000000u), dump({8, -2147483648LL}));
    EXPECT_EQ(blocks[0]->node.right, heap_off(&blocks[1]->node));
    EXPECT_EQ(get_node_from_tree(root), blocks[1]);
}

TEST_F(TreeOps, DumpNumbersAtDigitBoundaries) {
    // The lone block is made the root directly, so its size can be changed in place with no order
    // to break.
    metadata_block *b = block(0);
    root->tree_root = heap_off(&b->node);
    // Values on both sides of a change in digit count, then those above 2147483647, which print as
    // negative: 4294967288 as -8 and 4294967295 as -1.
    const uint32_t values[] = {0,         7,          9,          10,          99,          100,
                               999,       1000,       99999,      100000,      9999999,     10000000,
                               999999999, 1000000000, 2147483647, 2147483648u, 4294967288u, 4294967295u};
    for (uint32_t v : values) {
        b->size = v;
        char line[32];
        std::snprintf(line, sizeof line, "Block size=%d\n", static_cast<int>(v));
        EXPECT_EQ(stdout_of([&] { inorderTraversal(top()); }), line);
    }
}

// Plain recursion gives the expected pre-order text independently of inorderTraversal. It ends on
// a null node, so node_at must give null for offset 0.
void reference_dump(tree_node *n, std::string &out) {
    if (!n) return;
    out += "Block size=" + std::to_string(static_cast<int>(key_of(n))) + "\n";
    reference_dump(node_at(n->left), out);
    reference_dump(node_at(n->right), out);
}

// A degenerate tree (a left spine of 100 nodes, each with a right leaf) is
// deeper than the dump's stack of pending right children; the dump must
// still come out in pre-order.
TEST_F(TreeOps, DumpOfDeepTreeKeepsPreOrder) {
    // 200 blocks of 32 bytes do not fit the arena. The 64-bit words keep the storage aligned to 8
    // bytes, and TearDown puts the globals back.
    std::vector<uint64_t> big((8 + 32 * 200) / 8 + 1);
    heap_origin = reinterpret_cast<char *>(big.data());
    root = reinterpret_cast<root_record *>(heap_origin);
    auto make = [&](int i) {
        auto *b = block_at_addr(heap_origin + 8 + 32 * i);
        // Each size is distinct, so a misplaced line shows. The sizes do not follow search order,
        // which is harmless as the dump only follows links.
        b->size = static_cast<uint32_t>(8 * i);
        b->node = init_free_node();
        return &b->node;
    };
    tree_node *prev = nullptr;
    for (int i = 0; i < 100; ++i) {
        // Spine i has size 16 * i and its leaf 8 more. The dump runs 0, 16, up to 1584, then the
        // leaves from the deepest: 1592, 1576, down to 8.
        tree_node *spine = make(2 * i), *leaf = make(2 * i + 1);
        spine->right = heap_off(leaf);
        if (prev) prev->left = heap_off(spine);
        else root->tree_root = heap_off(spine);
        prev = spine;
    }
    std::string expected;
    reference_dump(top(), expected);
    EXPECT_EQ(stdout_of([&] { inorderTraversal(top()); }), expected);
}

// Many insertions and removals in a scrambled order keep the tree sound and
// every removed node's links cleared.
TEST_F(TreeOps, ScrambledInsertRemoveStaysBalanced) {
    std::string err;
    // The dumps are captured and dropped. Findings go into err and are tested outside, where a
    // failure report is not swallowed with them.
    stdout_of([&] {
        for (uint32_t i = 0; i < 60; ++i) {
            // Sixty blocks share 23 sizes from 0 to 176, so each size occurs two or three times.
            metadata_block *b = block(8 * ((i * 37) % 23));
            insert_node_in_freelist(root, b);
        }
        size_t count = 0;
        for (uint32_t i = 0; i < 60 && err.empty(); i += 1) {
            // 7 and 60 have no common factor, so the indices 0, 7, 14 and on to 56, 3 reach every
            // block exactly once.
            metadata_block *b = blocks[(i * 7) % 60];
            remove_block_from_tree(root, &b->node);
            err = mm2_test::check_tree(count);
            // Must follow check_tree, whose result overwrites err. After removal i, 59 - i nodes
            // remain, down to 0 after the last.
            if (b->node.left || b->node.right || b->node.parent) err = "links left on a removed node";
            if (count != 59 - i) err = "node count " + std::to_string(count);
        }
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(root->tree_root, 0u);
}

}  // namespace
