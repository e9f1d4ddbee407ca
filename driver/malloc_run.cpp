// allocrun-malloc: the traces replayed through the process's own malloc,
// realloc and free (the C library's, one linked in, or one preloaded), with
// the checks that hold for any malloc and a measured footprint.
//
// Per trace, first the correctness replay, in a child process forked from
// the untouched start-up state, so that every trace meets the allocator as
// fresh as the simulated heap's allocators meet theirs: every payload
// aligned to alignof(max_align_t), overlapping no live payload, at least the
// request by malloc_usable_size where the allocator has one, filled, and
// after a reallocation still holding the old bytes.  Around that replay the
// child measures the resident memory the allocator took from the system.
// Then, for each trace that passed, in one long-lived worker process, the 10
// timed bare replays through fsecs as in every other program, and after
// them the correctness replay again: there the allocator keeps its state
// from one replay and one trace to the next, and the checks see it in that
// state.  This process runs no replay: it keeps the figures, and a child
// that crashes, is killed or is ended by the allocator fails its trace.
//
// Each trace is read from its file once, by this process, into memory that
// the worker shares (shared_trace.h).  Everything the harness keeps during a
// replay comes from mmap (own_memory.h), never from the allocator under test.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "driver/check_level.h"
#include "driver/checked_replay.h"
#include "driver/damage_hunt.h"
#include "driver/malloc_check.h"
#include "driver/crash.h"
#include "driver/driver.h"
#include "driver/footprint.h"
#include "driver/footprint_trace.h"
#include "driver/harness_memory.h"
#include "driver/latency.h"
#include "driver/malloc_run.h"
#include "driver/own_memory.h"
#include "driver/shared_trace.h"
#include "driver/process_end.h"
#include "driver/thread_replay.h"
#include "driver/trace_copies.h"
#include "driver/replay.h"
#include "driver/run_options.h"
#include "support/default_traces.h"
#include "driver/soak.h"
#include "support/fatal.h"
#include "support/fd_io.h"
#include "support/formats.h"
#include "support/output.h"
#include "timing/fsecs.h"

