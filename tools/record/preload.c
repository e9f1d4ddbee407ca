/* liballocrun-record.so: preloaded into a recorded program, it logs every
   malloc, calloc, realloc, free and aligned allocation of the one process
   named by ALLOCRUN_RECORD_PID into the log file ALLOCRUN_RECORD_LOG. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "record_log.h"

#define EXPORT __attribute__((visibility("default")))

/* ---- The allocator underneath ---- */

static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static void (*real_free)(void *);
static int (*real_posix_memalign)(void **, size_t, size_t);
static void *(*real_aligned_alloc)(size_t, size_t);
static void *(*real_memalign)(size_t, size_t);
static void *(*real_valloc)(size_t);
static void *(*real_pvalloc)(size_t);

/* 0 nothing resolved yet, 1 resolving (dlsym may allocate), 2 ready. */
static int resolve_state;

/* ---- Bootstrap arena: what dlsym allocates while the real functions are
   being looked up.  Never freed, never logged.  Each block carries its size
   in the 16 bytes before it so that realloc can copy it out. ---- */

#define ARENA_BYTES (256 * 1024)
static _Alignas(16) unsigned char arena[ARENA_BYTES];
static size_t arena_used;

static int in_arena(const void *p) {
    return (const unsigned char *)p >= arena && (const unsigned char *)p < arena + ARENA_BYTES;
}

static void *arena_alloc(size_t size) {
    if (size > ARENA_BYTES) return NULL;
    size_t need = 16 + ((size + 15) & ~(size_t)15);
    size_t at = __atomic_fetch_add(&arena_used, need, __ATOMIC_RELAXED);
    if (at + need > ARENA_BYTES) return NULL;
    memcpy(arena + at, &size, sizeof size);
    return arena + at + 16; /* static storage: already zero, as calloc needs */
}

static size_t arena_size(const void *p) {
    size_t size;
    memcpy(&size, (const unsigned char *)p - 16, sizeof size);
    return size;
}

static void resolve(void) {
    int expected = 0;
    if (!__atomic_compare_exchange_n(&resolve_state, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return; /* another caller resolves; meanwhile the arena serves */
    real_malloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    real_calloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    real_realloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    real_free = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    real_posix_memalign = (int (*)(void **, size_t, size_t))dlsym(RTLD_NEXT, "posix_memalign");
    real_aligned_alloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "aligned_alloc");
    real_memalign = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "memalign");
    real_valloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "valloc");
    real_pvalloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "pvalloc");
    __atomic_store_n(&resolve_state, 2, __ATOMIC_RELEASE);
}

static int ready(void) {
    if (__atomic_load_n(&resolve_state, __ATOMIC_ACQUIRE) == 2) return 1;
    resolve();
    return __atomic_load_n(&resolve_state, __ATOMIC_ACQUIRE) == 2;
}

/* ---- The log ----
   The recorder's log file, mapped whole (record_log.h): every thread writes
   its records into the ring of a slot of its own, with no lock and no system
   call, and the recorder reads the rings as they fill.  A record's number
   comes from the one counter of the log, taken where the call takes effect:
   a free before the block goes back to the allocator, an allocation after it
   came out, a reallocation both before (LOG_REALLOC_START, the old block may
   go back from there on) and after (LOG_REALLOC, the new block is out), so
   the numbers give a valid global order.  While a thread writes a record its
   slot's state says so, and the recorder holds back the records after that
   point of the order until the record is there.  What was written is in the file's memory
   at once: a crash, a kill or _exit loses nothing written before it.

   No descriptor is kept (the file is closed once mapped), so the program's
   own files are never touched.  The recorder asks for no more records
   (--max-ops reached) by its header's stop flag; a thread that finds its
   ring full waits for the recorder, and stops logging when the recorder
   asks so or is gone (the process's parent is no longer the one it started
   under: the log is then removed). */

static struct log_header *log_hdr; /* the mapped log; NULL: this process does not log */
static struct log_slot *log_slots;
static uint32_t log_nslots; /* slots this image maps */
static int log_state;       /* 0 not yet decided, 1 deciding, 2 decided */
static int log_off;         /* decided, and logging is over for this image: read without a lock */
static dev_t log_dev;       /* the log file's identity */
static ino_t log_ino;
static pid_t log_reader;         /* the recorder, this process's parent when logging began */
static pthread_key_t thread_key; /* its destructor gives a thread's slot back */
static int thread_key_ready;

