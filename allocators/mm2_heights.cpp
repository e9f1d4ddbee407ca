// The tree allocator's kept heights (mm2_heights.h): the table.
#include "allocators/mm2_heights.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "heap/heap_size.h"
#include "support/output.h"

namespace mm2 {

namespace {

constexpr size_t default_height_slots = MEM_HEAP_CAPACITY / 8;
// A byte per height is enough: a balanced tree 255 levels high would need far more nodes than
// 32-bit heap offsets can address.
uint8_t default_heights[default_height_slots];
// Entries in the table kept_height points at; the two change together.
size_t height_slots = default_height_slots;

}  // namespace

uint8_t *kept_height = default_heights;

void *side_table(size_t n, size_t size) {
    void *p = mmap(nullptr, n * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        out_flush();
        std::fprintf(stderr, "mm2: no room for the tree's tables of a %zu-byte heap\n", heap_capacity());
        std::exit(1);
    }
    return p;
}

void fit_height_table() {
    size_t slots = heap_capacity() / 8;
    // The table only grows: a 1 MiB capacity needs 131072 entries, and a later, smaller heap keeps
    // using the larger table.
    if (slots <= height_slots) return;
    kept_height = static_cast<uint8_t *>(side_table(slots, sizeof *kept_height));
    height_slots = slots;
}

}  // namespace mm2
