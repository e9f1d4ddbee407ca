/* A deliberately broken malloc, preloaded under allocrun-malloc by the
 * tests: a bump allocator over one mapped region (a 16-byte header holding
 * each block's size), correct except for the one fault it is built with,
 * which it commits on a request of that fault's own size, so that a trace
 * places it at a known line.  It is safe under threads (one lock over its
 * calls), and "the previous block" is the calling thread's, so that a
 * threaded trace places the fault at a known line too:
 *   BROKEN_MISALIGNED   a request of 555 bytes gets an address 8 bytes off 16
 *   BROKEN_OVERLAP      a request of 777 bytes gets the previous block again
 *   BROKEN_USABLE       malloc_usable_size of a 444-byte block says 400
 *   BROKEN_LOST_DATA    a reallocation to 999 or 1001 bytes moves without copying
 *   BROKEN_CRASH        a request of 666 bytes writes through a null pointer
 *   BROKEN_STACK        a request of 666 bytes gets an address in the
 *                       calling thread's stack
 * and the faults that only the strict checks' pattern and sweeps show:
 *   BROKEN_SHORT_COPY   a reallocation to 1001 bytes copies one byte too few
 *   BROKEN_WRONG_OFFSET a reallocation to 1001 bytes copies from 8 bytes on
 *   BROKEN_STALE        a reallocation to 1001 bytes copies from where the
 *                       previous reallocation copied from (a stale copy)
 *   BROKEN_FREE_NEIGHBOUR  a free of a 1005-byte block changes a byte of the
 *                       payload laid out after it
 *   BROKEN_LATER_DAMAGE a request of 1006 bytes changes a byte of the payload
 *                       handed out before it
 *   BROKEN_NULL         a request of 1007 bytes gets null with errno ENOMEM,
 *                       a reallocation to 1008 bytes null with errno untouched
 *   BROKEN_NO_USABLE    defines no malloc_usable_size (no fault: the name then
 *                       binds to another allocator's, which must not be asked)
 *   BROKEN_ALIGNMENT    every request aligned exactly as much as the C
 *                       standard asks (the largest power of two not above the
 *                       size, at most 16, and no more); a request of the size
 *                       in the environment setting BROKEN_UNDERALIGN_SIZE half
 *                       as much */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define REGION_BYTES ((size_t)256 << 20)

static char *region, *next_free;
static __thread __attribute__((tls_model("initial-exec"))) char *last_block;
static __thread __attribute__((tls_model("initial-exec")))
const char *last_realloc_source; /* what the latest reallocation copied from */

/* One lock over every call. */
static volatile char busy;
static void lock(void) {
    while (__atomic_test_and_set(&busy, __ATOMIC_ACQUIRE)) {}
}
static void unlock(void) { __atomic_clear(&busy, __ATOMIC_RELEASE); }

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

#ifdef BROKEN_ALIGNMENT
/* The alignment the standard asks of a request of size bytes. */
static size_t wanted(size_t size) {
    size_t a = 16;
    while (a > 1 && a > size) a /= 2;
    return a;
}

static size_t underaligned_size(void) {
    static long value = -1;
    if (value < 0) {
        const char *text = getenv("BROKEN_UNDERALIGN_SIZE");
        value = text != NULL ? atol(text) : 0;
    }
    return (size_t)value;
}

/* A block at an address that is a multiple of a, but not of 2a. */
static void *exactly_aligned(size_t size, size_t a) {
    char *p = take(size + 32);
    if (p == NULL) return NULL;
    uintptr_t q = (uintptr_t)p;
    while (q % a != 0 || q % (2 * a) == 0) q++;
    *header((void *)q) = size;
    return (void *)q;
}
#endif

static void *malloc_unlocked(size_t size) {
#ifdef BROKEN_ALIGNMENT
    if (size > 0) {
        size_t a = wanted(size);
        if (size == underaligned_size()) a /= 2;
        return last_block = exactly_aligned(size, a);
    }
#endif
#ifdef BROKEN_NULL
    if (size == 1007) {
        errno = ENOMEM;
        return NULL;
    }
#endif
#ifdef BROKEN_LATER_DAMAGE
    if (size == 1006 && last_block != NULL) last_block[*header(last_block) / 2] ^= 0x5a;
#endif
#ifdef BROKEN_CRASH
    if (size == 666) *(volatile int *)(uintptr_t)0 = 1;
#endif
#ifdef BROKEN_STACK
    if (size == 666) {
        volatile char here = 0;
        return (void *)(((uintptr_t)&here - 8192) & ~(uintptr_t)15); /* below the deepest frame */
    }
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

static void free_unlocked(void *p) {
#ifdef BROKEN_FREE_NEIGHBOUR
    /* The next block of the bump order starts a whole room further on. */
    if (p != NULL && *header(p) == 1005) ((char *)p)[(1005 + 16 + 15) & ~(size_t)15] ^= 0x5a;
#endif
    (void)p;
}

void *calloc(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) return NULL;
    void *p = malloc(n * size);
    if (p != NULL) memset(p, 0, n * size);
    return p;
}

static void *realloc_unlocked(void *old, size_t size) {
#ifdef BROKEN_NULL
    if (size == 1008) return NULL;
#endif
    void *p = malloc_unlocked(size);
    if (p == NULL || old == NULL) return p;
    size_t keep = *header(old) < size ? *header(old) : size;
    const char *from = old;
#ifdef BROKEN_LOST_DATA
    if (size == 999 || size == 1001) keep = 0;
#endif
#ifdef BROKEN_SHORT_COPY
    if (size == 1001 && keep > 0) keep--;
#endif
#ifdef BROKEN_WRONG_OFFSET
    if (size == 1001) from += 8;
#endif
#ifdef BROKEN_STALE
    if (size == 1001 && last_realloc_source != NULL) from = last_realloc_source;
#endif
    memcpy(p, from, keep);
    last_realloc_source = old;
    return p;
}

#ifndef BROKEN_NO_USABLE
size_t malloc_usable_size(void *p) {
    if (p == NULL) return 0;
#ifdef BROKEN_USABLE
    if (*header(p) == 444) return 400;
#endif
    return *header(p);
}
#endif

/* Aligned requests (the C library's own, for instance) from the same region. */
static void *memalign_unlocked(size_t alignment, size_t size) {
    char *p = take(size + alignment);
    if (p == NULL) return NULL;
    char *q = (char *)(((uintptr_t)p + alignment - 1) & ~(uintptr_t)(alignment - 1));
    if (q != p) *header(q) = size;
    return q;
}

void *malloc(size_t size) {
    lock();
    void *p = malloc_unlocked(size);
    unlock();
    return p;
}

void free(void *p) {
    lock();
    free_unlocked(p);
    unlock();
}

void *realloc(void *old, size_t size) {
    lock();
    void *p = realloc_unlocked(old, size);
    unlock();
    return p;
}

void *memalign(size_t alignment, size_t size) {
    lock();
    void *p = memalign_unlocked(alignment, size);
    unlock();
    return p;
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment < 16 ? 16 : alignment, size);
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment < 16 ? 16 : alignment, size); }
