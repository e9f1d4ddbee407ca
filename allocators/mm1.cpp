// The size-ordered list allocator: blocks end to end in address order, free
// blocks in one doubly linked list in ascending order of size, first fit on
// that list (the smallest block that fits), immediate merging on release and
// heap growth in whole pages.  Records and accessors are in mm1_layout.h.
#include <charconv>
#include <cstring>

#include "allocators/mm1_layout.h"
#include "support/diagnostic.h"
#include "support/formats.h"
#include "driver/mm.h"
#include "support/output.h"
#include "heap/memlib.h"

team_record team = {
    "allocrun list allocator", "size-ordered free list, first fit, immediate merging", "mm1", "", "",
};

freelist_anchor *head = nullptr;
void *init_mem_sbrk_break = nullptr;

namespace {

// The largest request whose rounding up to 8 still fits 32 bits.
constexpr size_t MAX_ROUNDABLE = UINT32_MAX - (ALIGNMENT - 1);

void *const sbrk_failed = reinterpret_cast<void *>(static_cast<intptr_t>(-1));

uint32_t round_up8(size_t size) { return static_cast<uint32_t>((size + ALIGNMENT - 1) & ~size_t{ALIGNMENT - 1}); }

uint32_t page_size() { return static_cast<uint32_t>(mem_pagesize()); }

/* ---- Trace lines ---- */

// "%u [IN MALLOC]\n" with the size as passed.  A size beyond 32 bits (only a
// 64-bit caller can pass one) is printed in full rather than cut down to a
// different request.
void trace_malloc(size_t size) {
    if constexpr (allocrun_trace_lines) {
        char line[40];
        char *p =
            size <= UINT32_MAX ? fmt_u32(line, static_cast<uint32_t>(size)) : std::to_chars(line, line + 20, size).ptr;
        static constexpr char tail[] = " [IN MALLOC]\n";
        std::memcpy(p, tail, sizeof tail - 1);
        out_write(line, static_cast<size_t>(p - line) + sizeof tail - 1);
    }
}

void trace_malloc_failed() {
    if constexpr (allocrun_trace_lines) out_literal(formats::list_malloc_failed_line);
}

void trace_free() {
    if constexpr (allocrun_trace_lines) out_literal("[IN FREE]\n");
}

void trace_realloc() {
    if constexpr (allocrun_trace_lines) out_literal("[IN REALLOC]\n");
}

/* ---- Block helpers ---- */

// A block's header fields for a fresh block that is not in the free list.
void lay_out_block(metadata_block *b, int32_t is_free, uint32_t size) {
    b->is_free = is_free;
    b->size = size;
    b->node = init_free_node();
}

// Point the block after `b` (if any) back at `b`.
void link_back(metadata_block *b) {
    if (metadata_block *n = next_of(b)) n->prev_block = heap_off(b);
}

// The bytes from the end of b's accounted extent to the next header (or to
// the break when b is last).
uint32_t slack_of(metadata_block *b) {
    if (metadata_block *n = next_of(b)) return static_cast<uint32_t>(get_internal_fragmented_size(b, n));
    return bytes_between(payload_of(b) + b->size + TRAILER_SIZE, heap_break());
}

bool is_free_block(const metadata_block *b) { return b && b->is_free == MM_TRUE; }

// Insert a free block R at b + 32 + size, in front of the block `next`.
metadata_block *carve_free_block(metadata_block *b, uint32_t r_size, metadata_block *next) {
    metadata_block *r = block_at(b, BLOCK_OVERHEAD + b->size);
    lay_out_block(r, MM_TRUE, r_size);
    r->prev_block = heap_off(b);
    r->next_block = heap_off(next);
    b->next_block = heap_off(r);
    link_back(r);
    footer_of(r, r_size) = r_size;
    insert_node_in_freelist(head, r);
    return r;
}

}  // namespace

/* ---- Free list ---- */

free_node init_free_node() { return free_node{0, 0}; }

