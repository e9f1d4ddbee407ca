/* A program with a known sequence of allocation calls for the recorder's
   test: corner cases of calloc and realloc, a zero-size request, a thread, a
   forked child that allocates, aligned allocations, and an end by _exit with
   blocks still live.  With the argument "crash" it is killed half-way; with
   "exec" it replaces itself by a new image of itself ("after-exec"); with
   "threads" eight threads allocate, reallocate and free at once, and one of
   them ends the process with exit while the others still run; with
   "takeover FILE" it closes every descriptor above 2, opens FILE (which
   gets descriptor 3), puts it under the highest descriptor number too,
   writes 13 bytes into it and goes on allocating; with "many" it makes
   10 million calls (5 million blocks allocated and freed); with "wait
   FILE" it allocates, writes its pid into FILE and waits for a signal.
   Threads, each call of a size of its own so that the test can find it:
   "prodcons", a producer hands 2000 blocks of 1111 bytes to a consumer that
   frees them and answers each with one of 2222 bytes, which the producer
   frees; "exits", four threads make 20000 allocations each (300 to 303
   bytes) while 40 threads one after the other allocate 4000 bytes and end;
   "forkthread", a thread allocates 6666 bytes and forks while two others
   allocate (300 and 301 bytes): the child makes 100000 allocations of 5555
   bytes and ends its thread, then the thread makes 19999 more of 6666
   while a new one makes 20000 of 7777; "crashthread", a thread keeps 1000 blocks of 4444
   bytes and dies of SIGSEGV while two others allocate on.
   No stdio: its buffers would add allocations. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static void *thread_body(void *arg) {
    (void)arg;
    void *p = malloc(64);
    void *q = malloc(65);
    free(q);
    return p;
}

static void *busy_thread(void *arg) {
    unsigned seed = (unsigned)(unsigned long)arg;
    void *slots[16] = {0};
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        unsigned k = (seed >> 16) % 16;
        if (!slots[k]) slots[k] = malloc(1 + (seed >> 8) % 200);
        else if (seed & 1) slots[k] = realloc(slots[k], 1 + (seed >> 4) % 300);
        else {
            free(slots[k]);
            slots[k] = NULL;
        }
    }
    if (arg == (void *)7) exit(0); /* from a thread, with the others still allocating */
    return NULL;
}

static int run_threads(void) {
    pthread_t t[8];
    for (long i = 0; i < 8; ++i) pthread_create(&t[i], NULL, busy_thread, (void *)i);
    for (int i = 0; i < 8; ++i) pthread_join(t[i], NULL);
    return 0;
}

/* Allocates and frees blocks of one size: count pairs, or for ever when
   count is 0. */
struct pairs {
    size_t size;
    long count;
};

static void *pairs_thread(void *arg) {
    const struct pairs *p = arg;
    for (long i = 0; p->count == 0 || i < p->count; ++i) free(malloc(p->size));
    return NULL;
}

static pthread_t start_pairs(struct pairs *p) {
    pthread_t t;
    if (pthread_create(&t, NULL, pairs_thread, p) != 0) _exit(10);
    return t;
}

/* A one-place mailbox between two threads. */
struct mailbox {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    void *item;
};

static void post(struct mailbox *m, void *item) {
    pthread_mutex_lock(&m->lock);
    while (m->item) pthread_cond_wait(&m->changed, &m->lock);
    m->item = item;
    pthread_cond_broadcast(&m->changed);
    pthread_mutex_unlock(&m->lock);
}

static void *fetch(struct mailbox *m) {
    pthread_mutex_lock(&m->lock);
    while (!m->item) pthread_cond_wait(&m->changed, &m->lock);
    void *item = m->item;
    m->item = NULL;
    pthread_cond_broadcast(&m->changed);
    pthread_mutex_unlock(&m->lock);
    return item;
}

static struct mailbox to_consumer = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL};
static struct mailbox to_producer = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL};

static void *consumer(void *arg) {
    (void)arg;
    for (int i = 0; i < 2000; ++i) {
        free(fetch(&to_consumer));
        post(&to_producer, malloc(2222));
    }
    return NULL;
}

static int producer_consumer(void) {
    pthread_t t;
    if (pthread_create(&t, NULL, consumer, NULL) != 0) _exit(10);
    for (int i = 0; i < 2000; ++i) {
        post(&to_consumer, malloc(1111));
        free(fetch(&to_producer));
    }
    pthread_join(t, NULL);
    return 0;
}

static void *short_thread(void *arg) {
    (void)arg;
    free(malloc(4000));
    return NULL;
}

static int exits(void) {
    struct pairs p[4] = {{300, 20000}, {301, 20000}, {302, 20000}, {303, 20000}};
    pthread_t t[4];
    for (int i = 0; i < 4; ++i) t[i] = start_pairs(&p[i]);
    for (int i = 0; i < 40; ++i) {
        pthread_t s;
        if (pthread_create(&s, NULL, short_thread, NULL) != 0 || pthread_join(s, NULL) != 0) _exit(10);
    }
    for (int i = 0; i < 4; ++i) pthread_join(t[i], NULL);
    return 0;
}

static int forker_logs; /* the forking thread has made its first call */