namespace {

// The alignment the C standard promises: alignof(max_align_t) (16 on x86-64
// and on i386 with glibc), or, for a request smaller than that, the largest
// power of two that is not above it, since no object of a fundamental type
// that fits in n bytes needs more (what the allocators that hand 8-byte
// blocks out at 8 bytes rely on).  At least 16, what the C library's
// malloc gives on x86 of both word sizes: clang's max_align_t on 32-bit x86
// is 8-aligned, and the check would be weaker there than under GCC.
constexpr int payload_alignment = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;

int alignment_for(int32_t size) {
    int a = payload_alignment;
    while (a > 1 && a > size) a /= 2;
    return a;
}

void usage() {
    out_flush();
    std::fputs(
        "Usage: allocrun-malloc [-hvVag] [-f <file>] [-t <dir>]\n"
        "Options\n"
        "\t-a         Accepted, no effect (there is no team structure).\n"
        "\t-f <file>  Use <file> as the trace file.\n"
        "\t-g         Generate summary info for autograder.\n"
        "\t-h         Print this message.\n"
        "\t-t <dir>   Directory to find default traces.\n"
        "\t-v         Print per-trace performance breakdowns.\n"
        "\t-V         Print additional debug info.\n",
        stderr);
}

struct run_options {
    shared_options shared;
    const char *file = nullptr;  // -f
};

run_options parse_options(int argc, char **argv) {
    run_options opt;
    opt.shared.usage = usage;
    int c;
    while ((c = getopt(argc, argv, "f:t:hvVga")) != -1) {
        if (take_shared_option(opt.shared, c, optarg)) continue;
        switch (c) {
        case 'f':
            std::strcpy(tracedir, "./");
            opt.file = optarg;
            opt.shared.file_given = true;
            break;
        case 'a': break;
        default: usage(); std::exit(1);
        }
    }
    return opt;
}

// ---- The allocator under test ----

// malloc_usable_size, where the object that defines malloc defines it too
// (otherwise the name may bind to another allocator's, which knows nothing
// of these blocks); null when it does not.
using usable_size_fn = size_t (*)(void *);
usable_size_fn usable_size;
const char *allocator_file = "?";
const void *allocator_base = nullptr;  // the base address of the object that defines malloc

void find_allocator() {
    Dl_info where_malloc{}, where_usable{};
    void *m = dlsym(RTLD_DEFAULT, "malloc");
    void *u = dlsym(RTLD_DEFAULT, "malloc_usable_size");
    if (m != nullptr && dladdr(m, &where_malloc) != 0 && where_malloc.dli_fname != nullptr)
        allocator_file = where_malloc.dli_fname;
    allocator_base = where_malloc.dli_fbase;
    if (m != nullptr && u != nullptr && dladdr(u, &where_usable) != 0 &&
        where_usable.dli_fbase == where_malloc.dli_fbase)
        usable_size = reinterpret_cast<usable_size_fn>(u);
}

// ---- The resident set (/proc/self), read without allocating ----

struct resident {
    long long rss_kb = -1, hwm_kb = -1, file_kb = -1, shmem_kb = -1;
};

long long status_field(const char *text, const char *name) {
    const char *p = std::strstr(text, name);
    if (p == nullptr) return -1;
    return std::strtoll(p + std::strlen(name), nullptr, 10);
}

bool read_resident(resident *r) {
    char text[8192];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t len = 0;
    for (ssize_t n; len < sizeof text - 1 && (n = read(fd, text + len, sizeof text - 1 - len)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        len += static_cast<size_t>(n);
    }
    close(fd);
    text[len] = '\0';
    r->rss_kb = status_field(text, "\nVmRSS:");
    r->hwm_kb = status_field(text, "\nVmHWM:");
    r->file_kb = status_field(text, "\nRssFile:");
    r->shmem_kb = status_field(text, "\nRssShmem:");
    return r->rss_kb >= 0 && r->hwm_kb >= 0 && r->file_kb >= 0 && r->shmem_kb >= 0;
}

// Resets the high-water mark of the resident set to the resident set.
bool reset_high_water_mark() {
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = write(fd, "5", 1) == 1;
    close(fd);
    return done;
}

// ---- The correctness replay ----

// The allocator under test: payloads aligned as the standard promises, no
// heap to lie in, and no smaller than requested by malloc_usable_size; the
// strict checks always (checked_replay.h), a request of 0 bytes refused and
// a reallocation to 0 bytes taken by C's rules.
payload_ledger *strict_ledger;  // made ready before each trace's replay (prepare_malloc_check)

struct malloc_checked_target : libc_calls {
    static constexpr bool c_sizes = true;
    const char *realloc_lost = "realloc did not preserve the data from old block";
    payload_ledger *ledger = strict_ledger;

    bool start(int) { return true; }
    int add(payload_range **list, char *p, int size, int trace_no, int k) {
        if (!check_new_payload(list, p, size, trace_no, k, alignment_for(size), nullptr)) return 0;
        if (usable_size != nullptr) {
            size_t usable = usable_size(p);
            if (usable < request_size(size))
                return report_error_format(trace_no, k, "malloc_usable_size (%zu) of payload %p below the request (%d)",
                                           usable, static_cast<void *>(p), size);
        }
        return 1;
    }
    int null_result(int trace_no, int k, const trace_op &op, int err) {
        return report_null_result(trace_no, k, op, err);
    }
    void damaged(const payload_damage &d) {
        if (payload_damage *shared = shared_damage()) *shared = d;
    }
};

// What a child hands back, in a page shared with it.  The child keeps the
// page read-only while the allocator runs, and writes it after its replays.
struct check_result {
    int delivered;        // the figures below are the child's, its replays over
    int program_ended;    // the child ended by the program's own way out (its message said why)
    int allocator_ended;  // the allocator ended the child (what says how; the child said where)
    char what[96];
    int valid;
    int errors;           // error lines the child printed
    int measured;         // the footprint could be read
    int exact;            // and its peak was followed across give-backs
    long long peak;       // peak live requested bytes
    long long footprint;  // bytes
    double secs;          // a timed replay's seconds (the worker's)
};

check_result *shared_result;

void set_result_writable(bool writable) {
    mprotect(shared_result, sizeof(check_result), writable ? PROT_READ | PROT_WRITE : PROT_READ);
}

// A child's figures handed back, its replays over: what it printed written
// out first, so that the parent's lines come after them.
void deliver(check_result r) {
    out_flush_checked();
    std::fflush(stdout);
    r.delivered = 1;
    set_result_writable(true);
    *shared_result = r;
}

// The child's part in any way it ends (process_end.h).
void child_allocator_ended(const char *what) {
    set_result_writable(true);
    shared_result->allocator_ended = 1;
    std::snprintf(shared_result->what, sizeof shared_result->what, "%s", what);
}

void child_program_ended() {
    set_result_writable(true);
    if (!shared_result->delivered) shared_result->program_ended = 1;
}

// The allocator under test with one check more: no payload in the
// harness's own memory, whose contents the harness would write over.
struct guarded_target : malloc_checked_target {
    int add(payload_range **list, char *p, int size, int trace_no, int k) {
        auto lo = reinterpret_cast<uintptr_t>(p), hi = lo + request_size(size) - 1;
        if (const char *what = harness_memory_at(lo, hi))
            return report_error_format(trace_no, k, "Payload (%p:%p) lies in the harness's own memory: %s",
                                       static_cast<void *>(p), reinterpret_cast<void *>(hi), what);
        return malloc_checked_target::add(list, p, size, trace_no, k);
    }
};

// A child process that runs replays: its ends are watched, its result page
// read-only until it delivers.
void become_child() {
    replay_child = 0;
    own_shared_seal();
    set_process_end_hooks({child_allocator_ended, child_program_ended});
    watch_process_end();
    set_result_writable(false);
}

// The checked replay of trace; true when it passed.  The error count and the
// peak go to *r.  Sampled: the footprint over time too (footprint_trace.h).
bool checked_run(trace_record *trace, int trace_no, check_result *r, bool sampled = false) {
    payload_range *ranges = nullptr;
    guarded_target target;
    if (trace->threads != nullptr) {  // one replay thread per recorded thread (thread_replay.h)
        int64_t peak = 0;
        bool passed = threaded_checked_replay(trace, trace_no, &ranges, target, &peak);
        r->peak = peak;
        return passed;
    }
    checked_replay<guarded_target> policy{trace, trace_no, &ranges, target};
    bool passed;
    if (sampled) {
        footprint_sampled<checked_replay<guarded_target>> sampling{policy};
        passed = replay(trace, sampling);
    } else {
        passed = replay(trace, policy);
    }
    r->peak = policy.peak;
    return passed;
}

// The fresh child's part: the checked replay between two readings of the
// resident set.
[[noreturn]] void check_in_child(trace_record *trace, int trace_no) {
    become_child();
    own_payload_tables_populate();
    int errors_before = errors;
    check_result r{};
    resident before, after;
    touch_operations(trace);  // shared pages, mapped in before the first reading
    bool exact = watch_give_backs();
    bool over_time = footprint_trace_wanted();
    if (over_time) footprint_trace_start(trace->num_ops);
    prepare_thread_replay(trace);  // a threaded trace's threads, before the first reading
    bool measured = reset_high_water_mark() && read_resident(&before);
    bool passed = checked_run(trace, trace_no, &r, over_time);
    measured = measured && read_resident(&after);
    current_site.phase = phase_none;
    r.valid = passed;
    r.errors = errors - errors_before;
    r.measured = measured;
    r.exact = exact;
    // The growth of the anonymous resident set at its peak: the high-water
    // mark, or the set seen before a give-back where that was larger, less
    // the pages of program and library files (and of the pages shared with
    // this process) that the child mapped in on first use, since its page
    // tables start without them.
    long long peak = after.hwm_kb - after.file_kb - after.shmem_kb;
    long long sampled = largest_anon_kb_before_give_back();
    if (sampled > peak) peak = sampled;
    long long kb = peak - (before.rss_kb - before.file_kb - before.shmem_kb);
    r.footprint = measured && kb > 0 ? kb * 1024 : 0;
    // Never below the live bytes at their peak in whole pages: every one of
    // them was written, so resident, also in pages the allocator held
    // resident before the replay (which the growth does not show).
    long long least = (r.peak + 4095) / 4096 * 4096;
    if (measured && r.footprint < least) r.footprint = least;
    deliver(r);
    _exit(0);
}

// ---- The end of a child ----

// The traces whose replays ended otherwise than they should.
int abnormal_ends = 0;

// ALLOCRUN_THREADS: the copies of each trace replayed at once, 0 for none
// (trace_copies.h).
int copies = 0;

// A child that ended without delivering its result (status as waitpid gave
// it): says how and where on standard error (where the child did not: a
// kill, an end without a word), then as an error line of the trace at the
// site the shared page shows, and counts it.  An end by the program's own
// way out (a fatal error, whose message the child printed) ends this
// process the same way.
void judge_child_end(int status, int trace_no) {
    abnormal_ends++;
    char what[160];
    bool said = false;  // the child printed its own line
    if (shared_result->allocator_ended) {
        std::snprintf(what, sizeof what, "%s", shared_result->what);
        said = true;
    } else if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        char name[64];
        compose_signal_name(name, sizeof name, sig);
        switch (sig) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGABRT:
            std::snprintf(what, sizeof what, "crashed with %s", name);
            said = true;
            break;
        case SIGINT:
        case SIGTERM:
        case SIGHUP:
            std::snprintf(what, sizeof what, "interrupted by %s", name);
            said = true;
            break;
        case SIGKILL: std::snprintf(what, sizeof what, "killed by %s, perhaps for memory,", name); break;
        default: std::snprintf(what, sizeof what, "killed by %s", name); break;
        }
    } else if (shared_result->program_ended) {
        std::exit(WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1);
    } else {
        std::snprintf(what, sizeof what, "the replay's process ended without its result (exit status %d)",
                      WEXITSTATUS(status));
    }
    if (!said) {
        char line[2048];
        size_t n = compose_end_line(line, sizeof line, what, current_site);
        out_flush();
        ssize_t ignored = write(STDERR_FILENO, line, n);
        (void)ignored;
    }
    const char *replay = replay_phase_name(current_site.phase);
    int op = replay != nullptr ? current_site.op : -1;
    if (replay != nullptr) {
        error_thread = current_site.thread;  // a threaded replay's thread, or -1
        report_error_format(trace_no, op, "%s in %s", what, replay);
        error_thread = -1;
    } else {
        report_error_format(trace_no, op, "%s while reading the trace", what);
    }
}

