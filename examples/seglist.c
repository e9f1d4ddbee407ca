/* An example allocator to start your own from: segregated free lists with
 * boundary tags, immediate coalescing and best fit within a size class.  All
 * memory comes from the simulated heap (mem_sbrk); nothing is printed.
 *
 * Heap layout (every word is a uint32_t; offsets count from mem_heap_lo()):
 *
 *   offset 0                                                        break
 *   | fence | block | block | ...                        | block | end |
 *
 *   fence  an allocated tag of size 0: the first block never merges backwards
 *   end    an allocated tag of size 0: the last block never merges forwards
 *
 * One block (size = the whole block, a multiple of 8, at least 16 bytes):
 *
 *   allocated:  | header | payload ...                          | footer |
 *   free:       | header | prev_free | next_free | (unused) ... | footer |
 *
 *   header and footer hold the same tag: size | ALLOCATED bit.  A block's
 *   header sits 4 bytes below an 8-byte boundary, so payloads are 8-aligned.
 *   prev_free and next_free link the free blocks of one size class; they are
 *   offsets from the heap's first byte, 0 meaning none (offset 0 is the fence,
 *   never a block), so the format is the same on 32- and 64-bit machines.
 *
 * Size classes: four per power of two of the block size, so the blocks of one
 * class differ by less than 25% in size; a bit mask records the classes that
 * hold free blocks, so the search for a fit skips empty ones at once. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "driver/mm.h"
#include "examples/seglist.h"
#include "heap/memlib.h"

team_record team = {
    "allocrun example: segregated free lists",
    "The allocrun developers",
    "allocrun-example",
    "",
    "",
};

/* ---- Block layout ---------------------------------------------------- */

typedef struct {
    uint32_t header;    /* size | ALLOCATED */
    uint32_t prev_free; /* free blocks only: class list links (offsets) */
    uint32_t next_free;
} block;

_Static_assert(sizeof(block) == 12, "a block record is three words");
_Static_assert(offsetof(block, prev_free) == 4, "the payload starts after the header word");

enum {
    TAG_SIZE = sizeof(uint32_t),
    ALLOCATED = 1u,
    ALIGNMENT = 8,
    MIN_BLOCK = 16,      /* header, two links, footer */
    OVERHEAD = 2 * TAG_SIZE,
    CLASS_COUNT = 64,
    GROW_MIN = 256,      /* the heap grows by at least this much at a time */
};

/* The largest block size handled: sizes are kept in 32-bit tags, and mem_sbrk
 * takes an int. */
#define MAX_BLOCK ((uint32_t)0x7ffffff0u)

static char *heap_base;            /* mem_heap_lo() of the heap in use */
static uint32_t class_head[CLASS_COUNT];
static uint64_t class_nonempty;    /* bit c set: class_head[c] is not empty */

/* ---- Offsets and tags ------------------------------------------------ */

static block *block_at(uint32_t off) { return off ? (block *)(heap_base + off) : NULL; }

static uint32_t block_offset(const block *b) { return b ? (uint32_t)((const char *)b - heap_base) : 0; }

static uint32_t *tag_at(uint32_t off) { return (uint32_t *)(heap_base + off); }

static uint32_t tag_size(uint32_t tag) { return tag & ~(uint32_t)(ALIGNMENT - 1); }

static int tag_allocated(uint32_t tag) { return (tag & ALLOCATED) != 0; }

static uint32_t block_size(const block *b) { return tag_size(b->header); }

static int block_allocated(const block *b) { return tag_allocated(b->header); }

static uint32_t *block_footer(const block *b) { return tag_at(block_offset(b) + block_size(b) - TAG_SIZE); }

static void block_set(block *b, uint32_t size, int allocated) {
    uint32_t tag = size | (allocated ? ALLOCATED : 0);
    b->header = tag;
    *block_footer(b) = tag;
}

static void *block_payload(block *b) { return &b->prev_free; }

static block *payload_block(void *p) { return (block *)((char *)p - TAG_SIZE); }

/* The neighbour above; the end tag when b is the last block. */
static block *block_next(const block *b) { return block_at(block_offset(b) + block_size(b)); }

/* The tag just below b: the footer of the neighbour below, or the fence. */
static uint32_t block_prev_tag(const block *b) { return *tag_at(block_offset(b) - TAG_SIZE); }

static block *block_prev(const block *b) {
    return block_at(block_offset(b) - tag_size(block_prev_tag(b)));
}

/* ---- Size classes ---------------------------------------------------- */

/* Block size for a request: room for header and footer, rounded up to 8. */
static uint32_t request_block_size(size_t size) {
    if (size > MAX_BLOCK - OVERHEAD) return 0;
    uint32_t asize = (uint32_t)(size + OVERHEAD + ALIGNMENT - 1) & ~(uint32_t)(ALIGNMENT - 1);
    return asize < MIN_BLOCK ? MIN_BLOCK : asize;
}

