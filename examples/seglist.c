/* An example allocator to start your own from: segregated free lists with
 * boundary tags, merging of free neighbours and a bounded best fit within a
 * size class, with quick lists of recently freed small blocks in front.  All
 * memory comes from the simulated heap (mem_sbrk); nothing is printed.
 *
 * Heap layout (every tag is a uint32_t; offsets count from mem_heap_lo()):
 *
 *   offset 0                                           top         break
 *   | fence | block | block | ...             | block | top ...      |
 *
 *   fence  an allocated tag of size 0 (it also puts the first header 4 bytes
 *          below an 8-byte boundary)
 *   top    the free bytes between the last block and the break, possibly
 *          none: no tags, in no list.  Requests that no list can serve are
 *          cut from its front, the heap grows under it, and a block freed
 *          just below it goes back into it.
 *
 * One block (size = the whole block, a multiple of 8, at least MIN_BLOCK):
 *
 *   allocated:  | header | payload ...                                   |
 *   free:       | header | prev_free | next_free | (unused) ... | footer |
 *
 *   The header holds size | ALLOCATED | PREV_FREE; PREV_FREE says that the
 *   block below is free, and so that the word below this header is that
 *   block's footer (its size).  Only free blocks have footers: an allocated
 *   block gives all but its header to the payload.  Headers sit 4 bytes below
 *   an 8-byte boundary, so payloads are 8-aligned.  prev_free and next_free
 *   link the free blocks of one size class; they are offsets from the heap's
 *   first byte, 0 meaning none (offset 0 is the fence, never a block), so the
 *   format is the same on 32- and 64-bit machines.
 *
 * Free blocks are merged at once: no two free blocks are neighbours, and no
 * free block lies just below the top (blocks on quick lists, below, count as
 * allocated until they are flushed).
 *
 * Size classes: one per block size below 1 KiB (24, 32, ..., 1016 bytes), so
 * that any block of such a class fits a request of that class exactly; above
 * that, four per power of two, so that the blocks of one class differ by less
 * than 25% in size.  A bit map records the classes that hold free blocks, so
 * that the search for a fit skips empty ones at once, and within a class of
 * mixed sizes it looks at a few blocks only: the cost of a call does not grow
 * with the number of free blocks.
 *
 * Quick lists: programs free and request blocks of the same few small sizes
 * over and over.  A freed block of less than QUICK_LIMIT bytes therefore goes
 * first, as it is, on the quick list of its size (at most QUICK_DEPTH blocks;
 * linked through next_free, still marked allocated, so nothing merges with
 * it), and the next request of that size takes it back with no merging and
 * splitting in between.  Quick blocks are freed for real and merged (the
 * quick lists flushed) before the heap grows, and when the block freed into
 * the top had the last quick block just below it.  A credit counter turns the
 * quick lists off when the program does not reuse what it frees, until the
 * heap next grows. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "driver/mm.h"
#include "examples/seglist.h"
#include "heap/memlib.h"

team_record team = {
    "allocrun example: segregated free lists", "The allocrun developers", "allocrun-example", "", "",
};

/* ---- Block layout ---------------------------------------------------- */

typedef struct {
    uint32_t header;    /* size | ALLOCATED | PREV_FREE */
    uint32_t prev_free; /* free blocks only: class list links (offsets) */
    uint32_t next_free; /* also the link of a quick list */
} block;

_Static_assert(sizeof(block) == 12, "a block record is three words");
_Static_assert(offsetof(block, prev_free) == 4, "the payload starts after the header word");

enum {
    TAG_SIZE = sizeof(uint32_t),
    ALLOCATED = 1u, /* header bit: this block is allocated (or on a quick list) */
    PREV_FREE = 2u, /* header bit: the block below is free */
    ALIGNMENT = 8,
    /* Header, two links and footer need 16 bytes; 24 gives every block a
     * payload of 20 bytes at least, so that small strings that grow by a few
     * bytes, a common reallocation, stay where they are. */
    MIN_BLOCK = 24,
    FENCE = 0, /* offset of the fence */
    FIRST_BLOCK = TAG_SIZE,
    GROW_MIN = 64, /* the heap grows by at least this much at a time */
};

/* The largest block size handled: sizes are kept in 32-bit tags, and mem_sbrk
 * takes an int. */