// A child's figures as a sound replay leaves them: an error count between
// 0 and one per operation (and one for the start), a verdict that agrees.
// Otherwise the allocator wrote over the child's own, and the trace fails
// with the error line that says so.
bool plausible(const check_result &r, int num_ops, int trace_no) {
    if (r.errors >= 0 && r.errors <= num_ops + 1 && (r.valid != 0) == (r.errors == 0)) return true;
    abnormal_ends++;
    report_error(trace_no, -1, "the replay's figures were changed, not by the harness: a stray write of the allocator");
    return false;
}

// Waits for child; true when it delivered its result.
bool child_delivered(pid_t child, int trace_no) {
    replay_child = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) unix_error("waitpid failed for a replay's process");
    }
    replay_child = 0;
    if (shared_result->delivered && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    judge_child_end(status, trace_no);
    return false;
}

// Runs the correctness replay of trace in a child forked from this
// process, whose allocator is as the program started, and takes its
// verdict.
bool check_trace(trace_record *trace, int trace_no, check_result *r) {
    // The live-payload set and the strict checks' ledger, ready before it.
    strict_ledger = prepare_malloc_check(trace);
    *shared_result = {};
    out_flush_checked();
    std::fflush(stdout);
    site_replay(phase_mm_valid, trace);
    pid_t child = fork();
    if (child < 0) unix_error("fork failed in the correctness replay");
    if (child == 0) check_in_child(trace, trace_no);
    bool delivered = child_delivered(child, trace_no);
    hunt_damage_in_child(trace, trace_no, guarded_target{});
    *r = *shared_result;
    if (delivered && !plausible(*r, trace->num_ops, trace_no)) return false;
    if (delivered) errors += r->errors;
    return delivered;
}

