/* Faulty allocators for allocrun-malloc's tests, one fault at a time, chosen
 * by the environment (read at the first call):
 *   ZOO_FAULT  split   from the ZOO_AT-th call on, a split of fresh memory
 *                      forgets to advance, so the next block overlaps it
 *              exit, _exit, abort, segv, kill, exit_group
 *                      at the ZOO_AT-th call, exit(0), _exit(0), abort(),
 *                      a write through a null pointer, SIGKILL to itself,
 *                      the exit_group system call (past every function)
 *              null    the first malloc from the ZOO_AT-th call on answers
 *                      NULL, errno ENOMEM
 *              image, stack
 *                      the ZOO_AT-th request is answered with an address in
 *                      the program's writable data, or in the stack
 *              filemap maps the file ZOO_FILE names and reads every page
 *                      of it (no fault: pages of a file, which no footprint
 *                      counts)
 *              loop    at the ZOO_AT-th call, creates the file ZOO_FILE names
 *                      and spins for ever (a hang, for a stop from outside)
 *              none    no fault (the default)
 *   ZOO_AT     the call that starts the fault (malloc, realloc and free
 *              counted together from 1, in each process); default 1
 *   ZOO_SIZE   counts only requests of this size (0, the default: all)
 *   ZOO_PREFAULT  set: the region is mapped and its first MiB written
 *              as the library is loaded (before any replay), so that the
 *              blocks carved from it are resident from the start
 * Otherwise sound: power-of-two size classes with free lists over one mapped
 * region, 16-byte headers; blocks of 128 KiB and more mapped one by one and
 * given back with munmap when freed. */
#define _GNU_SOURCE /* dl_iterate_phdr */
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define REGION_BYTES ((size_t)1 << (sizeof(void *) == 4 ? 28 : 30))
#define LARGE ((size_t)128 << 10)
#define CLASSES 18 /* 16 B .. 1 MiB; classes from LARGE on are never used */

struct header {
    size_t size;                /* the request */
    size_t room;                /* the block's bytes after the header; class blocks: 1 << class */
} __attribute__((aligned(16))); /* 16 bytes in 32- and 64-bit builds */

static char *region, *next_free;
static void *lists[CLASSES];
static int fault = -1;
static long at = 1, counted;
static size_t only_size;
static int split_broken;
static volatile int *volatile null_address;

enum {
    f_none,
    f_split,
    f_exit,
    f__exit,
    f_abort,
    f_segv,
    f_kill,
    f_filemap,
    f_image,
    f_stack,
    f_exit_group,
    f_null,
    f_loop
};

static void read_settings(void) {
    const char *f = getenv("ZOO_FAULT"), *a = getenv("ZOO_AT"), *s = getenv("ZOO_SIZE");
    static const char *const names[] = {"none",    "split", "exit",  "_exit",      "abort", "segv", "kill",
                                        "filemap", "image", "stack", "exit_group", "null",  "loop"};
    fault = f_none;
    for (int i = 0; f != NULL && i < (int)(sizeof names / sizeof names[0]); i++)
        if (strcmp(f, names[i]) == 0) fault = i;
    if (a != NULL) at = atol(a);
    if (s != NULL) only_size = (size_t)atol(s);
}

static void map_file(const char *path) {
    int fd = path != NULL ? open(path, O_RDONLY) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    volatile const char *p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return;
    for (off_t i = 0; i < st.st_size; i += 4096) (void)p[i];
}

/* The program's last writable segment (its data and bss), 16-byte aligned. */
static int find_data(struct dl_phdr_info *info, size_t n, void *out) {
    (void)n;
    for (int i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_W))
            *(uintptr_t *)out = (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + 15) & ~(uintptr_t)15;
    return 1; /* the first object is the program */
}

static int wild_due; /* the next answer is wild */

static void *wild_answer(void) {
    uintptr_t data = 0;
    if (fault == f_image) dl_iterate_phdr(find_data, &data);
    if (fault == f_stack) {
        /* Below the current frame, in the stack's reach: above it, the
         * frames of the callers may end less than a page away, where the
         * mapping ends. */
        volatile char here = 0;
        data = ((uintptr_t)&here - 4096) & ~(uintptr_t)15;
    }
    return (void *)data;
}

