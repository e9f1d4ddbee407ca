// The replay threads of a threaded trace and their waits (thread_replay.h).
// Waiting spins briefly, then yields, then sleeps on a futex: the machine
// may have fewer cores than the trace has threads.
#include "driver/thread_replay.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "driver/crash.h"
#include "driver/driver.h"
#include "driver/own_memory.h"

namespace {

// Rounds of spinning, then of yielding, before a wait sleeps.
constexpr int spin_rounds = 256, yield_rounds = 64;
// A sleeping waiter sees a stop within a millisecond; the main thread looks
// at where the replay stands each millisecond.
constexpr long stop_seen_ns = 1000000, site_look_ns = 1000000;

// ---- Futexes ----

// The futex call's own time limit, two longs whatever the C library's
// time_t (SYS_futex takes the old form on 32-bit x86 too).
struct futex_limit {
    long seconds, nanoseconds;
};

void futex_wait(std::atomic<int32_t> *word, int32_t seen, long timeout_ns) {
    futex_limit limit = {0, timeout_ns};
    syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAIT_PRIVATE, seen, timeout_ns > 0 ? &limit : nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<int32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

inline void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until ready() holds, on word's futex after a while: spins, then
// yields, then sleeps, woken by a change of word (whose writer wakes the
// sleepers it sees counted in waiters), or with a time limit where ready()
// also follows a flag that does not change word (a stop): then after that
// many nanoseconds at most.
template <class Ready>
void wait_until(std::atomic<int32_t> *word, std::atomic<int32_t> *waiters, Ready ready, long limit_ns = 0) {
    for (int round = 0;; round++) {
        if (ready()) return;
        if (round < spin_rounds) {
            pause_a_moment();
        } else if (round < spin_rounds + yield_rounds) {
            sched_yield();
        } else {
            waiters->fetch_add(1);
            int32_t seen = word->load();
            if (!ready()) futex_wait(word, seen, limit_ns);
            waiters->fetch_sub(1);
        }
    }
}

// ---- Per thread: its progress, its place ----

struct alignas(64) lane {
    std::atomic<int32_t> done{0};            // operations done (published where another thread waits for one)
    std::atomic<int32_t> waiters{0};         // threads asleep on done
    volatile int op = -1;                    // the operation it is at
    volatile int busy = 0;                   // in a replay and not finished
    uintptr_t memory_lo = 0, memory_hi = 0;  // its stacks' mapping, inclusive
};

lane *lanes;  // max_trace_threads of them, mapped once, pages used as threads are
thread_local int this_thread = -1;

// ---- The pool ----

struct pool_state {
    std::atomic<int32_t> generation{0};  // one more per replay
    std::atomic<int32_t> generation_waiters{0};
    std::atomic<int32_t> remaining{0};  // threads of the replay not yet done
    std::atomic<int32_t> remaining_waiters{0};
    std::atomic<int32_t> arrived{0};  // threads at the start line
    std::atomic<int32_t> arrived_waiters{0};
    std::atomic<int32_t> stopped{0};
    std::atomic<int32_t> started{0};  // threads ready, their stacks resident
    std::atomic<int32_t> started_waiters{0};
    int active = 0;  // the replay's threads
    void (*job)(void *, int) = nullptr;
    void *context = nullptr;
};

pool_state pool;
int pool_size = 0;
pthread_mutex_t harness_lock = PTHREAD_MUTEX_INITIALIZER;

trace_dependencies deps;
const dependency_memory table_memory{own_tables_obtain, own_tables_release};

// Per thread one mapping: a guard page, the alternate signal stack, a guard
// page, the stack (at whose top glibc keeps the thread's own block).
constexpr size_t guard_bytes = 4096;
constexpr size_t thread_stack_bytes = size_t{256} << 10;
constexpr size_t signal_stack_bytes = size_t{64} << 10;
constexpr size_t thread_memory_bytes = guard_bytes + signal_stack_bytes + guard_bytes + thread_stack_bytes;
uintptr_t threads_lo = UINTPTR_MAX, threads_hi = 0;       // every thread's mapping lies within
constexpr size_t stack_touched_bytes = size_t{64} << 10;  // made resident before any replay

// The stack below the thread's start made resident, so that a replay's
// first calls grow no footprint with it.
[[gnu::noinline]] void touch_stack() {
    volatile char room[stack_touched_bytes];
    for (size_t i = 0; i < sizeof room; i += 4096) room[i] = 0;
}

void *pool_thread(void *arg) {
    int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    stack_t alt = {};
    alt.ss_sp = reinterpret_cast<void *>(lanes[index].memory_lo + guard_bytes);
    alt.ss_size = signal_stack_bytes;
    std::memset(alt.ss_sp, 0, signal_stack_bytes);
    sigaltstack(&alt, nullptr);
    touch_stack();
    this_thread = index;
    pool.started.fetch_add(1);
    if (pool.started_waiters.load() > 0) futex_wake(&pool.started);
    int32_t seen = 0;
    for (;;) {
        wait_until(&pool.generation, &pool.generation_waiters, [&] { return pool.generation.load() != seen; });
        seen = pool.generation.load();
        if (index >= pool.active) continue;
        pool.job(pool.context, index);
        lanes[index].busy = 0;
        if (pool.remaining.fetch_sub(1) == 1 && pool.remaining_waiters.load() > 0) futex_wake(&pool.remaining);
    }
    return nullptr;
}

void grow_pool(int n) {
    if (lanes == nullptr) {
        size_t bytes = sizeof(lane) * static_cast<size_t>(max_trace_threads);
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) unix_error("mmap failed for the replay threads");
        lanes = static_cast<lane *>(p);
    }
    if (n <= pool_size) return;
    std::memset(static_cast<void *>(lanes + pool_size), 0, sizeof(lane) * static_cast<size_t>(n - pool_size));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stops from outside go to the main thread, which reports them.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    for (; pool_size < n; pool_size++) {
        void *memory = mmap(nullptr, thread_memory_bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) unix_error("mmap failed for the replay threads");
        char *base = static_cast<char *>(memory);
        mprotect(base, guard_bytes, PROT_NONE);
        mprotect(base + guard_bytes + signal_stack_bytes, guard_bytes, PROT_NONE);
        lane &l = lanes[pool_size];
        l.memory_lo = reinterpret_cast<uintptr_t>(base);
        l.memory_hi = l.memory_lo + thread_memory_bytes - 1;
        if (l.memory_lo < threads_lo) threads_lo = l.memory_lo;
        if (l.memory_hi > threads_hi) threads_hi = l.memory_hi;
        pthread_attr_setstack(&attr, base + thread_memory_bytes - thread_stack_bytes, thread_stack_bytes);
        pthread_t thread;
        int failed = pthread_create(&thread, &attr, pool_thread, reinterpret_cast<void *>(intptr_t{pool_size}));
        if (failed != 0) {
            errno = failed;
            unix_error("pthread_create failed for the replay threads");
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    // Every thread's pages resident before this returns (and a footprint's
    // first reading).
    wait_until(&pool.started, &pool.started_waiters, [n] { return pool.started.load() >= n; });
}

// The operation a crash report names: the crashing thread's, or, from the
// main thread, the earliest of the busy threads' operations, which waits
// for no other (what it depends on comes earlier and is done).
int threads_op_now(int *thread) {
    if (this_thread >= 0) {
        *thread = this_thread;
        return lanes[this_thread].op;
    }
    int earliest = -1;
    for (int t = 0; t < pool.active; t++)
        if (int op = lanes[t].op; lanes[t].busy && op >= 0 && (earliest < 0 || op < earliest)) {
            earliest = op;
            *thread = t;
        }
    return earliest >= 0 ? earliest : current_site.op;
}

}  // namespace

void prepare_thread_replay(const trace_record *trace) {
    if (trace->threads == nullptr) return;
    release_dependencies(table_memory, &deps);
    if (!compute_dependencies(trace, table_memory, &deps)) unix_error("mmap failed for the replay's dependencies");
    grow_pool(trace->num_threads);
    site_follow_threads(threads_op_now);
}

void finish_thread_replay() {
    release_dependencies(table_memory, &deps);
    site_follow_threads(nullptr);
}

const trace_dependencies &replay_dependencies() { return deps; }

const char *replay_thread_memory_at(uintptr_t lo, uintptr_t hi) {
    if (lanes == nullptr) return nullptr;
    auto table = reinterpret_cast<uintptr_t>(lanes);
    if (lo <= table + sizeof(lane) * static_cast<size_t>(max_trace_threads) - 1 && hi >= table)
        return "the replay threads' table";
    if (hi < threads_lo || lo > threads_hi) return nullptr;
    for (int t = 0; t < pool_size; t++)
        if (lo <= lanes[t].memory_hi && hi >= lanes[t].memory_lo) return "the stack of a replay thread";
    return nullptr;
}

void run_replay_threads(void (*job)(void *, int), void *context) {
    int n = deps.num_threads;
    for (int t = 0; t < n; t++) {
        lanes[t].done.store(0);
        lanes[t].op = -1;
        lanes[t].busy = 1;
    }
    pool.job = job;
    pool.context = context;
    pool.active = n;
    pool.arrived.store(0);
    pool.stopped.store(0);
    pool.remaining.store(n);
    pool.generation.fetch_add(1);
    if (pool.generation_waiters.load() > 0) futex_wake(&pool.generation);
    // Asleep, the main thread keeps the site at an operation of the replay
    // (each millisecond), so that a replay killed without a word is named
    // where it stood.
    int rounds = 0;
    wait_until(
        &pool.remaining, &pool.remaining_waiters,
        [&] {
            if (++rounds > spin_rounds + yield_rounds) refresh_site_op();
            return pool.remaining.load() == 0;
        },
        site_look_ns);
}

void meet_threads() {
    if (pool.arrived.fetch_add(1) + 1 == pool.active && pool.arrived_waiters.load() > 0) futex_wake(&pool.arrived);
    wait_until(&pool.arrived, &pool.arrived_waiters, [] { return pool.arrived.load() >= pool.active; });
}

bool wait_for_dependency(int k) {
    lane &l = lanes[deps.wait_thread[k]];
    int32_t count = deps.wait_count[k];
    bool stopped = false;
    wait_until(
        &l.done, &l.waiters,
        [&] {
            if (l.done.load(std::memory_order_acquire) >= count) return true;
            stopped = pool.stopped.load(std::memory_order_relaxed) != 0;
            return stopped;
        },
        stop_seen_ns);
    return !stopped;
}

void mark_done(int t, int32_t count) {
    lane &l = lanes[t];
    l.done.store(count);
    if (l.waiters.load() > 0) futex_wake(&l.done);
}

void note_thread_op(int t, int k) { lanes[t].op = k; }

void stop_replay_threads() {
    pool.stopped.store(1);
    for (int t = 0; t < pool.active; t++)
        if (lanes[t].waiters.load() > 0) futex_wake(&lanes[t].done);
}

bool replay_threads_stopped() { return pool.stopped.load(std::memory_order_relaxed) != 0; }

void lock_harness() { pthread_mutex_lock(&harness_lock); }
void unlock_harness() { pthread_mutex_unlock(&harness_lock); }
