// Output speed of the tree allocator's dumps, its largest output: the dump
// itself (inorderTraversal: hand-formatted lines composed in one out_batch per
// dump) against printf of the same lines in the same walk, both into
// /dev/null through the same stdout buffer.
//   bench_output [nodes [dumps]]   (defaults 1000 and 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "allocators/mm2_layout.h"
#include "support/output.h"

using namespace mm2;

namespace {

// A perfectly balanced tree over sizes[lo, hi), blocks laid out 32 bytes apart.
uint32_t build(std::vector<uint32_t> &sizes, size_t lo, size_t hi, uint32_t parent) {
    if (lo >= hi) return 0;
    size_t mid = lo + (hi - lo) / 2;
    metadata_block *b = block_at_addr(heap_origin + 8 + 32 * mid);
    b->is_free = MM_TRUE;
    b->size = sizes[mid];
    b->node.parent = parent;
    uint32_t self = heap_off(&b->node);
    b->node.left = build(sizes, lo, mid, self);
    b->node.right = build(sizes, mid + 1, hi, self);
    return self;
}

void printf_dump(tree_node *n) {
    for (; n; n = node_at(n->right)) {
        std::printf("Block size=%d\n", static_cast<int>(key_of(n)));
        printf_dump(node_at(n->left));
    }
}

template <class F>
double seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::fflush(stdout);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    size_t nodes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    int dumps = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    out_init();

    std::vector<uint64_t> arena((8 + 32 * nodes) / 8 + 1);
    heap_origin = reinterpret_cast<char *>(arena.data());
    root = reinterpret_cast<root_record *>(heap_origin);
    // Sizes of 1 to 7 digits, as a long trace's free blocks have.
    std::mt19937 rng(42);
    std::vector<uint32_t> sizes(nodes);
    for (uint32_t &s : sizes) s = 8 * (rng() % 10 == 0 ? rng() % 2000000 : rng() % 1000);
    std::sort(sizes.begin(), sizes.end());
    root->tree_root = build(sizes, 0, nodes, 0);
    tree_node *top = node_at(root->tree_root);

    double lines = static_cast<double>(nodes) * dumps;
    // The best of five rounds of each, so that a busy machine disturbs less.
    double t_printf = 1e300, t_dump = 1e300;
    for (int round = 0; round < 5; ++round) {
        t_printf = std::min(t_printf, seconds([&] {
                                for (int i = 0; i < dumps; ++i) printf_dump(top);
                            }));
        t_dump = std::min(t_dump, seconds([&] {
                              for (int i = 0; i < dumps; ++i) inorderTraversal(top);
                          }));
    }
    std::fprintf(stderr, "%zu nodes x %d dumps = %.0f lines per round, best of 5 rounds\n", nodes, dumps, lines);
    std::fprintf(stderr, "printf:           %8.3f s  %6.1f ns/line\n", t_printf, 1e9 * t_printf / lines);
    std::fprintf(stderr, "inorderTraversal: %8.3f s  %6.1f ns/line\n", t_dump, 1e9 * t_dump / lines);
    std::fprintf(stderr, "ratio (printf / inorderTraversal): %.1fx\n", t_printf / t_dump);
    return 0;
}