/* Counts a call of a request of size bytes and commits the fault when due. */
static void count_call(size_t size) {
    if (fault < 0) read_settings();
    if (only_size != 0 && size != only_size) return;
    if (++counted != at) return;
    if (fault == f_image || fault == f_stack || fault == f_null) wild_due = 1;
    switch (fault) {
    case f_split: split_broken = 1; break;
    case f_exit: exit(0);
    case f__exit: _exit(0);
    case f_abort: abort();
    case f_segv: *null_address = 1; break;
    case f_kill: kill(getpid(), SIGKILL); break;
    case f_exit_group: syscall(SYS_exit_group, 0); break;
    case f_filemap: map_file(getenv("ZOO_FILE")); break;
    case f_loop: /* a hang: says so in the file ZOO_FILE names, then spins */
        close(open(getenv("ZOO_FILE"), O_WRONLY | O_CREAT, 0600));
        for (;;) {}
    default: break;
    }
}

static struct header *header_of(void *p) { return (struct header *)((char *)p - sizeof(struct header)); }

static void map_region(void) {
    void *r = mmap(NULL, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED) return;
    region = next_free = r;
    if (getenv("ZOO_PREFAULT") != NULL) memset(region, 0, (size_t)1 << 20);
}

__attribute__((constructor)) static void prefault_region(void) {
    if (getenv("ZOO_PREFAULT") != NULL && region == NULL) map_region();
}

static void *carve(size_t bytes) {
    if (region == NULL) map_region();
    if (region == NULL || (size_t)(region + REGION_BYTES - next_free) < bytes) return NULL;
    char *p = next_free;
    if (!split_broken) next_free += bytes; /* the fault: the split stays where it was */
    return p;
}

static void *take(size_t size) {
    if (size + sizeof(struct header) >= LARGE) {
        size_t room = (size + sizeof(struct header) + 4095) & ~(size_t)4095;
        char *m = mmap(NULL, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return NULL;
        struct header *h = (struct header *)m;
        h->size = size;
        h->room = room - sizeof(struct header);
        return h + 1;
    }
    int c = 4;
    while (((size_t)1 << c) < size) c++;
    void *p = lists[c];
    if (p != NULL) {
        lists[c] = *(void **)p;
    } else {
        char *b = carve(sizeof(struct header) + ((size_t)1 << c));
        if (b == NULL) return NULL;
        p = b + sizeof(struct header);
    }
    header_of(p)->size = size;
    header_of(p)->room = (size_t)1 << c;
    return p;
}

static void give(void *p) {
    struct header *h = header_of(p);
    if (h->room + sizeof(struct header) >= LARGE) {
        munmap(h, h->room + sizeof(struct header));
        return;
    }
    int c = 4;
    while (((size_t)1 << c) < h->room) c++;
    *(void **)p = lists[c];
    lists[c] = p;
}

void *malloc(size_t size) {
    count_call(size);
    if (wild_due) {
        wild_due = 0;
        if (fault == f_null) {
            errno = ENOMEM;
            return NULL;
        }
        return wild_answer();
    }
    return take(size);
}

void free(void *p) {
    count_call(0);
    if (p != NULL) give(p);
}

void *calloc(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) return NULL;
    void *p = take(n * size);
    if (p != NULL) memset(p, 0, n * size);
    return p;
}

void *realloc(void *old, size_t size) {
    count_call(size);
    if (old == NULL) return take(size);
    struct header *h = header_of(old);
    if (size <= h->room && h->room + sizeof(struct header) < LARGE) {
        h->size = size;
        return old;
    }
    void *p = take(size);
    if (p == NULL) return NULL;
    memcpy(p, old, h->size < size ? h->size : size);
    give(old);
    return p;
}

size_t malloc_usable_size(void *p) { return p == NULL ? 0 : header_of(p)->size; }

/* Aligned requests (the C library's own, for instance): over-allocated and
 * never freed, which none of them is in these runs. */
void *memalign(size_t alignment, size_t size) {
    char *p = take(size + alignment + sizeof(struct header));
    if (p == NULL) return NULL;
    char *q = (char *)(((uintptr_t)p + sizeof(struct header) + alignment - 1) & ~(uintptr_t)(alignment - 1));
    header_of(q)->size = size;
    header_of(q)->room = size;
    return q;
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment < 16 ? 16 : alignment, size);
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment < 16 ? 16 : alignment, size); }