// ---- The timed replays ----

// A null answer in a timed replay fails the trace at its line, naming the
// request and the errno as the checked replay's error line does.
[[noreturn]] void null_in_timed_replay(const trace_op &op) {
    int err = errno;
    char why[160], message[256];
    if (err == 0) std::snprintf(why, sizeof why, "errno not set");
    else std::snprintf(why, sizeof why, "errno %d (%s)", err, std::strerror(err));
    if (op.kind == op_alloc)
        std::snprintf(message, sizeof message, "malloc of %zu bytes returned NULL, %s", request_size(op.size), why);
    else
        std::snprintf(message, sizeof message, "realloc of block %u to %zu bytes returned NULL, %s", op.id,
                      request_size(op.size), why);
    replay_failed(message);
}

struct malloc_timed_calls : libc_calls {
    static bool start() { return true; }
    [[noreturn]] static void malloc_failed(const trace_op &op) { null_in_timed_replay(op); }
    [[noreturn]] static void realloc_failed(const trace_op &op) { null_in_timed_replay(op); }
};

extern "C" void eval_malloc_speed(void *args) {
    trace_record *trace = static_cast<speed_args *>(args)->trace;
    if (trace->threads != nullptr) return threaded_timed_replay<malloc_timed_calls>(trace);
    timed_replay<malloc_timed_calls> policy{trace->blocks};
    replay(trace, policy);
}

