// The crash report of a fatal signal (the allocator under test, or anything a
// replay calls, died), and the same report of an interrupt (SIGINT, SIGTERM,
// SIGHUP: a stop from the terminal or a time limit): every byte of standard
// output already produced is written out, then one line on standard error
// names the signal, the phase, the trace and the operation, and the program
// dies of the same signal.  The handlers run on their own stack and call only
// async-signal-safe functions.
#include "driver/crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/diagnostic.h"
#include "support/fd_io.h"
#include "support/output.h"

run_site current_site = {phase_none, -1, nullptr, nullptr, 0, -1, 5};

namespace {

// current_site alone in its page (see share_site_with_children).
constexpr size_t site_page_bytes = 4096;
static_assert(sizeof(run_site) == site_page_bytes && alignof(run_site) == site_page_bytes);

}  // namespace
volatile int replay_child = 0;

void site_reading(int trace_no, const char *name) {
    current_site.phase = phase_reading;
    current_site.trace_no = trace_no;
    current_site.trace_name = name;
    current_site.ops = nullptr;
    current_site.num_ops = 0;
    current_site.op = -1;
}

void site_replay(run_phase phase, const trace_record *trace) {
    current_site.ops = trace->ops;
    current_site.num_ops = trace->num_ops;
    current_site.op = -1;
    current_site.first_line = trace_line(trace, 0);
    current_site.thread = -1;
    current_site.phase = phase;
}

void site_done() { current_site.phase = phase_none; }

namespace {
int (*volatile threads_op_now)(int *) = nullptr;
}  // namespace

void site_follow_threads(int (*op_now)(int *thread)) {
    threads_op_now = op_now;
    if (op_now == nullptr) current_site.thread = -1;
}

void refresh_site_op() {
    if (int (*op_now)(int *) = threads_op_now; op_now != nullptr) {
        int thread = -1;
        current_site.op = op_now(&thread);
        current_site.thread = thread;
    }
}

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

const char *program_name = "allocrun";
fault_explainer explainer = nullptr;

// Where the main stack ends and how far it may grow, for telling a stack
// overflow from another fault.
uintptr_t stack_top;
uintptr_t stack_reach;  // 0 when the stack's size is not limited

// Room for the handler, which is instrumented in sanitizer builds.
alignas(16) char handler_stack[1 << 17];

// ---- Composing the line (no allocation, no stdio) ----

struct line_buffer {
    char *buf;
    size_t cap;
    size_t len = 0;

    void add(const char *s, size_t n) {
        if (n > cap - len) n = cap - len;
        std::memcpy(buf + len, s, n);
        len += n;
    }
    void add(const char *s) { add(s, std::strlen(s)); }
    void add_u32(uint32_t v) {
        char tmp[12];
        add(tmp, static_cast<size_t>(fmt_u32(tmp, v) - tmp));
    }
    void add_i32(int32_t v) {
        char tmp[12];
        add(tmp, static_cast<size_t>(fmt_i32(tmp, v) - tmp));
    }
};

struct signal_names {
    int sig;
    const char *name;
    const char *meaning;
};

constexpr signal_names names[] = {
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGFPE, "SIGFPE", "floating-point exception"},
    {SIGABRT, "SIGABRT", "aborted"},
};

constexpr signal_names interrupt_names[] = {
    {SIGINT, "SIGINT", nullptr},
    {SIGTERM, "SIGTERM", nullptr},
    {SIGHUP, "SIGHUP", nullptr},
};

// Signals without a handler of their own, as a child's end names them.
constexpr signal_names other_names[] = {
    {SIGKILL, "SIGKILL", nullptr}, {SIGPIPE, "SIGPIPE", nullptr},     {SIGUSR1, "SIGUSR1", nullptr},
    {SIGUSR2, "SIGUSR2", nullptr}, {SIGALRM, "SIGALRM", nullptr},     {SIGXCPU, "SIGXCPU", nullptr},
    {SIGXFSZ, "SIGXFSZ", nullptr}, {SIGSYS, "SIGSYS", nullptr},       {SIGTRAP, "SIGTRAP", nullptr},
    {SIGQUIT, "SIGQUIT", nullptr}, {SIGVTALRM, "SIGVTALRM", nullptr}, {SIGPROF, "SIGPROF", nullptr},
};

void add_signal(line_buffer &out, int sig, bool stack_overflow, const char *detail = nullptr) {
    for (const signal_names &n : names) {
        if (n.sig != sig) continue;
        out.add(n.name);
        out.add(" (");
        out.add(n.meaning);
        if (stack_overflow) out.add(": stack overflow");
        if (detail != nullptr) out.add(detail);
        out.add(")");
        return;
    }
    out.add("signal ");
    out.add_i32(sig);
}

