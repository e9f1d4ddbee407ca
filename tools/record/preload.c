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
#include <sys/resource.h>
#include <sys/stat.h>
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
  if (size > ARENA_BYTES)
    return NULL;
  size_t need = 16 + ((size + 15) & ~(size_t)15);
  size_t at = __atomic_fetch_add(&arena_used, need, __ATOMIC_RELAXED);
  if (at + need > ARENA_BYTES)
    return NULL;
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
  if (!__atomic_compare_exchange_n(&resolve_state, &expected, 1, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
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
  if (__atomic_load_n(&resolve_state, __ATOMIC_ACQUIRE) == 2)
    return 1;
  resolve();
  return __atomic_load_n(&resolve_state, __ATOMIC_ACQUIRE) == 2;
}

/* ---- The log ----
   One descriptor, one lock; every record is written with write(2) at once,
   so what a crashed or _exit-ed program logged is in the file.  The lock
   also makes the file order a valid global order: a free is logged before
   the block goes back to the allocator, an allocation after it came out,
   and a reallocation holds the lock across the call.

   The descriptor is the program's to close or reuse: it sits as high as the
   descriptor limit allows (where a program's own open never lands), marked
   close-on-exec, and before every write fstat checks that it is still the
   log file.  When it is not (the program closed it, or closed it and opened
   a file of its own under that number), the log is opened again by its
   path; when that fails, logging stops with a warning on standard error.
   Either way the program's own files are never written.  The same check
   sees the recorder remove the log once it has every operation it takes
   (--max-ops): the link count is then 0, and logging stops for good.  And
   it sees the recorder die: the process's parent is no longer the one it
   started under, and logging stops, the log removed. */

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static int log_fd = -1;    /* -1: this process does not log (or no longer) */
static int log_state;      /* 0 not yet decided, 1 decided */
static int log_off;        /* decided, and logging is over for this image: read without the lock */
static dev_t log_dev;      /* the log file's identity */
static ino_t log_ino;
static pid_t log_reader;   /* the recorder, this process's parent when logging began */

/* fd moved as high as the descriptor limit allows (at most 65535),
   close-on-exec; fd itself when no higher one can be had. */
static int move_high(int fd) {
  struct rlimit lim;
  long top = 65535;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && (long)lim.rlim_cur - 1 < top)
    top = (long)lim.rlim_cur - 1;
  /* F_DUPFD takes the lowest free descriptor from its argument up: try the
     top first, then lower starts until one is free. */
  for (long from = top; from > fd && from > 2; from -= 64) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, (int)from);
    if (high >= 0) {
      close(fd);
      return high;
    }
  }
  return fd;
}

/* Opens the log file by its path; -1 when it cannot, or when the path no
   longer names the log this process started with. */
static int open_log_file(const char *path, int first) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || (!first && (st.st_dev != log_dev || st.st_ino != log_ino))) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  log_dev = st.st_dev;
  log_ino = st.st_ino;
  return move_high(fd);
}

/* Whether log_fd is still the log file. */
static int log_is_ours(void) {
  struct stat st;
  return log_fd >= 0 && fstat(log_fd, &st) == 0 && st.st_dev == log_dev && st.st_ino == log_ino;
}

/* Logging is over for this process image. */
static void stop_logging(void) {
  log_fd = -1;
  __atomic_store_n(&log_off, 1, __ATOMIC_RELAXED);
}

static int logging_over(void) { return __atomic_load_n(&log_off, __ATOMIC_RELAXED); }

static void warn(const char *what) {
  static const char head[] = "allocrun-record: ";
  static const char tail[] = "; the program's later calls are not in the trace\n";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, what, strlen(what));
  ignored = write(2, tail, sizeof tail - 1);
  (void)ignored;
}

/* Makes log_fd the log again, or stops logging (silently when the recorder
   has removed the log). */
static void recover_log(void) {
  const char *path = getenv(RECORD_ENV_LOG);
  int fd = path ? open_log_file(path, 0) : -1;
  if (fd >= 0) {
    log_fd = fd;
    return;
  }
  if (errno != ENOENT)
    warn("the log's descriptor was taken over and the log cannot be opened again");
  stop_logging();
}

/* Checks that log_fd is still the log and still wanted: the recorder
   removes the log (its link count drops to 0) once it has every operation it
   takes, and logging then stops. */
static void check_log(void) {
  struct stat st;
  if (getppid() != log_reader) {
    /* The recorder is gone (killed, even by SIGKILL): nothing reads the log
       any more, so it would only grow.  It goes, and logging stops. */
    const char *path = getenv(RECORD_ENV_LOG);
    if (path && log_is_ours() && fstat(log_fd, &st) == 0 && st.st_nlink > 0)
      unlink(path);
    close(log_fd);
    stop_logging();
  } else if (fstat(log_fd, &st) != 0 || st.st_dev != log_dev || st.st_ino != log_ino) {
    recover_log();
  } else if (st.st_nlink == 0) {
    close(log_fd);
    stop_logging();
  }
}