// ---- The worker: the timed replays, then a correctness replay, per trace ----

// One long-lived process, forked at start-up, runs every trace's 10 timed
// replays and after them a correctness replay, so that the allocator's
// state carries from replay to replay and from trace to trace and the
// checks see it in every state the timed replays leave it in.  This
// process only reads the figures it hands back; a worker that ends without
// them fails its trace, and the next trace gets a new worker (from this
// process's state, where the allocator has never run).
struct worker_process {
    pid_t pid = 0;
    int to = -1;    // trace numbers to the worker
    int from = -1;  // one byte back per trace done
};

worker_process worker;

// What the worker is sent per trace: its number, and the trace as this
// process read it when it lies in the shared region (otherwise null: the
// worker reads it again).
struct worker_order {
    int trace_no;
    const trace_record *shared;
};

// The worker's loop: for each trace, the trace timed and checked.
[[noreturn]] void work(const char *const *list, int in, int out) {
    become_child();
    // Idle, it leaves a stop from outside to the others (this process ends
    // when its pipe closes); at work, it reports where the stop found it.
    sigset_t stops, none;
    sigemptyset(&stops);
    sigemptyset(&none);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    worker_order order;
    for (;;) {
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        if (!read_full(in, &order, sizeof order)) break;
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int i = order.trace_no;
        site_reading(i, list[i]);
        trace_record *read = nullptr, *copied = nullptr, *trace;
        if (order.shared != nullptr) {
            trace = trace_view(order.shared);
            touch_operations(trace);
        } else {
            int shown = verbose;
            verbose = 0;  // its progress line was this process's parent's
            trace = read = read_trace(list[i]);
            verbose = shown;
            bool shared = false;
            if (copies > 0) trace = copied = make_trace_copies(read, copies, false, &shared);
        }
        speed_args args{trace};
        prepare_thread_replay(trace);
        site_replay(phase_mm_speed, trace);
        double secs = fsecs(eval_malloc_speed, &args);
        if (latency_wanted()) run_latency_pass<malloc_timed_calls>(trace, i);
        strict_ledger = prepare_malloc_check(trace);
        int errors_before = errors;
        check_result r{};
        site_replay(phase_mm_carried, trace);
        r.valid = checked_run(trace, i, &r);
        site_done();
        finish_thread_replay();
        release_trace_copies(copied);
        if (read != nullptr) free_trace(read);
        else release_trace_view(trace);
        r.errors = errors - errors_before;
        r.secs = secs;
        deliver(r);
        set_result_writable(false);
        char done = 1;
        if (!write_full(out, &done, 1)) break;
    }
    // The pipe closed: this process's parent is done, or stopped, and the
    // worker's end is its own, whatever replay the shared site still shows.
    harness_ending = 1;
    _exit(0);
}