static void *forking_thread(void *arg) {
    (void)arg;
    free(malloc(6666));
    __atomic_store_n(&forker_logs, 1, __ATOMIC_RELEASE);
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < 100000; ++i) free(malloc(5555));
        pthread_exit(NULL); /* the thread's end in the child, the parent's threads still there */
    }
    int status = 0;
    waitpid(pid, &status, 0);
    /* A new thread beside this one: each logs on its own. */
    struct pairs p = {7777, 20000};
    pthread_t t = start_pairs(&p);
    for (int i = 1; i < 20000; ++i) free(malloc(6666));
    pthread_join(t, NULL);
    return NULL;
}

/* The forking thread logs first, so that its place in the log comes before
   the other threads'. */
static int fork_from_thread(void) {
    struct pairs p[2] = {{300, 20000}, {301, 20000}};
    pthread_t t[3];
    if (pthread_create(&t[2], NULL, forking_thread, NULL) != 0) _exit(10);
    while (!__atomic_load_n(&forker_logs, __ATOMIC_ACQUIRE)) sched_yield();
    t[0] = start_pairs(&p[0]);
    t[1] = start_pairs(&p[1]);
    for (int i = 0; i < 3; ++i) pthread_join(t[i], NULL);
    return 0;
}

static void *crashing_thread(void *arg) {
    (void)arg;
    for (int i = 0; i < 1000; ++i)
        if (!malloc(4444)) _exit(11);
    raise(SIGSEGV);
    return NULL;
}

static int crash_in_thread(void) {
    static struct pairs p[2] = {{300, 0}, {301, 0}};
    start_pairs(&p[0]);
    start_pairs(&p[1]);
    pthread_t t;
    if (pthread_create(&t, NULL, crashing_thread, NULL) != 0) _exit(10);
    pthread_join(t, NULL);
    return 0;
}

static int take_over_descriptors(const char *path) {
    void *a = malloc(100);
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(6);
    long top = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > 65536 ? 65536 : (long)lim.rlim_cur;
    for (long fd = 3; fd < top; ++fd) close((int)fd);
    int own = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (own != 3 || dup2(own, (int)top - 1) < 0) _exit(7);
    if (write(own, "own 13 bytes\n", 13) != 13) _exit(8);
    void *b = malloc(200);
    free(a);
    b = realloc(b, 300);
    free(b);
    _exit(0);
}

/* Writes this process's pid into the file path names (status 9 where it
   cannot), for the test that signals it. */
static void write_pid(const char *path) {
    char text[24];
    int n = 0;
    for (long pid = getpid(); pid > 0; pid /= 10) text[sizeof text - 1 - n++] = (char)('0' + pid % 10);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text + sizeof text - n, (size_t)n) != n || close(fd) != 0) _exit(9);
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "threads") == 0) return run_threads();
    if (argc > 1 && strcmp(argv[1], "prodcons") == 0) return producer_consumer();
    if (argc > 1 && strcmp(argv[1], "exits") == 0) return exits();
    if (argc > 1 && strcmp(argv[1], "forkthread") == 0) return fork_from_thread();
    if (argc > 1 && strcmp(argv[1], "crashthread") == 0) return crash_in_thread();
    if (argc > 2 && strcmp(argv[1], "takeover") == 0) return take_over_descriptors(argv[2]);
    if (argc > 2 && strcmp(argv[1], "wait") == 0) {
        void *p = malloc(10);
        write_pid(argv[2]);
        for (;;) pause();
        free(p);
    }
    if (argc > 2 && strcmp(argv[1], "forever") == 0) {
        /* Allocates on and on after writing its pid, as a program whose
           recorder dies under it. */
        write_pid(argv[2]);
        for (unsigned i = 0;; ++i) {
            free(malloc(16 + i % 64));
            if (i % 1000 == 0) usleep(1000);
        }
    }
    if (argc > 1 && strcmp(argv[1], "many") == 0) {
        for (int i = 0; i < 5000000; ++i) free(malloc(16 + (unsigned)i % 64));
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "after-exec") == 0) {
        free(malloc(7));
        malloc(8);
        return 0; /* through exit: the 8 bytes are still live */
    }
    void *a = malloc(100);
    if (argc > 1 && strcmp(argv[1], "exec") == 0) {
        char *args[] = {argv[0], "after-exec", NULL};
        execv("/proc/self/exe", args);
        _exit(5);
    }
    void *b = calloc(10, 20);
    void *zero = malloc(0);
    free(zero);
    a = realloc(a, 300);
    if (argc > 1 && strcmp(argv[1], "crash") == 0) kill(getpid(), SIGKILL);
    void *c = realloc(NULL, 50);
    c = realloc(c, 0);
    free(NULL);
    (void)c;

    pthread_t t;
    void *from_thread = NULL;
    if (pthread_create(&t, NULL, thread_body, NULL) != 0 || pthread_join(t, &from_thread) != 0) _exit(3);
    free(from_thread);

    pid_t pid = fork();
    if (pid == 0) {
        void *x = malloc(1000);
        free(x);
        void *y = malloc(2000);
        (void)y;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);

    void *al = NULL;
    if (posix_memalign(&al, 64, 128) != 0) _exit(4);
    void *d = aligned_alloc(32, 96);
    void *e = memalign(16, 40);
    free(b);
    free(e);
    (void)d;
    _exit(0); /* a, al and d are still live */
}