void insert_node_in_freelist(freelist_anchor *anchor, metadata_block *block) {
    free_node *bn = &block->node;
    if (anchor->first_node == 0) {
        anchor->first_node = heap_off(bn);
        return;
    }
    free_node *cur = heap_ptr<free_node>(anchor->first_node);
    for (;;) {
        if (block->size < block_of_node(cur)->size) {
            bn->next = heap_off(cur);
            bn->prev = cur->prev;
            cur->prev = heap_off(bn);
            if (bn->prev) heap_ptr<free_node>(bn->prev)->next = heap_off(bn);
            else anchor->first_node = heap_off(bn);
            return;
        }
        if (cur->next == 0) {
            // Behind every block of equal size: equal sizes leave first in, first out.
            cur->next = heap_off(bn);
            bn->prev = heap_off(cur);
            return;
        }
        cur = heap_ptr<free_node>(cur->next);
    }
}

void remove_block_from_free_list(freelist_anchor *anchor, free_node *node) {
    uint32_t nn = node->next;
    uint32_t self = heap_off(node);
    if (anchor->first_node == self) {
        if (nn) heap_ptr<free_node>(nn)->prev = 0;
        anchor->first_node = nn;
    } else {
        // The predecessor is found by a walk from the head, not through node->prev.
        free_node *pred = heap_ptr<free_node>(anchor->first_node);
        while (pred->next != self) pred = heap_ptr<free_node>(pred->next);
        pred->next = nn;
        if (nn) heap_ptr<free_node>(nn)->prev = heap_off(pred);
    }
    node->prev = 0;
    node->next = 0;
}

metadata_block *get_node_from_freelist(freelist_anchor *anchor, uint32_t size) {
    for (free_node *cur = heap_ptr<free_node>(anchor->first_node); cur; cur = heap_ptr<free_node>(cur->next)) {
        metadata_block *b = block_of_node(cur);
        if (b->size >= size) return b;
    }
    return nullptr;
}

void traverse_list(free_node *node) {
    out_batch batch;
    for (; node; node = heap_ptr<free_node>(node->next)) {
        char *p = batch.reserve(32);
        static constexpr char text[] = "Block size =";
        std::memcpy(p, text, sizeof text - 1);
        p = fmt_i32(p + sizeof text - 1, static_cast<int32_t>(block_of_node(node)->size));
        *p++ = '\n';
        batch.commit(p);
    }
}

/* ---- Block operations ---- */

metadata_block *merge_free_blocks(metadata_block *first, metadata_block *second) {
    ALLOCRUN_CHECK_AT(first->is_free == MM_TRUE && second->is_free == MM_TRUE, formats::list_merge_check);
    // Any slack of `second` becomes slack of `first`: only the accounted sizes add up.
    first->size += second->size + BLOCK_OVERHEAD;
    first->next_block = second->next_block;
    link_back(first);
    return first;
}

void create_new_block_and_insert_into_freelist(metadata_block *block, uint32_t rest) {
    uint32_t n = block->size;
    footer_of(block, n) = n;
    if (block->is_free == MM_TRUE) block->is_free = MM_FALSE;
    if (rest < BLOCK_OVERHEAD) {
        // Too little for a block: the rest stays with `block` as slack.
        if (block->next_block) link_back(block);
        else word_at(payload_of(block) + n + rest) = n + rest;  // the end word: its capacity
        return;
    }
    carve_free_block(block, rest - BLOCK_OVERHEAD, next_of(block));
}

char *allocate_requested_size(uint32_t n) {
    uint32_t s = page_size();
    // Room for the block and for the free remainder behind it, in whole pages.
    uint64_t need = uint64_t{s} + n + 63;
    if (need > UINT32_MAX) return nullptr;  // the growth would pass 2^32
    uint32_t grow = s * (static_cast<uint32_t>(need) / s);
    // Growths beyond INT_MAX become negative increments, which mem_sbrk refuses.
    void *r = mem_sbrk(static_cast<int>(grow));
    return r == sbrk_failed ? nullptr : static_cast<char *>(r);
}

int32_t get_internal_fragmented_size(metadata_block *block, metadata_block *next) {
    return static_cast<int32_t>(bytes_between(payload_of(block) + block->size + TRAILER_SIZE, next));
}

/* ---- Heap setup ---- */