void start_worker(const char *const *list) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) unix_error("pipe failed for the timed replays");
    out_flush_checked();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) unix_error("fork failed for the timed replays");
    if (pid == 0) {
        close(to[1]);
        close(from[0]);
        work(list, to[0], from[1]);
    }
    close(to[0]);
    close(from[1]);
    worker = {pid, to[1], from[0]};
}

void stop_worker() {
    if (worker.pid == 0) return;
    close(worker.to);
    close(worker.from);
    while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {}
    worker = {};
}

// The timed replays of trace i and the correctness replay after them, in the
// worker; true when they ran and the replay passed, *secs their time.
bool time_and_check(const char *const *list, int i, read_once_trace trace, double *secs) {
    int num_ops = trace.record->num_ops;
    if (worker.pid == 0) start_worker(list);
    *shared_result = {};
    out_flush_checked();
    std::fflush(stdout);
    replay_child = worker.pid;
    char done = 0;
    // A worker that died while it waited leaves a pipe without a reader:
    // the write fails with EPIPE, and the SIGPIPE it raises is taken here.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &before);
    worker_order order{i, trace.shared ? trace.record : nullptr};
    bool sent = write_full(worker.to, &order, sizeof order);
    if (!sent && errno == EPIPE) {
        timespec now = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    bool answered = sent && read_full(worker.from, &done, 1);
    replay_child = 0;
    if (answered && shared_result->delivered) {
        if (!plausible(*shared_result, num_ops, i)) return false;
        errors += shared_result->errors;
        *secs = shared_result->secs;
        return shared_result->valid != 0;
    }
    // The worker ended: its end judged, and a new one for the next trace.
    close(worker.to);
    close(worker.from);
    pid_t pid = worker.pid;
    worker = {};
    child_delivered(pid, i);
    return false;
}

// ---- Long runs (soak.h) ----

// The long run's process: the rounds back to back under the checks, the
// footprint of each round measured as the fresh replay's is, from the
// anonymous resident set before the first round, and each round's line
// written before the next starts.
[[noreturn]] void soak_in_child(trace_record *trace, int trace_no, int rounds) {
    become_child();
    int errors_before = errors;
    check_result r{};
    // Which ids the trace leaves live, in memory of the harness's own,
    // written before the first reading of the resident set.
    size_t ids = trace->num_ids > 0 ? static_cast<size_t>(trace->num_ids) : 1;
    void *table = mmap(nullptr, ids, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED) unix_error("mmap failed for the long run");
    auto *live = static_cast<unsigned char *>(table);
    mark_live_at_end(trace, live);
    touch_operations(trace);  // shared pages, mapped in before the first reading
    resident start;
    bool exact = watch_give_backs();
    bool measured = read_resident(&start);
    long long base = start.rss_kb - start.file_kb - start.shmem_kb;
    soak_begin(trace_no, trace->num_ops, rounds);
    bool passed = true;
    payload_range *ranges = nullptr;  // kept from round to round: each round's start empties it
    for (int round = 1; passed && round <= rounds; round++) {
        forget_largest_anon_kb();
        measured = reset_high_water_mark() && measured;
        guarded_target target;
        checked_replay<guarded_target> policy{trace, trace_no, &ranges, target};
        passed = replay(trace, policy);
        r.peak = policy.peak;
        current_site.op = -1;
        if (!passed) {
            soak_failed(round);
            break;
        }
        resident after;
        measured = read_resident(&after) && measured;
        long long peak = after.hwm_kb - after.file_kb - after.shmem_kb;
        long long sampled = largest_anon_kb_before_give_back();
        if (sampled > peak) peak = sampled;
        long long bytes = measured && peak > base ? (peak - base) * 1024 : 0;
        long long least = (r.peak + 4095) / 4096 * 4096;
        if (bytes < least) bytes = least;
        soak_round(round, static_cast<uint64_t>(bytes), r.peak);
        // What the trace leaves live is freed before the next round.
        for (uint32_t id = 0; id < static_cast<uint32_t>(trace->num_ids); id++) {
            if (!live[id]) continue;
            if (strict_ledger != nullptr) strict_ledger->remove(id);
            std::free(trace->blocks[id]);
        }
    }
    current_site.phase = phase_none;
    r.valid = passed;
    r.errors = errors - errors_before;
    r.measured = measured;
    r.exact = exact;
    deliver(r);
    _exit(0);
}

// The long run of trace i (as read), in a child forked from this process;
// true when every round passed.
bool soak_trace(const trace_record *read, int i) {
    trace_record *trace = trace_view(read);
    int rounds = soak_rounds();
    strict_ledger = prepare_malloc_check(trace);
    *shared_result = {};
    out_flush_checked();
    std::fflush(stdout);
    site_replay(phase_soak, trace);
    pid_t child = fork();
    if (child < 0) unix_error("fork failed in the long run");
    if (child == 0) soak_in_child(trace, i, rounds);
    bool delivered = child_delivered(child, i);
    site_done();
    check_result r = *shared_result;
    int ops = trace->num_ops;
    release_trace_view(trace);
    if (!delivered) return false;
    if (!plausible(r, ops, i)) return false;
    errors += r.errors;
    return r.valid != 0;
}

}  // namespace