#define MAX_BLOCK ((uint32_t)0x7ffffff0u)

/* ---- Size classes ---------------------------------------------------- */

enum {
    EXACT_LIMIT = 1024, /* one class per block size below this */
    EXACT_LIMIT_BITS = 10,
    EXACT_CLASSES = (EXACT_LIMIT - MIN_BLOCK) / ALIGNMENT, /* 24 .. 1016 */
    CLASSES_PER_POWER = 4,
    CLASS_COUNT = EXACT_CLASSES + (31 - EXACT_LIMIT_BITS) * CLASSES_PER_POWER,
    MAP_WORDS = (CLASS_COUNT + 63) / 64,
    SEARCH_LIMIT = 8, /* blocks looked at in a class of mixed sizes */
};

_Static_assert(EXACT_LIMIT == 1 << EXACT_LIMIT_BITS, "EXACT_LIMIT_BITS matches");
_Static_assert(MAP_WORDS <= 32, "one summary bit per map word");

/* Class of a block size (a multiple of 8, at least MIN_BLOCK).  Below 1 KiB
 * one class per size: 24 is class 0, 32 class 1, ..., 1016 class 124; from
 * there on the top bit picks the power of two and the two bits below it the
 * quarter: 1024..1279 is class 125, 1280..1535 class 126, ..., 2048..2559
 * class 129, and so on up to MAX_BLOCK. */
static int size_class(uint32_t size) {
    if (size < EXACT_LIMIT) return (int)((size - MIN_BLOCK) / ALIGNMENT);
    int top = 31 - __builtin_clz(size);
    int quarter = (int)(size >> (top - 2)) & 3;
    return EXACT_CLASSES + (top - EXACT_LIMIT_BITS) * CLASSES_PER_POWER + quarter;
}

/* ---- Quick list settings --------------------------------------------- */

enum {
    QUICK_LIMIT = 512,                                     /* quick lists for the block sizes below this */
    QUICK_CLASSES = (QUICK_LIMIT - MIN_BLOCK) / ALIGNMENT, /* the exact classes 24 .. 504 */
    QUICK_DEPTH = 8,                                       /* blocks on one quick list at most */
    /* The credit: a push costs QUICK_PUSH_COST and a request served from a
     * quick list earns QUICK_HIT_GAIN, up to QUICK_CREDIT_MAX, so that it
     * runs out when fewer than half the blocks pushed are asked for again.
     * Then blocks are freed for real until the heap next grows, which
     * restores the credit (as mm_init does). */
    QUICK_PUSH_COST = 16,
    QUICK_HIT_GAIN = 32,
    QUICK_CREDIT_MAX = 1024,
};

_Static_assert(QUICK_CLASSES <= 64, "the quick lists fit one map word");
_Static_assert((int)QUICK_LIMIT <= (int)EXACT_LIMIT, "a quick list holds blocks of one size");

/* ---- Allocator state (all of it is reset by mm_init) ------------------ */

static char *heap_base;   /* mem_heap_lo() of the heap in use */
static uint32_t heap_end; /* offset of the break */
static uint32_t top;      /* offset of the top: [top, heap_end) is free */
static uint32_t class_head[CLASS_COUNT];
static uint64_t class_map[MAP_WORDS]; /* bit c set: class_head[c] is not empty */
static uint32_t class_words;          /* bit w set: class_map[w] is not 0 */
/* quick_head is indexed by size class, so that a request looks up its quick
 * list without first testing its size; only the first QUICK_CLASSES entries
 * are ever filled. */
static uint32_t quick_head[CLASS_COUNT];
static uint32_t quick_count[QUICK_CLASSES];
static uint64_t quick_map;      /* bit q set: quick_head[q] is not empty */
static uint32_t last_quick_end; /* where the last block pushed ends */
static int quick_credit;

/* ---- Offsets and tags ------------------------------------------------ */

static block *block_at(uint32_t off) { return (block *)(heap_base + off); }

static uint32_t block_offset(const block *b) { return (uint32_t)((const char *)b - heap_base); }

static uint32_t *tag_at(uint32_t off) { return (uint32_t *)(heap_base + off); }

static uint32_t tag_size(uint32_t tag) { return tag & ~(uint32_t)(ALIGNMENT - 1); }

