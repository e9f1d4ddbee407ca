// The heap checker of the list allocator.  Checks tiling and neighbour links,
// list membership and node links, ascending order, no two free neighbours,
// alignment, the end word, and that every footer holds its block's size.
#include "tests/list/list_heap_check.h"

#include <set>
#include <sstream>

namespace {

// Faults that have no value to compare leave got and want at 0, and the message still prints both.
std::string fault(const char *what, uint32_t off, uint64_t got = 0, uint64_t want = 0) {
    std::ostringstream s;
    s << what << " at offset " << off << " (got " << got << ", expected " << want << ")";
    return s.str();
}

// An empty error means the whole chain passed. On a fault the set is returned empty, so
// free_blocks is meaningful only without an error.
struct chain_summary {
    std::set<uint32_t> free_blocks;
    std::string error;
};

// Tiling, links, alignment, no free neighbours, footers, the end word.
chain_summary check_chain() {
    chain_summary out;
    char *h = heap_origin;
    char *brk = heap_break();
    uint32_t heap_size = bytes_between(h, brk);
    metadata_block *prev = nullptr;
    uint32_t off = FIRST_BLOCK_OFFSET;
    // A block takes at least BLOCK_OVERHEAD bytes, which bounds the number of blocks the heap can
    // hold and so the number of steps.
    for (uint32_t steps = 0; steps <= heap_size / BLOCK_OVERHEAD; ++steps) {
        metadata_block *b = heap_ptr<metadata_block>(off);
        if (off % ALIGNMENT) return {{}, fault("misaligned header", off)};
        if (b->is_free != MM_TRUE && b->is_free != MM_FALSE) return {{}, fault("bad is_free", off, b->is_free)};
        if (b->size % ALIGNMENT) return {{}, fault("size not a multiple of 8", off, b->size)};
        if (b->prev_block != heap_off(prev)) return {{}, fault("prev_block", off, b->prev_block, heap_off(prev))};
        // The last block has next_block 0, and its extent runs to the break.
        uint32_t end = b->next_block ? b->next_block : heap_size;
        if (end <= off || end > heap_size || (end - off) % ALIGNMENT) return {{}, fault("extent end", off, end)};
        // The sum is done in 64 bits because a corrupt size such as 4294967288 plus 32 would wrap
        // to a small number and pass. This test must come before the footer is read, since the
        // footer's place depends on the size. A size below the capacity is allowed: the difference
        // is slack.
        if (uint64_t{end} - off < uint64_t{BLOCK_OVERHEAD} + b->size)
            return {{}, fault("size beyond capacity", off, b->size, end - off - BLOCK_OVERHEAD)};
        if (footer_of(b, b->size) != b->size) return {{}, fault("footer", off, footer_of(b, b->size), b->size)};
        if (b->is_free == MM_TRUE) {
            if (prev && prev->is_free == MM_TRUE) return {{}, fault("two free neighbours", off)};
            out.free_blocks.insert(off);
        } else if (b->node.prev || b->node.next) {
            return {{}, fault("allocated block with node links", off)};
        }
        // The end word records the last block's full capacity, slack included. A block of S - 72
        // alone on one page has 32 bytes of slack and an end word of S - 40. Once free, that block
        // must cover its slack.
        if (!b->next_block) {
            uint32_t capacity = heap_size - off - BLOCK_OVERHEAD;
            if (end_word() != capacity) return {{}, fault("end word", off, end_word(), capacity)};
            if (b->is_free == MM_TRUE && b->size != capacity)
                return {{}, fault("free last block with slack", off, b->size, capacity)};
            return out;
        }
        prev = b;
        off = b->next_block;
    }
    return {{}, "block chain does not end"};
}

// Takes the free blocks found by check_chain, so it must run after it. A node is looked up in that
// set before its fields are read, which keeps a wild link from being followed.
std::string check_list(const std::set<uint32_t> &free_blocks) {
    uint32_t prev_node = 0;
    uint32_t prev_size = 0;
    size_t count = 0;
    for (uint32_t node = head->first_node; node; node = heap_ptr<free_node>(node)->next) {
        uint32_t block = node - static_cast<uint32_t>(offsetof(metadata_block, node));
        if (!free_blocks.count(block)) return fault("list node not on a free block of the chain", node);
        if (++count > free_blocks.size()) return "free list longer than the free blocks (a cycle?)";
        free_node *n = heap_ptr<free_node>(node);
        if (n->prev != prev_node) return fault("node prev link", node, n->prev, prev_node);
        uint32_t size = heap_ptr<metadata_block>(block)->size;
        // Equal sizes pass; their first-in, first-out order is not checked here.
        if (size < prev_size) return fault("list out of order", node, size, prev_size);
        prev_node = node;
        prev_size = size;
    }
    // The nodes seen so far all lie on free blocks, so a smaller count means that some free block
    // was never linked.
    if (count != free_blocks.size()) return fault("free blocks missing from the list", 0, count, free_blocks.size());
    return "";
}

}  // namespace

// The heap start and the list head are checked first because the walks depend on them.
std::string check_list_heap() {
    if (heap_origin != mem_heap_lo()) return "heap_origin not bound to the heap";
    if (reinterpret_cast<char *>(head) != heap_origin) return "head is not the heap start";
    chain_summary chain = check_chain();
    if (!chain.error.empty()) return chain.error;
    return check_list(chain.free_blocks);
}

// Checks nothing on the way, so a test can look at the list in any state. The cap ends the walk if
// the links form a cycle.
std::vector<std::pair<uint32_t, uint32_t>> free_list_contents() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (free_node *n = heap_ptr<free_node>(head->first_node); n; n = heap_ptr<free_node>(n->next)) {
        metadata_block *b = block_of_node(n);
        out.emplace_back(heap_off(b), b->size);
        if (out.size() > 100000) break;
    }
    return out;
}
