/* A preloadable malloc with a slow path: blocks carved upward from one
 * mapped region behind a 16-byte header, never reused, and every
 * SLOW_EVERY-th malloc of the process sleeps for SLOW_NS nanoseconds first
 * (10 ms: longer than a loaded machine's scheduler keeps any other call from
 * its core, so that the slowest calls are these).
 * allocrun-malloc's latency profile must show those calls in the p99.9 and
 * the maximum of malloc, and name lines of them. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#define REGION_BYTES ((size_t)1 << 28)
#define SLOW_EVERY 200
#define SLOW_NS 10000000

struct header {
    size_t size;
} __attribute__((aligned(16)));

static char *region, *next_free;
static unsigned long calls;

static void wait_slow_path(void) {
    struct timespec left = {0, SLOW_NS};
    while (nanosleep(&left, &left) != 0) {}
}

static void *carve(size_t size) {
    if (region == NULL) {
        void *r = mmap(NULL, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (r == MAP_FAILED) return NULL;
        region = next_free = r;
    }
    size_t room = (size + 15) / 16 * 16;
    if (size > REGION_BYTES || room > (size_t)(region + REGION_BYTES - next_free) - sizeof(struct header)) {
        errno = ENOMEM;
        return NULL;
    }
    struct header *h = (struct header *)next_free;
    h->size = size;
    next_free += sizeof *h + room;
    return h + 1;
}

void *malloc(size_t size) {
    if (++calls % SLOW_EVERY == 0) wait_slow_path();
    return carve(size);
}

void free(void *p) { (void)p; }

void *calloc(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return carve(n * size); /* fresh mapped memory is zero */
}

void *realloc(void *p, size_t size) {
    void *q = carve(size);
    if (q != NULL && p != NULL) {
        size_t old = ((struct header *)p - 1)->size;
        memcpy(q, p, old < size ? old : size);
    }
    return q;
}

size_t malloc_usable_size(void *p) { return p == NULL ? 0 : ((struct header *)p - 1)->size; }