static uint32_t block_size(const block *b) { return tag_size(b->header); }

static int block_allocated(const block *b) { return (b->header & ALLOCATED) != 0; }

static void *block_payload(block *b) { return &b->prev_free; }

static block *payload_block(void *p) { return (block *)((char *)p - TAG_SIZE); }

/* Marks b free (of the given size; its lower neighbour is never free) and
 * writes its footer; the header bit of the block above is the caller's. */
static void set_free(block *b, uint32_t size) {
    b->header = size;
    *tag_at(block_offset(b) + size - TAG_SIZE) = size;
}

/* Sets the PREV_FREE bit of the block at off to say whether the block below
 * it is free; the top has no header and needs no such bit. */
static void set_prev_free(uint32_t off, int prev_free) {
    if (off == top) return;
    if (prev_free) block_at(off)->header |= PREV_FREE;
    else block_at(off)->header &= ~PREV_FREE;
}

/* ---- Free lists ------------------------------------------------------ */

static void map_set(int c) {
    class_map[c / 64] |= (uint64_t)1 << (c % 64);
    class_words |= 1u << (c / 64);
}

static void map_clear(int c) {
    class_map[c / 64] &= ~((uint64_t)1 << (c % 64));
    if (!class_map[c / 64]) class_words &= ~(1u << (c / 64));
}

/* The first class from c on that holds free blocks, or -1. */
static int first_nonempty_class(int c) {
    int w = c / 64;
    uint64_t bits = w < MAP_WORDS ? class_map[w] & (~(uint64_t)0 << (c % 64)) : 0;
    if (bits) return w * 64 + __builtin_ctzll(bits);
    uint32_t words = w + 1 < 32 ? class_words >> (w + 1) << (w + 1) : 0;
    if (!words) return -1;
    w = __builtin_ctz(words);
    return w * 64 + __builtin_ctzll(class_map[w]);
}

/* Pushes free block b (tags written) on the front of its class list. */
static void list_insert(block *b) {
    int c = size_class(block_size(b));
    uint32_t off = block_offset(b);
    uint32_t head = class_head[c];
    b->prev_free = 0;
    b->next_free = head;
    if (head) block_at(head)->prev_free = off;
    else map_set(c);
    class_head[c] = off;
}

static void list_remove(block *b) {
    if (b->prev_free) block_at(b->prev_free)->next_free = b->next_free;
    else {
        int c = size_class(block_size(b));
        class_head[c] = b->next_free;
        if (!b->next_free) map_clear(c);
    }
    if (b->next_free) block_at(b->next_free)->prev_free = b->prev_free;
}

/* The smallest of the first SEARCH_LIMIT blocks of class c that holds asize
 * bytes, or null.  Only the classes of mixed sizes (1 KiB and up) need it. */
static block *bounded_best_fit(int c, uint32_t asize) {
    block *best = NULL;
    uint32_t best_size = UINT32_MAX;
    uint32_t off = class_head[c];
    for (int seen = 0; off && seen < SEARCH_LIMIT; seen++) {
        block *b = block_at(off);
        uint32_t size = block_size(b);
        if (size >= asize && size < best_size) {
            best = b;
            best_size = size;
            if (size == asize) break;
        }
        off = b->next_free;
    }
    return best;
}

/* A free block of at least asize bytes (of class c) from the lists, or null:
 * a bounded best fit in its own class when its sizes are mixed, else in the
 * first non-empty class from there on, where every block fits (and in an
 * exact class the first one is as good as any). */
static block *find_fit(uint32_t asize, int c) {
    if (!class_words) return NULL; /* all free space is in the top */
    if (c >= EXACT_CLASSES) {
        block *b = bounded_best_fit(c, asize);
        if (b) return b;
        c++;
    }
    c = first_nonempty_class(c);
    if (c < 0) return NULL;
    return c < EXACT_CLASSES ? block_at(class_head[c]) : bounded_best_fit(c, asize);
}

/* ---- Release and merging --------------------------------------------- */

static void quick_flush(void);

/* Frees block b (allocated, not in a list) and merges it with its free
 * neighbours: into the top when it lies just below it, else into one free
 * block in its class list. */
