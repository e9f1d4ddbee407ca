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
   No stdio: its buffers would add allocations. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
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
    if (!slots[k])
      slots[k] = malloc(1 + (seed >> 8) % 200);
    else if (seed & 1)
      slots[k] = realloc(slots[k], 1 + (seed >> 4) % 300);
    else {
      free(slots[k]);
      slots[k] = NULL;
    }
  }
  if (arg == (void *)7)
    exit(0); /* from a thread, with the others still allocating */
  return NULL;
}

static int run_threads(void) {
  pthread_t t[8];
  for (long i = 0; i < 8; ++i)
    pthread_create(&t[i], NULL, busy_thread, (void *)i);
  for (int i = 0; i < 8; ++i)
    pthread_join(t[i], NULL);
  return 0;
}

static int take_over_descriptors(const char *path) {
  void *a = malloc(100);
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
    _exit(6);
  long top = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > 65536 ? 65536 : (long)lim.rlim_cur;
  for (long fd = 3; fd < top; ++fd)
    close((int)fd);
  int own = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (own != 3 || dup2(own, (int)top - 1) < 0)
    _exit(7);
  if (write(own, "own 13 bytes\n", 13) != 13)
    _exit(8);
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
  for (long pid = getpid(); pid > 0; pid /= 10)
    text[sizeof text - 1 - n++] = (char)('0' + pid % 10);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, text + sizeof text - n, (size_t)n) != n || close(fd) != 0)
    _exit(9);
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "threads") == 0)
    return run_threads();
  if (argc > 2 && strcmp(argv[1], "takeover") == 0)
    return take_over_descriptors(argv[2]);
  if (argc > 2 && strcmp(argv[1], "wait") == 0) {
    void *p = malloc(10);
    write_pid(argv[2]);
    for (;;)
      pause();
    free(p);
  }
  if (argc > 2 && strcmp(argv[1], "forever") == 0) {
    /* Allocates on and on after writing its pid, as a program whose
       recorder dies under it. */
    write_pid(argv[2]);
    for (unsigned i = 0;; ++i) {
      free(malloc(16 + i % 64));
      if (i % 1000 == 0)
        usleep(1000);
    }
  }
  if (argc > 1 && strcmp(argv[1], "many") == 0) {
    for (int i = 0; i < 5000000; ++i)
      free(malloc(16 + (unsigned)i % 64));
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
  if (argc > 1 && strcmp(argv[1], "crash") == 0)
    kill(getpid(), SIGKILL);
  void *c = realloc(NULL, 50);
  c = realloc(c, 0);
  free(NULL);
  (void)c;

  pthread_t t;
  void *from_thread = NULL;
  if (pthread_create(&t, NULL, thread_body, NULL) != 0 || pthread_join(t, &from_thread) != 0)
    _exit(3);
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
  if (posix_memalign(&al, 64, 128) != 0)
    _exit(4);
  void *d = aligned_alloc(32, 96);
  void *e = memalign(16, 40);
  free(b);
  free(e);
  (void)d;
  _exit(0); /* a, al and d are still live */
}
