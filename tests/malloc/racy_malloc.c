/* A bump allocator without atomics and without a lock, preloaded by the
 * test of the threaded replay: between reading the next free address and
 * storing the one past its block it yields the processor and waits a while
 * (a race window widened on purpose), so that threads allocating at once
 * are handed the same address.  On one thread it is sound: 16-byte aligned
 * blocks after a 16-byte header holding each block's size, free does
 * nothing, realloc copies by that size.  It has no malloc_usable_size,
 * whose answer a block's twin would change: an overlap is what shows. */
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#define REGION_BYTES ((size_t)256 << 20)

static char *volatile next_free;
static char *region_end;

static void map_region(void) {
    if (next_free != NULL) return;
    void *r = mmap(NULL, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED) return;
    region_end = (char *)r + REGION_BYTES;
    next_free = r;
}

__attribute__((constructor)) static void start(void) { map_region(); }

static size_t *header(void *p) { return (size_t *)((char *)p - 16); }

void *malloc(size_t size) {
    map_region();
    size_t room = (size + 16 + 15) & ~(size_t)15;
    char *p = next_free;
    if (p == NULL || (size_t)(region_end - p) < room) return NULL;
    sched_yield();
    for (volatile int wait = 0; wait < 2000; wait++) {}
    next_free = p + room;
    *header(p + 16) = size;
    return p + 16;
}

void free(void *p) { (void)p; }

void *calloc(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) return NULL;
    void *p = malloc(n * size);
    if (p != NULL) memset(p, 0, n * size);
    return p;
}

void *realloc(void *old, size_t size) {
    void *p = malloc(size);
    if (p != NULL && old != NULL) memcpy(p, old, *header(old) < size ? *header(old) : size);
    return p;
}

void *memalign(size_t alignment, size_t size) {
    char *p = malloc(size + alignment);
    if (p == NULL) return NULL;
    char *q = (char *)(((uintptr_t)p + alignment - 1) & ~(uintptr_t)(alignment - 1));
    if (q != p) *header(q) = size;
    return q;
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment < 16 ? 16 : alignment, size);
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment < 16 ? 16 : alignment, size); }
