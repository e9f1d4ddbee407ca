// The resident set before every give-back (footprint.h): a seccomp filter
// sends munmap, madvise, brk and mremap to a SIGSYS handler, which reads the
// resident set and makes the call itself, marked by a sixth argument that
// the filter lets through.
#include "driver/footprint.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// The handler's own calls carry it as their sixth argument (none of these
// calls has one).
constexpr unsigned long own_call = 0x5a11ca7eUL;

int statm_fd = -1;
volatile long long largest_kb = -1;

#if defined(__x86_64__)
constexpr unsigned int audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned int audit_arch = AUDIT_ARCH_I386;
#endif

void sample() {
    long long anon = statm_anon_kb(statm_fd);
    if (anon > largest_kb) largest_kb = anon;
}

#if defined(__x86_64__) || defined(__i386__)
void on_sigsys(int, siginfo_t *info, void *context) {
    int saved = errno;
    sample();
    auto *uc = static_cast<ucontext_t *>(context);
    greg_t *r = uc->uc_mcontext.gregs;
#if defined(__x86_64__)
    long result = syscall(info->si_syscall, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], own_call);
    r[REG_RAX] = result == -1 ? -errno : result;
#else
    long result = syscall(info->si_syscall, r[REG_EBX], r[REG_ECX], r[REG_EDX], r[REG_ESI], r[REG_EDI], own_call);
    r[REG_EAX] = result == -1 ? -errno : result;
#endif
    errno = saved;
}
#endif

}  // namespace

bool watch_give_backs() {
#if defined(__x86_64__) || defined(__i386__)
    statm_fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm_fd < 0) return false;
    struct sigaction act = {};
    act.sa_sigaction = on_sigsys;
    act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&act.sa_mask);
    if (sigaction(SIGSYS, &act, nullptr) != 0) return false;
    constexpr unsigned int arg5_low = offsetof(seccomp_data, args) + 5 * sizeof(__u64);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_munmap, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_brk, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mremap, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg5_low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(own_call), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

long long largest_anon_kb_before_give_back() { return largest_kb; }

void forget_largest_anon_kb() { largest_kb = -1; }

namespace {

// Taken at start-up, so that a signal handler's first reading needs nothing more.
const long page_kb = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) / 1024 : 4;

}  // namespace

long long statm_anon_kb(int statm_fd) {
    char text[128];
    ssize_t n = pread(statm_fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    long long field[3] = {0, 0, 0};
    const char *p = text;
    for (long long &f : field) {
        while (*p == ' ') p++;
        while (*p >= '0' && *p <= '9') f = f * 10 + (*p++ - '0');
    }
    return (field[1] - field[2]) * page_kb;
}