/* Four classes per power of two: the top bit picks the power, the two bits
 * below it the quarter.  Sizes 16 and 24 are classes 0 and 2, 32 to 56 are
 * classes 4 to 7, 64..79 is class 8, 80..95 class 9, ...; the last class
 * takes all the rest. */
static int size_class(uint32_t size) {
    int top = 31 - __builtin_clz(size);           /* 4 for 16..31 */
    int quarter = (int)(size >> (top - 2)) & 3;
    int c = (top - 4) * 4 + quarter;
    return c < CLASS_COUNT ? c : CLASS_COUNT - 1;
}

/* ---- Free lists ------------------------------------------------------ */

static void list_insert(block *b) {
    int c = size_class(block_size(b));
    block *head = block_at(class_head[c]);
    b->prev_free = 0;
    b->next_free = class_head[c];
    if (head) head->prev_free = block_offset(b);
    class_head[c] = block_offset(b);
    class_nonempty |= (uint64_t)1 << c;
}

static void list_remove(block *b) {
    int c = size_class(block_size(b));
    block *prev = block_at(b->prev_free);
    block *next = block_at(b->next_free);
    if (prev) prev->next_free = b->next_free;
    else class_head[c] = b->next_free;
    if (next) next->prev_free = b->prev_free;
    if (class_head[c] == 0) class_nonempty &= ~((uint64_t)1 << c);
}

/* The smallest block of class c that holds asize bytes, or null. */
static block *best_in_class(int c, uint32_t asize) {
    block *best = NULL;
    for (block *b = block_at(class_head[c]); b; b = block_at(b->next_free)) {
        uint32_t size = block_size(b);
        if (size >= asize && (!best || size < block_size(best))) {
            best = b;
            if (size == asize) break;
        }
    }
    return best;
}

/* Best fit in asize's own class, else in the first non-empty class above it
 * (where every block fits). */
static block *find_fit(uint32_t asize) {
    int c = size_class(asize);
    block *b = best_in_class(c, asize);
    if (b) return b;
    uint64_t above = c + 1 < CLASS_COUNT ? class_nonempty >> (c + 1) << (c + 1) : 0;
    if (!above) return NULL;
    return best_in_class(__builtin_ctzll(above), asize);
}

/* ---- Coalescing and splitting ---------------------------------------- */

/* Merges free block b (not in a list) with its free neighbours; returns the
 * merged block, not in a list either. */
static block *coalesce(block *b) {
    uint32_t size = block_size(b);
    block *next = block_next(b);
    if (!block_allocated(next)) {
        list_remove(next);
        size += block_size(next);
    }
    if (!tag_allocated(block_prev_tag(b))) {
        block *prev = block_prev(b);
        list_remove(prev);
        size += block_size(prev);
        b = prev;
    }
    block_set(b, size, 0);
    return b;
}

/* Makes b (allocated, not in a list) exactly asize bytes when the rest can
 * stand as a block of its own; the rest is freed and merged upwards. */
static void shrink_to(block *b, uint32_t asize) {
    uint32_t rest = block_size(b) - asize;
    if (rest < MIN_BLOCK) return;
    block_set(b, asize, 1);
    block *tail = block_next(b);
    block_set(tail, rest, 0);
    list_insert(coalesce(tail));
}

/* ---- Heap growth ----------------------------------------------------- */

/* Grows the heap so that its last block is free and holds at least asize
 * bytes; returns that block (not in a list), or null when the heap is full. */
static block *grow_heap(uint32_t asize) {
    uint32_t end = (uint32_t)mem_heapsize() - TAG_SIZE;   /* the end tag */
    uint32_t last_tag = *tag_at(end - TAG_SIZE);
    uint32_t have = tag_allocated(last_tag) ? 0 : tag_size(last_tag);
    uint32_t grow = asize - have;
    if (grow < GROW_MIN) grow = GROW_MIN;
    if (mem_sbrk((int)grow) == (void *)-1) return NULL;
    block *b = block_at(end);             /* the old end tag becomes a header */
    block_set(b, grow, 0);
    *tag_at(end + grow) = ALLOCATED;      /* the new end tag */
    return coalesce(b);
}

/* ---- Interface ------------------------------------------------------- */

int mm_init(void) {
    if (mem_heap_lo() == NULL) mem_init();   /* run without a driver: no region yet */
    mem_reset_brk();
    heap_base = mem_heap_lo();
    memset(class_head, 0, sizeof class_head);
    class_nonempty = 0;
    if (mem_sbrk(2 * TAG_SIZE) == (void *)-1) return -1;
    *tag_at(0) = ALLOCATED;           /* fence */
    *tag_at(TAG_SIZE) = ALLOCATED;    /* end tag */
    return 0;
}

void *mm_malloc(size_t size) {
    uint32_t asize = request_block_size(size);
    if (asize == 0) return NULL;
    block *b = find_fit(asize);
    if (b) list_remove(b);
    else if (!(b = grow_heap(asize))) return NULL;
    block_set(b, block_size(b), 1);
    shrink_to(b, asize);
    return block_payload(b);
}