extern "C" int mm_init(void) {
    if (init_mem_sbrk_break == nullptr) mem_init();
    mem_reset_brk();
    uint32_t s = page_size();
    void *h = mem_sbrk(static_cast<int>(s));
    init_mem_sbrk_break = h;
    if (h == sbrk_failed) return -1;
    heap_bind();

    metadata_block *b = heap_ptr<metadata_block>(FIRST_BLOCK_OFFSET);
    lay_out_block(b, MM_TRUE, s - FIRST_BLOCK_OFFSET - BLOCK_OVERHEAD);
    b->prev_block = 0;
    b->next_block = 0;
    head = static_cast<freelist_anchor *>(h);
    head->first_node = heap_off(&b->node);
    footer_of(b, b->size) = b->size;  // also the end word
    return 0;
}

/* ---- Allocation and release ---- */

namespace {

// Hand out the free block x for a request of n bytes, splitting off the
// leftover when it is worth a block.
void *take_free_block(metadata_block *x, uint32_t n) {
    ALLOCRUN_CHECK_AT(x->is_free == MM_TRUE, formats::list_take_check);
    remove_block_from_free_list(head, &x->node);
    uint32_t leftover = x->size - n;
    x->is_free = MM_FALSE;
    x->size = n;
    footer_of(x, n) = n;
    if (leftover > BLOCK_OVERHEAD) {
        // The block after x was x's neighbour while x was free, so it is not free.
        carve_free_block(x, leftover - BLOCK_OVERHEAD, next_of(x));
    }
    // With 32 bytes or fewer left over, they stay with x as slack.
    return payload_of(x);
}

// Grow the heap for a block of n bytes and a free remainder behind it.
void *grow_and_allocate(uint32_t n) {
    char *area = allocate_requested_size(n);
    if (area == nullptr) {
        trace_malloc_failed();
        return nullptr;
    }
    // The end word just below the old break holds the capacity of the block
    // that was last, which ends at the old break.
    uint32_t last_capacity = word_at(area - TRAILER_SIZE);
    metadata_block *last = block_at(area - BLOCK_OVERHEAD - last_capacity);
    metadata_block *a = block_at(area);
    lay_out_block(a, MM_FALSE, n);
    a->prev_block = heap_off(last);
    last->next_block = heap_off(a);
    footer_of(a, n) = n;
    // The remainder is never merged with `last`, even when that one is free.
    carve_free_block(a, bytes_between(area, heap_break()) - n - 2 * BLOCK_OVERHEAD, nullptr);
    return payload_of(a);
}

}  // namespace

extern "C" void *mm_malloc(size_t size) {
    trace_malloc(size);
    if (size == 0) return nullptr;
    if (size > MAX_ROUNDABLE) {
        // No 32-bit block can hold it: refuse rather than hand out a wrapped size.
        trace_malloc_failed();
        return nullptr;
    }
    uint32_t n = round_up8(size);
    if (metadata_block *x = get_node_from_freelist(head, n)) return take_free_block(x, n);
    return grow_and_allocate(n);
}

extern "C" void mm_free(void *ptr) {
    trace_free();
    metadata_block *b = block_of_payload(ptr);
    ALLOCRUN_CHECK_AT(b->is_free == MM_FALSE, formats::list_free_check);
    metadata_block *n = next_of(b);
    metadata_block *v = prev_of(b);
    b->is_free = MM_TRUE;
    b->size += slack_of(b);
    if (is_free_block(n)) {
        remove_block_from_free_list(head, &n->node);
        merge_free_blocks(b, n);
    }
    if (is_free_block(v)) {
        remove_block_from_free_list(head, &v->node);
        v->size += slack_of(v);
        b = merge_free_blocks(v, b);
    }
    footer_of(b, b->size) = b->size;  // the end word when b is now last
    insert_node_in_freelist(head, b);
}

/* ---- Reallocation ---- */