/* A thread's place in the log. */
struct thread_log {
    struct log_slot *slot;
    uint64_t written;  /* records written into the slot's ring, all threads that held it */
    uint64_t room_end; /* written may grow up to here before the ring is read again */
    int depth;         /* a record is being written: a call from a signal handler passes unlogged */
    int no_slot;       /* every slot was taken: this thread does not log */
};
static __thread struct thread_log me __attribute__((tls_model("initial-exec")));

static void stop_logging(void) { __atomic_store_n(&log_off, 1, __ATOMIC_RELAXED); }

static int logging_over(void) { return __atomic_load_n(&log_off, __ATOMIC_RELAXED); }

static void warn(const char *what) {
    static const char head[] = "allocrun-record: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, what, strlen(what));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

static pid_t thread_id(void) { return (pid_t)syscall(SYS_gettid); }

/* Whether the thread tid of this process has ended. */
static int thread_gone(uint32_t tid) {
    int saved = errno;
    int gone = syscall(SYS_tgkill, getpid(), (pid_t)tid, 0) != 0 && errno == ESRCH;
    errno = saved;
    return gone;
}

/* The recorder is gone (killed, even by SIGKILL): nothing reads the log any
   more.  It goes, and logging stops. */
static void recorder_gone(void) {
    const char *path = getenv(RECORD_ENV_LOG);
    struct stat st;
    if (path && stat(path, &st) == 0 && st.st_dev == log_dev && st.st_ino == log_ino) unlink(path);
    stop_logging();
}

/* Waits until the ring has room for one more record; 0 when logging stops
   meanwhile. */
static int wait_room(struct thread_log *t) {
    for (unsigned spin = 0;; ++spin) {
        uint64_t taken = __atomic_load_n(&t->slot->taken, __ATOMIC_ACQUIRE);
        if (t->written - taken < LOG_RING) {
            t->room_end = taken + LOG_RING;
            return 1;
        }
        if (logging_over()) return 0;
        if (__atomic_load_n(&log_hdr->stop, __ATOMIC_RELAXED)) {
            stop_logging();
            return 0;
        }
        if (spin < 100) {
            sched_yield();
        } else {
            struct timespec pause = {0, 100000};
            nanosleep(&pause, NULL);
            if (getppid() != log_reader) {
                recorder_gone();
                return 0;
            }
        }
    }
}

/* Writes one record into the thread's ring, its number taken now. */
static void write_record(struct thread_log *t, uint32_t kind, const void *ptr, size_t size) {
    if (t->written >= t->room_end && !wait_room(t)) return;
    struct log_slot *s = t->slot;
    uint64_t w = t->written;
    __atomic_store_n(&s->state, (w << 1) | 1, __ATOMIC_RELAXED);
    struct log_record *r = &s->ring[w & (LOG_RING - 1)];
    /* The counter's update publishes the state above: a recorder that sees
       the counter past this number sees this slot busy or this record. */
    r->seq = __atomic_fetch_add(&log_hdr->next_seq, 1, __ATOMIC_SEQ_CST);
    r->kind = kind;
    r->reserved = 0;
    r->ptr = (uint64_t)(uintptr_t)ptr;
    r->size = (uint64_t)size;
    t->written = w + 1;
    __atomic_store_n(&s->state, (w + 1) << 1, __ATOMIC_RELEASE);
}

/* Gives the thread a slot: one given back, one never used, or one whose
   thread has ended; 0 when every slot is held by a live thread. */
static int claim_slot(struct thread_log *t) {
    if (t->no_slot) return 0;
    uint32_t tid = (uint32_t)thread_id();
    struct log_slot *s = NULL;
    for (int pass = 0; pass < 3 && !s; ++pass) {
        uint32_t used = __atomic_load_n(&log_hdr->slots_used, __ATOMIC_ACQUIRE);
        if (pass == 1) { /* a slot never used: owned first, then counted, so no one else takes it */
            while (used < log_nslots && !s) {
                uint32_t none = 0;
                if (__atomic_compare_exchange_n(&log_slots[used].owner, &none, tid, 0, __ATOMIC_ACQ_REL,
                                                __ATOMIC_RELAXED)) {
                    s = &log_slots[used];
                    __atomic_store_n(&log_hdr->slots_used, used + 1, __ATOMIC_RELEASE);
                } else {
                    sched_yield(); /* another thread takes it: the count moves on */
                    used = __atomic_load_n(&log_hdr->slots_used, __ATOMIC_ACQUIRE);
                }
            }
            continue;
        }
        for (uint32_t i = 0; i < used && i < log_nslots && !s; ++i) {
            uint32_t owner = __atomic_load_n(&log_slots[i].owner, __ATOMIC_ACQUIRE);
            if ((owner == 0 || (pass == 2 && thread_gone(owner))) &&
                __atomic_compare_exchange_n(&log_slots[i].owner, &owner, tid, 0, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
                s = &log_slots[i];
        }
    }
    if (!s) {
        t->no_slot = 1;
        warn("more threads log at once than the log has slots for; this thread's calls are not in the trace");
        return 0;
    }
    /* A thread that ended in the middle of a record left it unfinished: it is
       not one. */
    uint64_t state = __atomic_load_n(&s->state, __ATOMIC_ACQUIRE) & ~(uint64_t)1;
    __atomic_store_n(&s->state, state, __ATOMIC_RELAXED);
    t->slot = s;
    t->written = state >> 1;
    t->room_end = t->written;
    if (thread_key_ready) pthread_setspecific(thread_key, t);
    write_record(t, LOG_THREAD, (const void *)(uintptr_t)tid, 0);
    return t->slot != NULL;
}

/* A thread's end: its slot goes back (the records in it stay to be read). */
static void thread_end(void *arg) {
    struct thread_log *t = arg;
    if (t != &me || !t->slot || t->depth) return;
    struct log_slot *s = t->slot;
    t->slot = NULL;
    __atomic_store_n(&s->owner, 0, __ATOMIC_RELEASE);
}

/* Maps the log file by its path; 0 when it cannot, or when the file is not
   a log. */
static int map_log(const char *path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    uint32_t slots = sizeof(void *) == 4 ? LOG_SLOTS_32 : LOG_SLOTS;
    void *m = MAP_FAILED;
    if (fstat(fd, &st) == 0 && (uint64_t)st.st_size >= LOG_FILE_SIZE(LOG_SLOTS)) {
        m = mmap(NULL, (size_t)LOG_FILE_SIZE(slots), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED && slots > LOG_SLOTS_32) { /* little address space (a limit): fewer slots */
            slots = LOG_SLOTS_32;
            m = mmap(NULL, (size_t)LOG_FILE_SIZE(slots), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
    }
    close(fd);
    if (m == MAP_FAILED) return 0;
    struct log_header *h = m;
    if (h->magic != LOG_MAGIC) {
        munmap(m, (size_t)LOG_FILE_SIZE(slots));
        return 0;
    }
    log_dev = st.st_dev;
    log_ino = st.st_ino;
    log_hdr = h;
    log_slots = (struct log_slot *)(h + 1);
    log_nslots = slots;
    return 1;
}

/* Decides once per process image whether it logs: only the process whose pid
   the recorder put into the environment does, so forked children and the
   programs they exec never write into the parent's log.  An exec that keeps
   the pid starts a new image in the same log, marked by LOG_IMAGE: the old
   image's threads are gone, and their slots free. */
static void open_log(void) {
    const char *path = getenv(RECORD_ENV_LOG);
    const char *pid = getenv(RECORD_ENV_PID);
    if (path && pid && strtol(pid, NULL, 10) == (long)getpid() && map_log(path)) {
        log_reader = getppid();
        uint32_t used = __atomic_load_n(&log_hdr->slots_used, __ATOMIC_ACQUIRE);
        for (uint32_t i = 0; i < used && i < log_nslots; ++i) {
            /* A thread that the exec ended in the middle of a record left it
               unfinished: it is not one, and the slot is free. */
            uint64_t state = __atomic_load_n(&log_slots[i].state, __ATOMIC_ACQUIRE);
            __atomic_store_n(&log_slots[i].state, state & ~(uint64_t)1, __ATOMIC_RELEASE);
            __atomic_store_n(&log_slots[i].owner, 0, __ATOMIC_RELEASE);
        }
        struct thread_log *t = &me;
        t->depth = 1;
        if (claim_slot(t)) write_record(t, LOG_IMAGE, NULL, 0);
        t->depth = 0;
    } else {
        stop_logging();
    }
}

static void decide_log(void) {
    int expected = 0;
    if (__atomic_compare_exchange_n(&log_state, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        open_log();
        __atomic_store_n(&log_state, 2, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(&log_state, __ATOMIC_ACQUIRE) != 2) sched_yield();
}

/* Logs one call of this thread. */
static void put_record(uint32_t kind, const void *ptr, size_t size) {
    if (__atomic_load_n(&log_state, __ATOMIC_ACQUIRE) != 2) decide_log();
    if (logging_over()) return;
    struct thread_log *t = &me;
    if (t->depth) return;
    t->depth = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    int saved = errno;
    if (t->slot || claim_slot(t)) write_record(t, kind, ptr, size);
    errno = saved;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    t->depth = 0;
}

static void log_alloc(const void *result, size_t size) {
    if (!result || logging_over()) return;
    put_record(LOG_ALLOC, result, size);
}

/* ---- fork: the child logs nothing ---- */

static void fork_child(void) {
    stop_logging();
    me.slot = NULL; /* the parent's: the thread's end must not give it back */
    __atomic_store_n(&log_state, 2, __ATOMIC_RELEASE);
}

__attribute__((constructor)) static void record_init(void) {
    ready();
    if (pthread_key_create(&thread_key, thread_end) == 0) thread_key_ready = 1;
    if (__atomic_load_n(&log_state, __ATOMIC_ACQUIRE) != 2) decide_log();
    pthread_atfork(NULL, NULL, fork_child);
}

/* ---- The interposed functions ---- */

EXPORT void *malloc(size_t size) {
    if (!ready()) return arena_alloc(size);
    void *p = real_malloc(size);
    log_alloc(p, size);
    return p;
}

EXPORT void *calloc(size_t n, size_t size) {
    if (!ready()) return (n && size > SIZE_MAX / n) ? NULL : arena_alloc(n * size);
    void *p = real_calloc(n, size);
    log_alloc(p, n * size); /* a result means n * size did not overflow */
    return p;
}

EXPORT void free(void *p) {
    if (!p || in_arena(p)) return;
    if (!ready()) return; /* cannot happen: p came from somewhere */
    if (!logging_over()) put_record(LOG_FREE, p, 0);
    real_free(p);
}

EXPORT void *realloc(void *p, size_t size) {
    if (!ready()) {
        void *q = arena_alloc(size);
        if (q && p) memcpy(q, p, arena_size(p) < size ? arena_size(p) : size);
        return q;
    }
    if (p && in_arena(p)) { /* move a bootstrap block into the real heap */
        void *q = real_malloc(size);
        if (q) memcpy(q, p, arena_size(p) < size ? arena_size(p) : size);
        log_alloc(q, size);
        return q;
    }
    if (logging_over()) return real_realloc(p, size);
    if (p) put_record(LOG_REALLOC_START, p, 0);
    void *q = real_realloc(p, size);
    put_record(LOG_REALLOC, q, size);
    return q;
}

EXPORT void *reallocarray(void *p, size_t n, size_t size) {
    if (n && size > SIZE_MAX / n) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(p, n * size);
}

EXPORT int posix_memalign(void **out, size_t align, size_t size) {
    if (!ready()) return ENOMEM;
    int rc = real_posix_memalign(out, align, size);
    if (rc == 0) log_alloc(*out, size);
    return rc;
}

EXPORT void *aligned_alloc(size_t align, size_t size) {
    if (!ready()) return NULL;
    void *p = real_aligned_alloc(align, size);
    log_alloc(p, size);
    return p;
}

EXPORT void *memalign(size_t align, size_t size) {
    if (!ready()) return NULL;
    void *p = real_memalign(align, size);
    log_alloc(p, size);
    return p;
}

EXPORT void *valloc(size_t size) {
    if (!ready()) return NULL;
    void *p = real_valloc(size);
    log_alloc(p, size);
    return p;
}

EXPORT void *pvalloc(size_t size) {
    if (!ready()) return NULL;
    void *p = real_pvalloc(size);
    log_alloc(p, size);
    return p;
}