const char *replay_name(int phase) {
    switch (phase) {
    case phase_mm_carried: return "the correctness replay after the timed replays";
    case phase_soak: return "the long run";
    case phase_mm_valid: return "the correctness replay";
    case phase_mm_util: return "the utilization replay";
    case phase_mm_speed: return "a timed replay";
    case phase_libc_valid: return "the C library's correctness replay";
    case phase_libc_speed: return "a timed C library replay";
    default: return nullptr;
    }
}

void add_trace(line_buffer &out, const run_site &s) {
    out.add("trace ");
    out.add_i32(s.trace_no);
    if (const char *name = s.trace_name) {
        out.add(" (");
        out.add(name);
        out.add(")");
    }
}

// ", at line 17: a 12 512", or where the replay stood before its first operation.
void add_operation(line_buffer &out, const run_site &s) {
    int k = s.op;
    if (k < 0) {
        bool mm = s.phase == phase_mm_valid || s.phase == phase_mm_util || s.phase == phase_mm_speed ||
                  s.phase == phase_mm_carried || s.phase == phase_soak;
        out.add(mm ? ", in mm_init" : ", before the first operation");
        return;
    }
    out.add(", at line ");
    out.add_i32(k + s.first_line);
    const trace_op *ops = s.ops;
    if (ops == nullptr || k >= s.num_ops) return;
    trace_op op = ops[k];
    char kind = op.kind == op_alloc ? 'a' : op.kind == op_free ? 'f' : op.kind == op_realloc ? 'r' : '?';
    out.add(": ");
    out.add(&kind, 1);
    out.add(" ");
    out.add_u32(op.id);
    if (op.kind != op_free) {
        out.add(" ");
        out.add_u32(static_cast<uint32_t>(op.size));
    }
    if (int thread = s.thread; thread >= 0) {
        out.add(" (thread ");
        out.add_i32(thread);
        out.add(")");
    }
}

// " in the correctness replay of trace 2 (x.rep), at line 17: a 12 512" and
// the like: where the run stood.
void add_place(line_buffer &out, const run_site &s) {
    int phase = s.phase;
    if (const char *replay = replay_name(phase)) {
        out.add(" in ");
        out.add(replay);
        out.add(" of ");
        add_trace(out, s);
        add_operation(out, s);
    } else if (phase == phase_reading) {
        out.add(" while reading ");
        add_trace(out, s);
    } else if (s.trace_no >= 0) {
        out.add(" after ");
        add_trace(out, s);
    } else {
        out.add(" before the first trace");
    }
}

// ---- The handlers ----

// What a failed write leaves unwritten is lost: a handler has no one to tell.
void write_all(int fd, const char *p, size_t n) { (void)write_full(fd, p, n); }

}  // namespace

// The bytes stdio holds for standard output, then the lines of a batch in
// progress, which come after them.
void write_pending_output() {
    const char *text = nullptr;
    if (size_t n = out_pending(&text)) write_all(STDOUT_FILENO, text, n);
    if (const out_batch *batch = out_active_batch) write_all(STDOUT_FILENO, batch->pending(), batch->pending_size());
}

namespace {

bool is_stack_overflow(int sig, const siginfo_t *info) {
    if (sig != SIGSEGV || stack_reach == 0) return false;
    auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    return addr < stack_top && stack_top - addr <= stack_reach;
}

// Die of the signal: with the default action restored, the signal raised
// here is delivered as the handler returns.
void die_of(int sig) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Whether the faulting access was a write: the page fault's error code, bit 1.
int fault_was_write(const void *context) {
#if defined(__x86_64__) || defined(__i386__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
#else
    (void)context;
    return -1;
#endif
}

void on_fatal_signal(int sig, siginfo_t *info, void *context) {
    refresh_site_op();
    write_pending_output();
    if (!diagnostic_reported) {
        char detail[256];
        const char *explained = nullptr;
        if (fault_explainer explain = explainer;
            explain != nullptr && (sig == SIGSEGV || sig == SIGBUS) &&
            explain(detail, sizeof detail, info->si_addr, fault_was_write(context)) > 0)
            explained = detail;
        char line[2048];
        size_t n = compose_crash_line(line, sizeof line, program_name, sig, is_stack_overflow(sig, info), current_site,
                                      explained);
        write_all(STDERR_FILENO, line, n);
    }
    die_of(sig);
}

void on_interrupt_signal(int sig) {
    write_pending_output();
    if (pid_t child = replay_child; child > 0) {
        kill(child, sig);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    } else {
        refresh_site_op();
        char line[2048];
        size_t n = compose_interrupt_line(line, sizeof line, program_name, sig, current_site);
        write_all(STDERR_FILENO, line, n);
    }
    die_of(sig);
}

void note_stack_extent() {
    char here;
    // The caller's frames and the environment lie above; 64 KiB of margin.
    stack_top = reinterpret_cast<uintptr_t>(&here) + 4096 * 16;
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < (rlim_t{1} << 30))
        stack_reach = static_cast<uintptr_t>(limit.rlim_cur) + (uintptr_t{1} << 21);  // with the guard gap
}

}  // namespace