static void write_all(const void *data, size_t n) {
  const char *p = data;
  while (n > 0) {
    ssize_t w = write(log_fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) { /* the log is gone (disk full): stop logging */
      warn("the log cannot be written");
      close(log_fd);
      stop_logging();
      return;
    }
    p += w;
    n -= (size_t)w;
  }
}

static void put_record(uint32_t kind, const void *ptr, size_t size, const void *result) {
  struct log_record r = {kind, 0, (uint64_t)(uintptr_t)ptr, (uint64_t)size,
                         (uint64_t)(uintptr_t)result};
  if (log_fd < 0)
    return;
  int saved = errno;
  check_log();
  if (log_fd >= 0)
    write_all(&r, sizeof r);
  errno = saved;
}

/* Decides once per process image whether it logs: only the process whose pid
   the recorder put into the environment does, so forked children and the
   programs they exec never write into the parent's log.  An exec that keeps
   the pid starts a new image in the same log, marked by LOG_IMAGE. */
static void open_log(void) {
  const char *path = getenv(RECORD_ENV_LOG);
  const char *pid = getenv(RECORD_ENV_PID);
  if (path && pid && strtol(pid, NULL, 10) == (long)getpid()) {
    log_reader = getppid();
    log_fd = open_log_file(path, 1);
    put_record(LOG_IMAGE, NULL, 0, NULL);
  }
  log_state = 1;
  if (log_fd < 0)
    stop_logging();
}

static void lock_log(void) {
  pthread_mutex_lock(&log_lock);
  if (!log_state)
    open_log();
}

static void unlock_log(void) { pthread_mutex_unlock(&log_lock); }

static void log_alloc(const void *result, size_t size) {
  if (!result || logging_over())
    return;
  lock_log();
  put_record(LOG_ALLOC, NULL, size, result);
  unlock_log();
}

/* ---- fork: the child keeps nothing of the log ---- */

static void fork_prepare(void) { pthread_mutex_lock(&log_lock); }
static void fork_parent(void) { pthread_mutex_unlock(&log_lock); }
static void fork_child(void) {
  if (log_is_ours()) /* else the number is the program's own file now */
    close(log_fd);
  stop_logging();
  log_state = 1;
  pthread_mutex_init(&log_lock, NULL);
}

__attribute__((constructor)) static void record_init(void) {
  ready();
  lock_log();
  unlock_log();
  pthread_atfork(fork_prepare, fork_parent, fork_child);
}

/* ---- The interposed functions ---- */

EXPORT void *malloc(size_t size) {
  if (!ready())
    return arena_alloc(size);
  void *p = real_malloc(size);
  log_alloc(p, size);
  return p;
}

EXPORT void *calloc(size_t n, size_t size) {
  if (!ready())
    return (n && size > SIZE_MAX / n) ? NULL : arena_alloc(n * size);
  void *p = real_calloc(n, size);
  log_alloc(p, n * size); /* a result means n * size did not overflow */
  return p;
}

EXPORT void free(void *p) {
  if (!p || in_arena(p))
    return;
  if (!ready())
    return; /* cannot happen: p came from somewhere */
  if (logging_over()) {
    real_free(p);
    return;
  }
  lock_log();
  put_record(LOG_FREE, p, 0, NULL);
  unlock_log();
  real_free(p);
}

EXPORT void *realloc(void *p, size_t size) {
  if (!ready()) {
    void *q = arena_alloc(size);
    if (q && p)
      memcpy(q, p, arena_size(p) < size ? arena_size(p) : size);
    return q;
  }
  if (p && in_arena(p)) { /* move a bootstrap block into the real heap */
    void *q = real_malloc(size);
    if (q)
      memcpy(q, p, arena_size(p) < size ? arena_size(p) : size);
    log_alloc(q, size);
    return q;
  }
  if (logging_over())
    return real_realloc(p, size);
  lock_log();
  void *q = real_realloc(p, size);
  put_record(LOG_REALLOC, p, size, q);
  unlock_log();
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
  if (!ready())
    return ENOMEM;
  int rc = real_posix_memalign(out, align, size);
  if (rc == 0)
    log_alloc(*out, size);
  return rc;
}

EXPORT void *aligned_alloc(size_t align, size_t size) {
  if (!ready())
    return NULL;
  void *p = real_aligned_alloc(align, size);
  log_alloc(p, size);
  return p;
}

EXPORT void *memalign(size_t align, size_t size) {
  if (!ready())
    return NULL;
  void *p = real_memalign(align, size);
  log_alloc(p, size);
  return p;
}

EXPORT void *valloc(size_t size) {
  if (!ready())
    return NULL;
  void *p = real_valloc(size);
  log_alloc(p, size);
  return p;
}

EXPORT void *pvalloc(size_t size) {
  if (!ready())
    return NULL;
  void *p = real_pvalloc(size);
  log_alloc(p, size);
  return p;
}
