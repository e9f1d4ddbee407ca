/* The smallest allocator that passes the driver's checks: every block gets
 * fresh bytes at the top of the simulated heap, nothing is ever reused. */
#include <string.h>

#include "driver/mm.h"
#include "heap/memlib.h"

team_record team = {"bump allocator", "allocates upward, never reuses", "bump", "", ""};

static int have_region;

int mm_init(void) {
    if (!have_region) {
        mem_init();
        have_region = 1;
    }
    mem_reset_brk();
    return 0;
}

/* Each block: an 8-byte header holding the payload size, then the payload. */
void *mm_malloc(size_t size) {
    size_t asize = (size + 7) & ~(size_t)7;
    if (size == 0 || asize + 8 > (size_t)0x7fffffff) return NULL;
    char *p = mem_sbrk((int)(asize + 8));
    if (p == (char *)-1) return NULL;
    memcpy(p, &asize, sizeof asize);
    return p + 8;
}

void mm_free(void *ptr) { (void)ptr; }

void *mm_realloc(void *ptr, size_t size) {
    size_t old;
    memcpy(&old, (char *)ptr - 8, sizeof old);
    void *q = mm_malloc(size);
    if (q) memcpy(q, ptr, old < size ? old : size);
    return q;
}
