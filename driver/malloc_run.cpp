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
// Then, in this process, the 10 timed bare replays of each trace that
// passed, through fsecs as in every other program; there the allocator keeps
// its state from one replay and one trace to the next.
//
// Everything the harness keeps during a replay comes from mmap (own_memory.h),
// never from the allocator under test.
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
#include <iterator>

#include "driver/check_level.h"
#include "driver/checked_replay.h"
#include "driver/damage_hunt.h"
#include "driver/malloc_check.h"
#include "driver/crash.h"
#include "driver/driver.h"
#include "driver/malloc_run.h"
#include "driver/own_memory.h"
#include "driver/replay.h"
#include "support/formats.h"
#include "support/output.h"
#include "timing/fsecs.h"

namespace {

const char *const default_tracefiles[] = {
    "amptjp-bal.rep",  "cccp-bal.rep",    "cp-decl-bal.rep", "expr-bal.rep",
    "coalescing-bal.rep", "random-bal.rep", "random2-bal.rep", "binary-bal.rep",
    "binary2-bal.rep", "realloc-bal.rep", "realloc2-bal.rep", nullptr,
};
constexpr int default_trace_count = static_cast<int>(std::size(default_tracefiles)) - 1;

// The alignment the C standard promises: alignof(max_align_t) (16 on x86-64
// and on i386 with glibc), or, for a request smaller than that, the largest
// power of two that is not above it, since no object of a fundamental type
// that fits in n bytes needs more (what the allocators that hand 8-byte
// blocks out at 8 bytes rely on).
constexpr int payload_alignment = alignof(std::max_align_t);

int alignment_for(int32_t size) {
    int a = payload_alignment;
    while (a > 1 && a > size) a /= 2;
    return a;
}

void usage() {
    out_flush();
    std::fputs("Usage: allocrun-malloc [-hvVag] [-f <file>] [-t <dir>]\n"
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
    bool autograder = false;
    const char *file = nullptr;  // -f
};

run_options parse_options(int argc, char **argv) {
    run_options opt;
    int c;
    while ((c = getopt(argc, argv, "f:t:hvVga")) != -1) {
        switch (c) {
        case 'f':
            std::strcpy(tracedir, "./");
            opt.file = optarg;
            break;
        case 't':
            if (opt.file != nullptr) break;  // -f already chose "./"
            if (!set_tracedir(optarg)) {
                out_printf(formats::tracedir_too_long, tracedir_capacity - 1, optarg);
                std::exit(1);
            }
            break;
        case 'h': usage(); std::exit(0);
        case 'v': verbose = 1; break;
        case 'V': verbose = 2; break;
        case 'g': opt.autograder = true; break;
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

void find_allocator() {
    Dl_info where_malloc{}, where_usable{};
    void *m = dlsym(RTLD_DEFAULT, "malloc");
    void *u = dlsym(RTLD_DEFAULT, "malloc_usable_size");
    if (m != nullptr && dladdr(m, &where_malloc) != 0 && where_malloc.dli_fname != nullptr)
        allocator_file = where_malloc.dli_fname;
    if (m != nullptr && u != nullptr && dladdr(u, &where_usable) != 0 &&
        where_usable.dli_fbase == where_malloc.dli_fbase)
        usable_size = reinterpret_cast<usable_size_fn>(u);
}

// ---- The resident set (/proc/self), read without allocating ----

struct resident {
    long long rss_kb = -1, hwm_kb = -1, file_kb = -1;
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
    return r->rss_kb >= 0 && r->hwm_kb >= 0 && r->file_kb >= 0;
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

// What the child hands back, in a page shared with it.
struct check_result {
    int valid;
    int errors;          // error lines the child printed
    int measured;        // the footprint could be read
    long long peak;      // peak live requested bytes
    long long footprint; // bytes
};

// The child's part: the checked replay between two readings of the resident set.
[[noreturn]] void check_in_child(trace_record *trace, int trace_no, check_result *result) {
    payload_range *ranges = nullptr;
    malloc_checked_target target;
    checked_replay<malloc_checked_target> policy{trace, trace_no, &ranges, target};
    resident before, after;
    bool measured = reset_high_water_mark() && read_resident(&before);
    bool passed = replay(trace, policy);
    measured = measured && read_resident(&after);
    current_site.phase = phase_none;
    result->valid = passed;
    result->errors = errors;
    result->peak = policy.peak;
    result->measured = measured;
    // The growth of the resident set at its peak, less the pages of program
    // and library files the child mapped in on first use (its page tables
    // start without them).
    long long kb = after.hwm_kb - before.rss_kb - (after.file_kb - before.file_kb);
    result->footprint = measured && kb > 0 ? kb * 1024 : 0;
    out_flush_checked();
    std::fflush(stdout);
    _exit(0);
}

check_result *shared_result;

// Runs the correctness replay of trace in a child and takes its verdict.  A
// child that died of a signal (it has said where) makes this process die of
// the same signal; one that exited with a failure status, exit with it.
check_result check_trace(trace_record *trace, int trace_no) {
    strict_ledger = prepare_malloc_check(trace);
    *shared_result = {};
    out_flush_checked();
    std::fflush(stdout);
    site_replay(phase_mm_valid, trace);
    pid_t child = fork();
    if (child < 0) unix_error("fork failed in the correctness replay");
    if (child == 0) check_in_child(trace, trace_no, shared_result);
    replay_child = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) unix_error("waitpid failed in the correctness replay");
    }
    replay_child = 0;
    hunt_damage_in_child(trace, trace_no, malloc_checked_target{});
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        _exit(128 + sig);
    }
    if (WEXITSTATUS(status) != 0) std::exit(WEXITSTATUS(status));
    errors = shared_result->errors;
    return *shared_result;
}

// ---- The timed replays ----

struct malloc_timed_calls : libc_calls {
    static bool start() { return true; }
    [[noreturn]] static void malloc_failed() { unix_error("malloc failed in a timed replay"); }
    [[noreturn]] static void realloc_failed() { unix_error("realloc failed in a timed replay"); }
};

extern "C" void eval_malloc_speed(void *args) {
    trace_record *trace = static_cast<speed_args *>(args)->trace;
    timed_replay<malloc_timed_calls> policy{trace->blocks};
    replay(trace, policy);
}

}  // namespace

int allocrun_malloc_main(int argc, char **argv, const char *default_tracedir) {
    out_init(argc > 0 ? argv[0] : nullptr);
    install_crash_report(argc > 0 ? argv[0] : nullptr);
    trace_memory = {own_tables_obtain, own_tables_release};
    payload_memory = {own_nodes_obtain, own_nodes_release};
    if (!set_tracedir(default_tracedir)) app_error(formats::default_tracedir_too_long);
    run_options opt = parse_options(argc, argv);
    checks_in_force();  // a bad ALLOCRUN_CHECK ends the run before it starts
    find_allocator();

    const char *const *list = &opt.file;
    int count = 1;
    if (opt.file == nullptr) {
        out_printf(formats::default_traces_line, tracedir);
        list = default_tracefiles;
        count = default_trace_count;
    }
    init_fsecs();
    if (verbose) out_printf("Allocator: malloc of %s, payloads aligned to %d bytes (less for smaller requests)%s\n", allocator_file,
                            payload_alignment, usable_size ? ", malloc_usable_size checked" : "");

    auto *stats = static_cast<trace_stats *>(own_permanent(sizeof(trace_stats) * static_cast<size_t>(count)));
    auto *peaks = static_cast<long long *>(own_permanent(sizeof(long long) * static_cast<size_t>(count)));
    auto *footprints = static_cast<long long *>(own_permanent(sizeof(long long) * static_cast<size_t>(count)));
    shared_result = static_cast<check_result *>(
        mmap(nullptr, sizeof(check_result), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stats == nullptr || peaks == nullptr || footprints == nullptr || shared_result == MAP_FAILED)
        unix_error(formats::mm_stats_failed);

    if (verbose > 1) out_printf("\nTesting malloc\n");
    bool unmeasured = false;
    for (int i = 0; i < count; i++) {
        out_flush_checked();
        site_reading(i, list[i]);
        trace_record *trace = read_trace(list[i]);
        stats[i].ops = trace->num_ops;
        if (verbose > 1) out_printf("Checking malloc for correctness, footprint.\n");
        check_result r = check_trace(trace, i);
        stats[i].valid = r.valid;
        if (r.valid) {
            peaks[i] = r.peak;
            footprints[i] = r.footprint;
            unmeasured |= !r.measured;
            stats[i].util = r.footprint > 0 ? static_cast<double>(r.peak) / static_cast<double>(r.footprint) : 0;
        }
        site_done();
        free_trace(trace);
    }
    for (int i = 0; i < count; i++) {
        if (!stats[i].valid) continue;
        out_flush_checked();
        site_reading(i, list[i]);
        trace_record *trace = read_trace(list[i]);
        if (verbose > 1) out_printf("Measuring malloc's performance.\n");
        speed_args args{trace};
        site_replay(phase_mm_speed, trace);
        stats[i].secs = fsecs(eval_malloc_speed, &args);
        site_done();
        free_trace(trace);
    }

    if (verbose) {
        out_printf("\nFootprint (resident bytes the allocator took during the correctness replay):\n");
        out_printf("%5s%12s%12s\n", "trace", "peak live", "footprint");
        for (int i = 0; i < count; i++) {
            if (stats[i].valid) out_printf("%2d%15lld%12lld\n", i, peaks[i], footprints[i]);
            else out_printf("%2d%15s%12s\n", i, "-", "-");
        }
        if (unmeasured) out_printf("Footprint not measured: /proc/self/clear_refs or /proc/self/status unavailable\n");
        out_printf("%s", formats::results_mm_heading);
        printresults(count, stats);
        out_printf("\n");
    }
    out_flush_checked();
    print_summary(sum_results(count, stats), count, opt.autograder);
    std::exit(0);
}