void mm_free(void *ptr) {
    if (!ptr) return;
    block *b = payload_block(ptr);
    block_set(b, block_size(b), 0);
    list_insert(coalesce(b));
}

/* Lets b (allocated, not in a list) hold asize bytes without moving: from its
 * free upper neighbour and, when that is the last block, from new heap.
 * Returns 0 when b would have to move. */
static int grow_in_place(block *b, uint32_t asize) {
    block *next = block_next(b);
    int next_free = !block_allocated(next);
    uint32_t room = block_size(b) + (next_free ? block_size(next) : 0);
    block *after = next_free ? block_next(next) : next;
    uint32_t missing = room < asize ? asize - room : 0;
    if (missing && block_size(after) != 0) return 0;   /* not at the heap's end */
    if (missing && mem_sbrk((int)missing) == (void *)-1) return 0;
    if (next_free) list_remove(next);
    if (missing) *tag_at(block_offset(after) + missing) = ALLOCATED;   /* the new end tag */
    block_set(b, room + missing, 1);
    return 1;
}

/* In place where the block, its free upper neighbour or the heap's end give
 * room; otherwise a new block, a copy and a release. */
void *mm_realloc(void *ptr, size_t size) {
    if (!ptr) return mm_malloc(size);
    if (size == 0) {
        mm_free(ptr);
        return NULL;
    }
    uint32_t asize = request_block_size(size);
    if (asize == 0) return NULL;
    block *b = payload_block(ptr);
    if (block_size(b) >= asize || grow_in_place(b, asize)) {
        shrink_to(b, asize);
        return ptr;
    }
    void *moved = mm_malloc(size);
    if (!moved) return NULL;
    memcpy(moved, ptr, block_size(b) - OVERHEAD);
    mm_free(ptr);
    return moved;
}

/* ---- Heap checker ---------------------------------------------------- */

static int check_fail(seglist_report *r, const char *what, uint32_t off) {
    static const char digits[] = "0123456789";
    char num[12];
    int n = 0;
    do num[n++] = digits[off % 10]; while ((off /= 10) != 0);
    size_t len = strlen(what);
    if (len > sizeof r->problem - 24) len = sizeof r->problem - 24;
    memcpy(r->problem, what, len);
    memcpy(r->problem + len, " at offset ", 11);
    len += 11;
    while (n) r->problem[len++] = num[--n];
    r->problem[len] = '\0';
    return 0;
}

/* Walks every block by its tags, then every class list. */
int seglist_check(seglist_report *r) {
    memset(r, 0, sizeof *r);
    uint32_t heap_end = (uint32_t)mem_heapsize();
    if (heap_end < 2 * TAG_SIZE) return check_fail(r, "heap shorter than fence and end tag", heap_end);
    if (*tag_at(0) != ALLOCATED) return check_fail(r, "fence damaged", 0);
    if (*tag_at(heap_end - TAG_SIZE) != ALLOCATED) return check_fail(r, "end tag damaged", heap_end - TAG_SIZE);
    int prev_free = 0;
    for (uint32_t off = TAG_SIZE; off < heap_end - TAG_SIZE;) {
        block *b = block_at(off);
        uint32_t size = block_size(b);
        if ((uintptr_t)block_payload(b) % ALIGNMENT) return check_fail(r, "payload not 8-aligned", off);
        if (size < MIN_BLOCK || size > heap_end - TAG_SIZE - off) return check_fail(r, "bad block size", off);
        if (b->header & (ALIGNMENT - 1) & ~ALLOCATED) return check_fail(r, "stray header bits", off);
        if (*block_footer(b) != b->header) return check_fail(r, "footer differs from header", off);
        int is_free = !block_allocated(b);
        if (is_free && prev_free) return check_fail(r, "two free neighbours", off);
        r->blocks++;
        if (is_free) {
            r->free_blocks++;
            r->free_bytes += size;
        }
        prev_free = is_free;
        off += size;
    }
    unsigned listed = 0;
    for (int c = 0; c < CLASS_COUNT; c++) {
        if (((class_nonempty >> c) & 1) != (class_head[c] != 0)) return check_fail(r, "class mask wrong", (uint32_t)c);
        uint32_t prev = 0;
        for (uint32_t off = class_head[c]; off; off = block_at(off)->next_free) {
            block *b = block_at(off);
            if (off < TAG_SIZE || off >= heap_end - TAG_SIZE) return check_fail(r, "list link outside heap", off);
            if (block_allocated(b)) return check_fail(r, "allocated block in a free list", off);
            if (size_class(block_size(b)) != c) return check_fail(r, "free block in the wrong class", off);
            if (b->prev_free != prev) return check_fail(r, "prev_free link wrong", off);
            if (++listed > r->free_blocks) return check_fail(r, "free list cycle or stray entry", off);
            prev = off;
        }
    }
    if (listed != r->free_blocks) return check_fail(r, "free block missing from its list", 0);
    return 1;
}
