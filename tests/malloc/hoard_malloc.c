/* A sound allocator that never gives memory back nor reuses it: every
 * request is carved from the top of one mapped region (a 16-byte header
 * before each block), free does nothing, and realloc always moves the block.
 * Its footprint grows by every byte a replay requests, so a long run
 * (ALLOCRUN_SOAK) shows it rising round after round. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#define REGION_BYTES ((size_t)1 << (sizeof(void *) == 4 ? 28 : 30))

struct header {
    size_t size;
} __attribute__((aligned(16)));

static char *region, *next_free;

static void *carve(size_t size, size_t alignment) {
    if (region == NULL) {
        void *r = mmap(NULL, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (r == MAP_FAILED) return NULL;
        region = next_free = r;
    }
    uintptr_t p = ((uintptr_t)next_free + sizeof(struct header) + alignment - 1) & ~(uintptr_t)(alignment - 1);
    if (size > REGION_BYTES || p + size > (uintptr_t)(region + REGION_BYTES)) {
        errno = ENOMEM;
        return NULL;
    }
    ((struct header *)p)[-1].size = size;
    next_free = (char *)p + size;
    return (void *)p;
}

void *malloc(size_t size) { return carve(size, 16); }

void free(void *p) { (void)p; }

void *calloc(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) return NULL;
    return carve(n * size, 16); /* fresh pages of the region are zero */
}

void *realloc(void *old, size_t size) {
    void *p = carve(size, 16);
    if (p != NULL && old != NULL) {
        size_t was = ((struct header *)old)[-1].size;
        memcpy(p, old, was < size ? was : size);
    }
    return p;
}

size_t malloc_usable_size(void *p) { return p == NULL ? 0 : ((struct header *)p)[-1].size; }

void *memalign(size_t alignment, size_t size) { return carve(size, alignment < 16 ? 16 : alignment); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