static void release(block *b) {
    uint32_t off = block_offset(b);
    uint32_t size = block_size(b);
    uint32_t next = off + size;
    if (b->header & PREV_FREE) {
        uint32_t prev_size = *tag_at(off - TAG_SIZE);
        off -= prev_size;
        size += prev_size;
        list_remove(block_at(off));
    }
    if (next == top) {
        top = off;
        /* A quick block now just below the top would keep all below it
         * from merging into the top. */
        if (off == last_quick_end && quick_map) quick_flush();
        return;
    }
    block *above = block_at(next);
    if (!block_allocated(above)) {
        size += block_size(above);
        list_remove(above); /* the block above it already says PREV_FREE */
    } else {
        above->header |= PREV_FREE;
    }
    b = block_at(off);
    set_free(b, size);
    list_insert(b);
}

/* Makes b (allocated, not in a list) exactly asize bytes when the rest can
 * stand as a block of its own; the rest is released. */
static void shrink_to(block *b, uint32_t asize) {
    uint32_t rest = block_size(b) - asize;
    if (rest < MIN_BLOCK) return;
    b->header = asize | (b->header & (ALLOCATED | PREV_FREE));
    block *tail = block_at(block_offset(b) + asize);
    tail->header = rest | ALLOCATED;
    release(tail);
}

/* ---- Quick lists ----------------------------------------------------- */

/* Frees block b for the program: on its quick list while quick lists pay,
 * the block is small and not just below the top (it goes into the top), and
 * its list has room; else for real. */
static void free_block(block *b) {
    uint32_t off = block_offset(b);
    uint32_t size = block_size(b);
    if (quick_credit > 0 && off + size != top && size < QUICK_LIMIT) {
        int q = size_class(size);
        if (quick_count[q] < QUICK_DEPTH) {
            b->next_free = quick_head[q];
            quick_head[q] = off;
            quick_count[q]++;
            quick_map |= (uint64_t)1 << q;
            last_quick_end = off + size;
            quick_credit -= QUICK_PUSH_COST;
            return;
        }
    }
    release(b);
}

/* Takes the first block off quick list c, which is not empty. */
static block *quick_pop(int c) {
    block *b = block_at(quick_head[c]);
    quick_head[c] = b->next_free;
    if (--quick_count[c] == 0) quick_map &= ~((uint64_t)1 << c);
    if (quick_credit < QUICK_CREDIT_MAX) quick_credit += QUICK_HIT_GAIN;
    return b;
}

/* Frees and merges every quick block. */
static void quick_flush(void) {
    last_quick_end = 0;
    while (quick_map) {
        int q = __builtin_ctzll(quick_map);
        uint32_t off = quick_head[q];
        quick_head[q] = 0;
        quick_count[q] = 0;
        quick_map &= quick_map - 1;
        while (off) {
            block *b = block_at(off);
            off = b->next_free;
            release(b);
        }
    }
}

/* ---- The top and heap growth ----------------------------------------- */

static uint32_t top_size(void) { return heap_end - top; }

/* Grows the heap (and so the top) until the top holds at least asize bytes;
 * 0 when the simulated heap is full. */
static int top_reserve(uint32_t asize) {
    if (top_size() >= asize) return 1;
    uint32_t grow = asize - top_size();
    if (grow < GROW_MIN) grow = GROW_MIN;
    if (mem_sbrk((int)grow) == (void *)-1) return 0;
    heap_end += grow;
    quick_credit = QUICK_CREDIT_MAX; /* a new phase of the program: quick lists get another chance */
    return 1;
}

/* Cuts an allocated block of asize bytes from the front of the top. */
static block *top_cut(uint32_t asize) {
    block *b = block_at(top);
    b->header = asize | ALLOCATED; /* the block below the top is never free */
    top += asize;
    return b;
}

/* ---- Interface ------------------------------------------------------- */

/* Block size for a request: room for the header, rounded up to 8, and at
 * least MIN_BLOCK. */
static uint32_t request_block_size(size_t size) {
    if (size > MAX_BLOCK - TAG_SIZE) return 0;
    uint32_t asize = (uint32_t)(size + TAG_SIZE + ALIGNMENT - 1) & ~(uint32_t)(ALIGNMENT - 1);
    return asize < MIN_BLOCK ? MIN_BLOCK : asize;
}