namespace {

// The state of one resize, read before anything moves.
struct resize {
    metadata_block *b;  // the block being resized
    metadata_block *n;  // its next neighbour, or null when b is last
    metadata_block *v;  // its previous neighbour, or null when b is first
    uint32_t old;       // b's size on entry
    uint32_t f;         // b's slack on entry
    uint32_t want;      // the new size, rounded
};

void *shrink_in_place(const resize &r) {
    metadata_block *b = r.b;
    uint32_t freed = r.old - r.want;
    b->size = r.want;
    footer_of(b, r.want) = r.want;
    if (is_free_block(r.n)) {
        // Hand the freed bytes to the free neighbour, which starts lower now.
        // Its fields are read first: the new header may lie over the old one.
        metadata_block *after = next_of(r.n);
        uint32_t ns = r.n->size;
        remove_block_from_free_list(head, &r.n->node);
        carve_free_block(b, r.f + freed + ns, after);
        return payload_of(b);
    }
    if (r.n) {
        if (freed < BLOCK_OVERHEAD) return payload_of(b);  // the freed bytes become slack
        // The old slack stays behind the new block, as its slack.
        carve_free_block(b, freed - BLOCK_OVERHEAD, r.n);
        return payload_of(b);
    }
    // The last block: the whole stretch to the break is given away, or kept.
    if (freed + r.f < BLOCK_OVERHEAD) return payload_of(b);
    carve_free_block(b, freed + r.f - BLOCK_OVERHEAD, nullptr);
    return payload_of(b);
}

void *absorb_next(const resize &r) {
    metadata_block *b = r.b;
    uint32_t ns = r.n->size;
    remove_block_from_free_list(head, &r.n->node);
    b->next_block = r.n->next_block;
    b->size = r.want;
    create_new_block_and_insert_into_freelist(b, r.old + r.f + BLOCK_OVERHEAD + ns - r.want);
    return payload_of(b);
}

// Move the payload down into the free previous block v, which then spans
// everything up to `end_next` (the block after the settled space, or null),
// with `rest` bytes behind the new size to give away.
void *move_into_previous(const resize &r, metadata_block *end_next, uint32_t rest) {
    metadata_block *v = r.v;
    v->size = r.want;
    v->is_free = MM_FALSE;
    v->node = init_free_node();
    v->next_block = heap_off(end_next);
    // The ranges overlap when the payload is longer than the distance moved.
    std::memmove(payload_of(v), payload_of(r.b), r.old);
    create_new_block_and_insert_into_freelist(v, rest);
    return payload_of(v);
}

void *into_previous(const resize &r) {
    remove_block_from_free_list(head, &r.v->node);
    uint32_t rest = bytes_between(r.v, r.b) + r.old + r.f - r.want;
    return move_into_previous(r, r.n, rest);
}

void *into_both(const resize &r) {
    remove_block_from_free_list(head, &r.v->node);
    remove_block_from_free_list(head, &r.n->node);
    // Everything from v + 32 + want to the end of n's accounted extent; the
    // previous block's own slack is part of it.
    uint32_t rest = bytes_between(r.v, r.n) + r.n->size - r.want;
    return move_into_previous(r, next_of(r.n), rest);
}

void *move_elsewhere(const resize &r) {
    void *q = mm_malloc(r.want);
    if (q == nullptr) return nullptr;  // the old block stays as it was
    std::memcpy(q, payload_of(r.b), r.old);
    mm_free(payload_of(r.b));
    return q;
}

void *grow(const resize &r) {
    uint32_t d = r.want - r.old;
    if (d <= r.f) {
        r.b->size = r.want;
        footer_of(r.b, r.want) = r.want;
        return payload_of(r.b);
    }
    // The previous block's own slack is not counted.
    bool n_free = is_free_block(r.n);
    bool v_free = is_free_block(r.v);
    uint64_t ns = n_free ? r.n->size : 0;
    uint64_t vs = v_free ? r.v->size : 0;
    if (n_free && v_free && vs + ns + r.f + 2 * BLOCK_OVERHEAD >= d) return into_both(r);
    if (n_free && ns + r.f + BLOCK_OVERHEAD >= d) return absorb_next(r);
    if (!n_free && v_free && vs + r.f + BLOCK_OVERHEAD >= d) return into_previous(r);
    return move_elsewhere(r);
}

}  // namespace

extern "C" void *mm_realloc(void *ptr, size_t size) {
    trace_realloc();
    if (size > MAX_ROUNDABLE) {
        // The rounding would wrap (to 0 for the largest sizes): refuse, and
        // never free or change the block.
        return ptr ? nullptr : mm_malloc(size);
    }
    uint32_t want = round_up8(size);
    if (ptr == nullptr) return mm_malloc(want);
    if (want == 0) {
        mm_free(ptr);
        return nullptr;
    }
    resize r;
    r.b = block_of_payload(ptr);
    r.old = r.b->size;
    if (want == r.old) return ptr;
    r.n = next_of(r.b);
    r.v = prev_of(r.b);
    r.f = slack_of(r.b);
    r.want = want;
    return want < r.old ? shrink_in_place(r) : grow(r);
}