int allocrun_malloc_main(int argc, char **argv, const char *default_tracedir) {
    out_init(argc > 0 ? argv[0] : nullptr);
    install_crash_report(argc > 0 ? argv[0] : nullptr);
    trace_memory = {own_tables_obtain, own_tables_release};
    trace_zstd_mapped = true;
    payload_memory = {own_nodes_obtain, own_nodes_release};
    if (!set_tracedir(default_tracedir)) app_error(formats::default_tracedir_too_long);
    run_options opt = parse_options(argc, argv);
    checks_in_force();        // a bad ALLOCRUN_CHECK ends the run before it starts
    soak_rounds();            // and so does a bad ALLOCRUN_SOAK
    copies = trace_copies();  // and a bad ALLOCRUN_THREADS
    find_allocator();
    note_harness_memory(allocator_base);

    const char *const *list = &opt.file;
    int count = 1;
    if (opt.file == nullptr) {
        out_printf(formats::default_traces_line, tracedir);
        list = default_tracefiles;
        count = default_trace_count;
    }
    init_fsecs();
    if (copies > 0)
        out_printf("Each trace replayed as %d %s at once (ALLOCRUN_THREADS=%d)\n", copies,
                   copies == 1 ? "copy" : "copies", copies);
    if (verbose)
        out_printf("Allocator: malloc of %s, payloads aligned to %d bytes (less for smaller requests)%s\n",
                   allocator_file, payload_alignment, usable_size ? ", malloc_usable_size checked" : "");

    auto *stats = static_cast<trace_stats *>(own_permanent(sizeof(trace_stats) * static_cast<size_t>(count)));
    auto *peaks = static_cast<long long *>(own_permanent(sizeof(long long) * static_cast<size_t>(count)));
    auto *footprints = static_cast<long long *>(own_permanent(sizeof(long long) * static_cast<size_t>(count)));
    auto *thread_counts = static_cast<int *>(own_permanent(sizeof(int) * static_cast<size_t>(count)));
    for (int i = 0; peaks != nullptr && i < count; i++) peaks[i] = -1;  // -1: no fresh replay passed
    shared_result = static_cast<check_result *>(
        mmap(nullptr, sizeof(check_result), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stats == nullptr || peaks == nullptr || footprints == nullptr || thread_counts == nullptr ||
        shared_result == MAP_FAILED)
        unix_error(formats::mm_stats_failed);
    if (!share_site_with_children()) unix_error("mmap failed for the replays' processes");
    if (footprint_trace_wanted() && !footprint_trace_prepare()) unix_error("mmap failed for ALLOCRUN_HEAP_TRACE");

    if (verbose > 1) out_printf("\nTesting malloc\n");
    bool unmeasured = false, inexact = false;
    int errors_before_run = errors;
    // The worker starts from the allocator's start-up state, and sees the
    // traces this process reads into the shared region.
    own_shared_map();
    start_worker(list);
    for (int i = 0; i < count; i++) {
        out_flush_checked();
        site_reading(i, list[i]);
        read_once_trace read = read_trace_once(list[i]), as_read = read;
        if (copies > 0) {  // the copies, replayed in place of the trace (the trace as read kept until they are done)
            bool shared = false;
            read.record = make_trace_copies(as_read.record, copies, true, &shared);
            read.shared = as_read.shared && shared;
        }
        trace_record *trace = trace_view(read.record);
        stats[i].ops = trace->num_ops;
        thread_counts[i] = trace->num_threads;
        if (verbose > 1) out_printf("Checking malloc for correctness, footprint.\n");
        check_result r;
        bool delivered = check_trace(trace, i, &r);
        site_done();
        release_trace_view(trace);
        if (!delivered || !r.valid) {
            if (copies > 0) release_trace_copies(read.record);
            release_trace_once(as_read);
            continue;
        }
        peaks[i] = r.peak;
        footprints[i] = r.footprint;
        unmeasured |= !r.measured;
        inexact |= r.measured && !r.exact;
        stats[i].util = r.footprint > 0 ? static_cast<double>(r.peak) / static_cast<double>(r.footprint) : 0;
        if (verbose > 1) out_printf("Measuring malloc's performance.\n");
        stats[i].valid = time_and_check(list, i, read, &stats[i].secs);
        site_done();
        if (stats[i].valid && soak_rounds() > 0) stats[i].valid = soak_trace(read.record, i);
        if (stats[i].valid && footprint_trace_wanted()) footprint_trace_write(stats[i].ops);
        if (copies > 0) release_trace_copies(read.record);
        release_trace_once(as_read);
    }
    stop_worker();
    // The traces whose replays did not end as they should (a crash, a kill,
    // the allocator's exit): counted among the errors, and the reason for a
    // failure status.
    bool failed = errors != errors_before_run && abnormal_ends > 0;

    if (verbose) {
        out_printf("\nFootprint (resident bytes the allocator took during the correctness replay):\n");
        out_printf("%5s%12s%12s\n", "trace", "peak live", "footprint");
        for (int i = 0; i < count; i++) {
            // The fresh replay's figures, also where a later replay failed.
            if (peaks[i] >= 0) out_printf("%2d%15lld%12lld\n", i, peaks[i], footprints[i]);
            else out_printf("%2d%15s%12s\n", i, "-", "-");
        }
        for (int i = 0; i < count; i++)
            if (copies > 0)
                out_printf("Trace %d replayed as %d %s at once, on %d %s, one per thread of each copy\n", i, copies,
                           copies == 1 ? "copy" : "copies", thread_counts[i],
                           thread_counts[i] == 1 ? "thread" : "threads");
            else if (thread_counts[i] > 0)
                out_printf("Trace %d replayed on %d threads, one per recorded thread\n", i, thread_counts[i]);
        if (unmeasured) out_printf("Footprint not measured: /proc/self/clear_refs or /proc/self/status unavailable\n");
        if (inexact)
            out_printf("Footprint's peak not followed across give-backs (no seccomp filter): it may be under-read\n");
        out_printf("%s", formats::results_mm_heading);
        printresults(count, stats);
        out_printf("\n");
    }
    out_flush_checked();
    print_summary(sum_results(count, stats), count, opt.shared.autograder);
    std::exit(failed ? 1 : 0);
}