int mm_init(void) {
    if (mem_heap_lo() == NULL) mem_init(); /* run without a driver: no region yet */
    mem_reset_brk();
    heap_base = mem_heap_lo();
    memset(class_head, 0, sizeof class_head);
    memset(class_map, 0, sizeof class_map);
    class_words = 0;
    memset(quick_head, 0, sizeof quick_head);
    memset(quick_count, 0, sizeof quick_count);
    quick_map = 0;
    last_quick_end = 0;
    quick_credit = QUICK_CREDIT_MAX;
    if (mem_sbrk(TAG_SIZE) == (void *)-1) return -1;
    *tag_at(FENCE) = ALLOCATED;
    top = heap_end = FIRST_BLOCK;
    return 0;
}

void *mm_malloc(size_t size) {
    uint32_t asize = request_block_size(size);
    if (asize == 0) return NULL;
    int c = size_class(asize);
    if (quick_head[c]) return block_payload(quick_pop(c));
    block *b = find_fit(asize, c);
    uint32_t room = top_size();
    if (!b && room < asize && quick_map) { /* merge the quick blocks before growing */
        quick_flush();
        b = find_fit(asize, c);
        room = top_size();
    }
    /* The top takes part in the best fit like any free block: cutting a
     * small request from a large listed block while the top would do wastes
     * that block for the large requests that come later. */
    if (!b || (room >= asize && room < block_size(b))) {
        if (!top_reserve(asize)) return NULL;
        return block_payload(top_cut(asize));
    }
    list_remove(b);
    uint32_t have = block_size(b);
    uint32_t off = block_offset(b);
    if (have - asize >= MIN_BLOCK) {
        /* Split: the rest stays free, and the block above it keeps its
         * PREV_FREE bit. */
        b->header = asize | ALLOCATED;
        block *rest = block_at(off + asize);
        set_free(rest, have - asize);
        list_insert(rest);
    } else {
        b->header = have | ALLOCATED;
        set_prev_free(off + have, 0);
    }
    return block_payload(b);
}

void mm_free(void *ptr) {
    if (ptr) free_block(payload_block(ptr));
}

/* Lets b (allocated, not in a list) hold asize bytes without moving: from the
 * top when it lies just below it, or from its free upper neighbour.  Returns
 * 0 when b would have to move. */
static int grow_in_place(block *b, uint32_t asize) {
    uint32_t off = block_offset(b);
    uint32_t size = block_size(b);
    uint32_t next = off + size;
    uint32_t keep = b->header & PREV_FREE;
    if (next == top) {
        if (!top_reserve(asize - size)) return 0;
        top = off + asize;
        b->header = asize | ALLOCATED | keep;
        return 1;
    }
    block *above = block_at(next);
    if (block_allocated(above) || size + block_size(above) < asize) return 0;
    list_remove(above);
    size += block_size(above);
    b->header = size | ALLOCATED | keep;
    set_prev_free(off + size, 0);
    shrink_to(b, asize);
    return 1;
}

/* In place where the block itself, its free upper neighbour or the top give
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
    if (block_size(b) >= asize) {
        shrink_to(b, asize);
        return ptr;
    }
    if (grow_in_place(b, asize)) return ptr;
    void *moved = mm_malloc(size);
    if (!moved) return NULL;
    memcpy(moved, ptr, block_size(b) - TAG_SIZE);
    mm_free(ptr);
    return moved;
}

/* ---- Heap checker ---------------------------------------------------- */

static int check_fail(seglist_report *r, const char *what, uint32_t off) {
    static const char digits[] = "0123456789";
    char num[12];
    int n = 0;
    do num[n++] = digits[off % 10];
    while ((off /= 10) != 0);
    size_t len = strlen(what);
    if (len > sizeof r->problem - 24) len = sizeof r->problem - 24;
    memcpy(r->problem, what, len);
    memcpy(r->problem + len, " at offset ", 11);
    len += 11;
    while (n) r->problem[len++] = num[--n];
    r->problem[len] = '\0';
    return 0;
}

/* Walks every block by its tags up to the top, then every class list and
 * every quick list. */
