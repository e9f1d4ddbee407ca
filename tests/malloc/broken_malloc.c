/* A deliberately broken malloc, preloaded under allocrun-malloc by the
 * tests: a bump allocator over one mapped region (a 16-byte header holding
 * each block's size), correct except for the one fault it is built with,
 * which it commits on a request of that fault's own size, so that a trace
 * places it at a known line:
 *   BROKEN_MISALIGNED   a request of 555 bytes gets an address 8 bytes off 16
 *   BROKEN_OVERLAP      a request of 777 bytes gets the previous block again
 *   BROKEN_USABLE       malloc_usable_size of a 444-byte block says 400
 *   BROKEN_LOST_DATA    a reallocation to 999 bytes moves without copying
 *   BROKEN_CRASH        a request of 666 bytes writes through a null pointer */
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#define REGION_BYTES ((size_t)256 << 20)

static char *region, *next_free;
static char *last_block;

static size_t *header(void *p) { return (size_t *)((char *)p - 16); }

static void *take(size_t size) {
    if (region == NULL) {
        void *r = mmap(NULL, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (r == MAP_FAILED) return NULL;
        region = next_free = r;
    }
    size_t room = (size + 16 + 15) & ~(size_t)15;
    if ((size_t)(region + REGION_BYTES - next_free) < room + 16) return NULL;
    char *p = next_free + 16;
    next_free += room;
    *header(p) = size;
    return p;
}

void *malloc(size_t size) {
#ifdef BROKEN_CRASH
    if (size == 666) *(volatile int *)(uintptr_t)0 = 1;
#endif
#ifdef BROKEN_OVERLAP
    if (size == 777 && last_block != NULL) return last_block;
#endif
    char *p = take(size);
#ifdef BROKEN_MISALIGNED
    if (p != NULL && size == 555) {
        p = take(size + 16);
        if (p != NULL) {
            p += 8;
            *header(p) = size;
        }
    }
#endif
    last_block = p;
    return p;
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
    if (p == NULL || old == NULL) return p;
    size_t keep = *header(old) < size ? *header(old) : size;
#ifdef BROKEN_LOST_DATA
    if (size == 999) keep = 0;
#endif
    memcpy(p, old, keep);
    return p;
}

size_t malloc_usable_size(void *p) {
    if (p == NULL) return 0;
#ifdef BROKEN_USABLE
    if (*header(p) == 444) return 400;
#endif
    return *header(p);
}

/* Aligned requests (the C library's own, for instance) from the same region. */
void *memalign(size_t alignment, size_t size) {
    char *p = take(size + alignment);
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
