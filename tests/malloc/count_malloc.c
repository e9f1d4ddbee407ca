/* Preloaded by the test of allocrun-malloc's own memory: counts the calls of
 * each allocation function and passes them on to the C library's allocator.
 * The counts live in a page shared with every child the process forks, and
 * the process writes them, at its exit, into the file that
 * COUNT_MALLOC_FILE names: "malloc N calloc N realloc N free N other N". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void __libc_free(void *);
extern void *__libc_memalign(size_t, size_t);

enum { count_malloc, count_calloc, count_realloc, count_free, count_other, kinds };

static volatile long *counts;

/* The page, mapped when the library is loaded (or at the first call, if a
 * library loaded earlier allocates in its own start-up), so that a process
 * that never allocates still writes its children's counts. */
static void map_counts(void) {
    if (counts != NULL) return;
    void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) abort();
    counts = page;
}

__attribute__((constructor)) static void start_counting(void) { map_counts(); }

static void count(int kind) {
    map_counts();
    __atomic_add_fetch(&counts[kind], 1, __ATOMIC_SEQ_CST);
}

void *malloc(size_t size) {
    count(count_malloc);
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
    count(count_calloc);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
    count(count_realloc);
    return __libc_realloc(p, size);
}
void free(void *p) {
    count(count_free);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size) {
    count(count_other);
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) {
    count(count_other);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    count(count_other);
    void *p = __libc_memalign(alignment, size);
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

__attribute__((destructor)) static void write_counts(void) {
    const char *file = getenv("COUNT_MALLOC_FILE");
    if (file == NULL || counts == NULL) return;
    char text[256];
    int n = snprintf(text, sizeof text, "malloc %ld calloc %ld realloc %ld free %ld other %ld\n", counts[count_malloc],
                     counts[count_calloc], counts[count_realloc], counts[count_free], counts[count_other]);
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (write(fd, text, (size_t)n) != n) _exit(3);
    close(fd);
}