size_t compose_crash_line(char *buf, size_t cap, const char *program, int sig, bool stack_overflow, const run_site &s,
                          const char *detail) {
    if (cap == 0) return 0;
    line_buffer out{buf, cap - 1};
    out.add(program);
    out.add(": crashed with ");
    add_signal(out, sig, stack_overflow, detail);
    add_place(out, s);
    buf[out.len++] = '\n';
    return out.len;
}

size_t compose_interrupt_line(char *buf, size_t cap, const char *program, int sig, const run_site &s) {
    if (cap == 0) return 0;
    line_buffer out{buf, cap - 1};
    out.add(program);
    out.add(": interrupted by ");
    const char *name = nullptr;
    for (const signal_names &n : interrupt_names)
        if (n.sig == sig) name = n.name;
    if (name != nullptr) {
        out.add(name);
    } else {
        out.add("signal ");
        out.add_i32(sig);
    }
    add_place(out, s);
    buf[out.len++] = '\n';
    return out.len;
}

const char *crash_program_name() { return program_name; }

size_t compose_place(char *buf, size_t cap, const run_site &s) {
    if (cap == 0) return 0;
    line_buffer out{buf, cap - 1};
    add_place(out, s);
    buf[out.len] = '\0';
    return out.len;
}

const char *replay_phase_name(int phase) { return replay_name(phase); }

size_t compose_signal_name(char *buf, size_t cap, int sig) {
    if (cap == 0) return 0;
    line_buffer out{buf, cap - 1};
    const char *name = nullptr;
    for (const signal_names &n : interrupt_names)
        if (n.sig == sig) name = n.name;
    for (const signal_names &n : other_names)
        if (n.sig == sig) name = n.name;
    if (name != nullptr) out.add(name);
    else add_signal(out, sig, false);
    buf[out.len] = '\0';
    return out.len;
}

size_t compose_end_line(char *buf, size_t cap, const char *what, const run_site &s) {
    if (cap == 0) return 0;
    line_buffer out{buf, cap - 1};
    out.add(program_name);
    out.add(": ");
    out.add(what);
    add_place(out, s);
    buf[out.len++] = '\n';
    return out.len;
}

void set_fault_explainer(fault_explainer explain) { explainer = explain; }

bool share_site_with_children() {
    run_site saved = {current_site.phase,   current_site.trace_no, current_site.trace_name, current_site.ops,
                      current_site.num_ops, current_site.op,       current_site.first_line, current_site.thread};
    void *page =
        mmap(&current_site, site_page_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (page != &current_site) return false;  // the page is left as it was
    current_site.phase = saved.phase;
    current_site.trace_no = saved.trace_no;
    current_site.trace_name = saved.trace_name;
    current_site.ops = saved.ops;
    current_site.num_ops = saved.num_ops;
    current_site.op = saved.op;
    current_site.first_line = saved.first_line;
    current_site.thread = saved.thread;
    return true;
}

void install_crash_report(const char *program) {
    if (program != nullptr && program[0] != '\0') {
        const char *slash = std::strrchr(program, '/');
        program_name = slash ? slash + 1 : program;
    }
    note_stack_extent();
    stack_t alt = {};
    alt.ss_sp = handler_stack;
    alt.ss_size = sizeof handler_stack;
    sigaltstack(&alt, nullptr);
    // Neither handler is interrupted by the other.
    sigset_t all;
    sigemptyset(&all);
    for (int sig : fatal_signals) sigaddset(&all, sig);
    for (int sig : interrupt_signals) sigaddset(&all, sig);
    struct sigaction act = {};
    act.sa_sigaction = on_fatal_signal;
    act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    act.sa_mask = all;
    for (int sig : fatal_signals) sigaction(sig, &act, nullptr);
    // An interrupt that the program was started with ignored (nohup, a
    // background job of a script) stays ignored.
    struct sigaction stop = {};
    stop.sa_handler = on_interrupt_signal;
    stop.sa_flags = SA_ONSTACK;
    stop.sa_mask = all;
    for (int sig : interrupt_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &stop, nullptr);
    }
}