int seglist_check(seglist_report *r) {
    memset(r, 0, sizeof *r);
    uint32_t heap_size = (uint32_t)mem_heapsize();
    if (heap_size < FIRST_BLOCK) return check_fail(r, "heap shorter than the fence", heap_size);
    if (heap_end != heap_size) return check_fail(r, "break differs from the allocator's", heap_end);
    if (*tag_at(FENCE) != ALLOCATED) return check_fail(r, "fence damaged", FENCE);
    if (top < FIRST_BLOCK || top > heap_end || (top - FIRST_BLOCK) % ALIGNMENT)
        return check_fail(r, "top outside the heap or misaligned", top);
    int prev_free = 0;
    uint32_t off = FIRST_BLOCK;
    while (off < top) {
        block *b = block_at(off);
        uint32_t size = block_size(b);
        if ((uintptr_t)block_payload(b) % ALIGNMENT) return check_fail(r, "payload not 8-aligned", off);
        if (size < MIN_BLOCK || size > top - off) return check_fail(r, "bad block size", off);
        if (b->header & (ALIGNMENT - 1) & ~(ALLOCATED | PREV_FREE)) return check_fail(r, "stray header bits", off);
        if (((b->header & PREV_FREE) != 0) != prev_free) return check_fail(r, "PREV_FREE bit wrong", off);
        int is_free = !block_allocated(b);
        if (is_free && prev_free) return check_fail(r, "two free neighbours", off);
        if (is_free && *tag_at(off + size - TAG_SIZE) != size) return check_fail(r, "footer differs from size", off);
        r->blocks++;
        if (is_free) {
            r->free_blocks++;
            r->free_bytes += size;
        }
        prev_free = is_free;
        off += size;
    }
    if (off != top) return check_fail(r, "last block runs into the top", off);
    if (prev_free) return check_fail(r, "free block just below the top", off);
    unsigned listed = 0;
    for (int c = 0; c < CLASS_COUNT; c++) {
        int marked = (class_map[c / 64] >> (c % 64)) & 1;
        if (marked != (class_head[c] != 0)) return check_fail(r, "class map wrong", (uint32_t)c);
        uint32_t prev = 0;
        for (uint32_t link = class_head[c]; link; link = block_at(link)->next_free) {
            block *b = block_at(link);
            if (link < FIRST_BLOCK || link >= top) return check_fail(r, "list link outside the blocks", link);
            if (block_allocated(b)) return check_fail(r, "allocated block in a free list", link);
            if (size_class(block_size(b)) != c) return check_fail(r, "free block in the wrong class", link);
            if (b->prev_free != prev) return check_fail(r, "prev_free link wrong", link);
            if (++listed > r->free_blocks) return check_fail(r, "free list cycle or stray entry", link);
            prev = link;
        }
    }
    for (int w = 0; w < MAP_WORDS; w++)
        if (((class_words >> w) & 1) != (class_map[w] != 0))
            return check_fail(r, "class map summary wrong", (uint32_t)w);
    for (int c = 0; c < CLASS_COUNT; c++) {
        if (c >= QUICK_CLASSES) {
            if (quick_head[c]) return check_fail(r, "quick list for a large class", (uint32_t)c);
            continue;
        }
        int marked = (quick_map >> c) & 1;
        if (marked != (quick_head[c] != 0)) return check_fail(r, "quick map wrong", (uint32_t)c);
        unsigned count = 0;
        for (uint32_t link = quick_head[c]; link; link = block_at(link)->next_free) {
            block *b = block_at(link);
            if (link < FIRST_BLOCK || link >= top) return check_fail(r, "quick link outside the blocks", link);
            if (!block_allocated(b)) return check_fail(r, "free block on a quick list", link);
            if (size_class(block_size(b)) != c) return check_fail(r, "quick block of the wrong size", link);
            if (++count > quick_count[c] || count > QUICK_DEPTH) return check_fail(r, "quick list too long", link);
        }
        if (count != quick_count[c]) return check_fail(r, "quick count wrong", (uint32_t)c);
        r->quick_blocks += count;
    }
    if (listed != r->free_blocks) return check_fail(r, "free block missing from its list", 0);
    r->top_bytes = top_size();
    if (r->top_bytes) { /* the top counts as one free block */
        r->blocks++;
        r->free_blocks++;
        r->free_bytes += r->top_bytes;
    }
    return 1;
}
