// The ways out of the process, defined here ahead of the C library's
// (process_end.h).  A call outside a replay, or while the program is ending
// by its own way, is passed on to the next definition (the C library's, or
// a sanitizer runtime's in front of it).
#include "driver/process_end.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "driver/crash.h"
#include "support/fatal.h"
#include "support/output.h"

namespace {

// Interposes the calls that end or replace the process and sorts each by who made it. A call that
// allocator_call puts down to the allocator goes to replay_failed, which writes one line on
// standard error, runs the hook and leaves with status 1. Other calls are handed to the next
// definition in symbol order. The choice rests on watching, harness_ending and current_site, so
// watch_process_end has to run before the first replay and the site has to be set before each one.
bool watching = false;
process_end_hooks hooks = {nullptr, nullptr};

template <class F>
F next_definition(const char *name) {
    // RTLD_NEXT skips the definitions in this program; calling the function by its plain name
    // would come back here and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Goes around the _exit defined below, so ending the process from inside a report does not enter
// before_end a second time.
[[noreturn]] void end_now(int status) {
    static auto real = next_definition<void (*)(int)>("_exit");
    if (real != nullptr) real(status);
    for (;;) pause();  // not reached: _exit always exists
}

// A nonzero harness_ending lets the program's own exit through even while current_site still names
// a replay.
bool allocator_call() { return watching && harness_ending == 0 && replay_phase_name(current_site.phase) != nullptr; }

// Returns the index of the terminating null, so calls chain: the opening text gives 21, "exit" 25
// and "(0)" 28. Text beyond cap - 1 is cut; at must be below cap on entry.
size_t add_text(char *buf, size_t at, size_t cap, const char *text) {
    while (*text != '\0' && at + 1 < cap) buf[at++] = *text++;
    buf[at] = '\0';
    return at;
}

// The report of the allocator's call and the end, status 1.
[[noreturn]] void allocator_ended(const char *call, const int *status) {
    char what[96];
    size_t n = add_text(what, 0, sizeof what, "the allocator called ");
    n = add_text(what, n, sizeof what, call);
    // The exec calls and pthread_exit pass null, having no exit status, and are reported by name
    // alone.
    if (status != nullptr) {
        char number[16];
        std::snprintf(number, sizeof number, "(%d)", *status);
        n = add_text(what, n, sizeof what, number);
    }
    replay_failed(what);
}

}  // namespace

[[noreturn]] void replay_failed(const char *what) {
    refresh_site_op();
    // Buffered output goes out first, so that it stands ahead of the error line.
    write_pending_output();
#if defined(__GLIBC__)
    __fpurge(stdout);  // its bytes are written out: nothing is written twice
#endif
    char line[2048];
    size_t len = compose_end_line(line, sizeof line, what, current_site);
    for (size_t done = 0; done < len;) {
        // write may take only part of the line, so the loop goes on from done; an error or a zero
        // result gives up, since the process must end even when standard error is closed.
        ssize_t k = write(STDERR_FILENO, line + done, len - done);
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    if (hooks.allocator_ended != nullptr) hooks.allocator_ended(what);
    // Leaves without atexit handlers or a stdio flush, either of which could call into the failed
    // allocator again.
    end_now(1);
}

namespace {

// Every call that ends the process: the allocator's is reported here.
void before_end(const char *call, const int *status) {
    // allocator_ended does not return, so program_ended below runs only for calls that are not the
    // allocator's.
    if (allocator_call()) allocator_ended(call, status);
    if (watching && hooks.program_ended != nullptr) hooks.program_ended();
}

// An exec outside a replay: the C library's.
int exec_argv(const char *name, const char *path, char *const argv[], char *const envp[]) {
    using execve_fn = int (*)(const char *, char *const[], char *const[]);
    using execvp_fn = int (*)(const char *, char *const[]);
    if (envp != nullptr) return next_definition<execve_fn>("execve")(path, argv, envp);
    return next_definition<execvp_fn>(name)(path, argv);
}

// The arguments of execl and its kin, up to the null that ends them.
constexpr int max_exec_args = 4096;
// For execl(path, "ls", "-l", null) argv becomes "ls", "-l", null. argv needs room for
// max_exec_args pointers.
void collect_args(const char *arg0, va_list ap, const char **argv) {
    int n = 0;
    argv[n++] = arg0;
    while (n < max_exec_args - 1 && (argv[n] = va_arg(ap, const char *)) != nullptr) n++;
    argv[n] = nullptr;
}

}  // namespace

void watch_process_end() { watching = true; }

void set_process_end_hooks(process_end_hooks h) { hooks = h; }

extern "C" {

void exit(int status) noexcept {
    before_end("exit", &status);
    static auto real = next_definition<void (*)(int)>("exit");
    real(status);
    // Callers are compiled on the promise that exit never returns, so this stands behind real in
    // case it does.
    end_now(status);
}

void _exit(int status) {
    before_end("_exit", &status);
    end_now(status);
}

void _Exit(int status) noexcept {
    before_end("_Exit", &status);
    // _Exit and _exit have the same effect, so both end through end_now.
    end_now(status);
}

void quick_exit(int status) noexcept {
    before_end("quick_exit", &status);
    static auto real = next_definition<void (*)(int)>("quick_exit");
    real(status);
    end_now(status);
}

void pthread_exit(void *value) {
    before_end("pthread_exit", nullptr);
    static auto real = next_definition<void (*)(void *)>("pthread_exit");
    real(value);
    end_now(0);
}

int execve(const char *path, char *const argv[], char *const envp[]) noexcept {
    // The exec calls ask allocator_call directly instead of before_end: a failed exec returns to
    // its caller and the process goes on.
    if (allocator_call()) allocator_ended("execve", nullptr);
    return exec_argv("execve", path, argv, envp);
}

int execv(const char *path, char *const argv[]) noexcept {
    if (allocator_call()) allocator_ended("execv", nullptr);
    return exec_argv("execv", path, argv, nullptr);
}

int execvp(const char *file, char *const argv[]) noexcept {
    if (allocator_call()) allocator_ended("execvp", nullptr);
    return exec_argv("execvp", file, argv, nullptr);
}

int execvpe(const char *file, char *const argv[], char *const envp[]) noexcept {
    if (allocator_call()) allocator_ended("execvpe", nullptr);
    using execvpe_fn = int (*)(const char *, char *const[], char *const[]);
    return next_definition<execvpe_fn>("execvpe")(file, argv, envp);
}

int fexecve(int fd, char *const argv[], char *const envp[]) noexcept {
    if (allocator_call()) allocator_ended("fexecve", nullptr);
    using fexecve_fn = int (*)(int, char *const[], char *const[]);
    return next_definition<fexecve_fn>("fexecve")(fd, argv, envp);
}

int execl(const char *path, const char *arg, ...) noexcept {
    if (allocator_call()) allocator_ended("execl", nullptr);
    // The list lives on the stack, 32 KiB with 8-byte pointers, so building it needs no
    // allocation.
    const char *argv[max_exec_args];
    va_list ap;
    va_start(ap, arg);
    collect_args(arg, ap, argv);
    va_end(ap);
    return exec_argv("execv", path, const_cast<char *const *>(argv), nullptr);
}

int execlp(const char *file, const char *arg, ...) noexcept {
    if (allocator_call()) allocator_ended("execlp", nullptr);
    const char *argv[max_exec_args];
    va_list ap;
    va_start(ap, arg);
    collect_args(arg, ap, argv);
    va_end(ap);
    return exec_argv("execvp", file, const_cast<char *const *>(argv), nullptr);
}

int execle(const char *path, const char *arg, ...) noexcept {
    if (allocator_call()) allocator_ended("execle", nullptr);
    const char *argv[max_exec_args];
    va_list ap;
    va_start(ap, arg);
    // Not done through collect_args: once a function has read from a va_list passed to it, the
    // caller's copy is indeterminate, and the environment must still be read from ap.
    int n = 0;
    argv[n++] = arg;
    while (n < max_exec_args - 1 && (argv[n] = va_arg(ap, const char *)) != nullptr) n++;
    argv[n] = nullptr;
    // The environment follows the null that ends the arguments, so it can be read only after the
    // loop has consumed that null.
    auto envp = va_arg(ap, char *const *);
    va_end(ap);
    return exec_argv("execve", path, const_cast<char *const *>(argv), envp);
}

}  // extern "C"
